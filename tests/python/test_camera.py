"""veltrane.Camera and the pose through it: OpenCV's models as cv2 computes them (skipped
without cv2), raw pixels with camera=K, dist=D, and the misfit warning on Pose."""

import pickle

import numpy as np
import pytest

import veltrane
from scenes import make_scene

K = np.array([[800.0, 0.0, 320.0], [0.0, 805.0, 240.0], [0.0, 0.0, 1.0]])

# Coefficient vectors as cv2.calibrateCamera returns them: a real calibration (OpenCV's
# 640 x 480 sample camera), strong barrel and pincushion (about 25 % at the corners), the
# rational model and the thin prism.
COEFFICIENTS = {
    "sample_calibration": [-0.2651, -0.0467, 0.00183, -0.00031, 0.2523],
    "barrel_four": [-0.45, 0.15, 0.001, -0.002],
    "pincushion_five": [0.45, 0.1, -0.001, 0.002, 0.05],
    "rational_eight": [-0.3, 0.08, 0.002, -0.001, -0.01, 0.05, 0.02, 0.004],
    "thin_prism_twelve": [0.2, -0.05, 0.001, 0.002, 0.01, 0.02, 0.0, 0.001, 0.003, -0.001, 0.002, 0.0005],
}


def image_grid(width=640, height=480, steps=16):
    u, v = np.meshgrid(np.linspace(0, width, steps + 1), np.linspace(0, height, steps + 1))
    return np.column_stack((u.ravel(), v.ravel()))


@pytest.fixture
def cv2():
    return pytest.importorskip("cv2")


# 1e-9 px is the agreement promised; both sides compute the same formulas in doubles, so
# what is seen is rounding (1e-13 px).
@pytest.mark.parametrize("name", sorted(COEFFICIENTS))
def test_projection_and_unprojection_agree_with_opencv(cv2, name):
    D = np.array(COEFFICIENTS[name])
    camera = veltrane.Camera.from_opencv(K, D)
    pixels = image_grid()
    rays = camera.unproject(pixels)
    theirs, _ = cv2.projectPoints(rays, np.zeros(3), np.zeros(3), K, D)
    np.testing.assert_allclose(theirs.reshape(-1, 2), pixels, rtol=0, atol=1e-9)
    np.testing.assert_allclose(camera.project(rays), pixels, rtol=0, atol=1e-9)
    # OpenCV's own unprojection, iterated to convergence, finds the same rays.
    criteria = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 1000, 1e-17)
    normalised = cv2.undistortPointsIter(pixels.reshape(-1, 1, 2), K, D, None, None, criteria).reshape(-1, 2)
    ours = rays[:, :2] / rays[:, 2:]
    np.testing.assert_allclose(ours * K[0, 0], normalised * K[0, 0], rtol=0, atol=1e-9)


def test_fisheye_agrees_with_opencv(cv2):
    D = np.array([0.05, -0.01, 0.004, -0.0008])
    Kf = np.array([[300.0, 0.0, 640.0], [0.0, 300.0, 480.0], [0.0, 0.0, 1.0]])
    camera = veltrane.Camera.from_opencv(Kf, D, fisheye=True)
    assert camera.model == "OPENCV_FISHEYE"
    # Up to 80° from the axis (cv2.fisheye takes points in front of the image plane only).
    rng = np.random.default_rng(3)
    theta = np.radians(80) * np.sqrt(rng.uniform(size=200))
    azimuth = rng.uniform(0, 2 * np.pi, size=200)
    rays = np.column_stack((np.sin(theta) * np.cos(azimuth), np.sin(theta) * np.sin(azimuth), np.cos(theta)))
    theirs, _ = cv2.fisheye.projectPoints(rays.reshape(-1, 1, 3), np.zeros(3), np.zeros(3), Kf, D)
    np.testing.assert_allclose(camera.project(rays), theirs.reshape(-1, 2), rtol=0, atol=1e-9)
    criteria = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 100, 1e-15)
    normalised = cv2.fisheye.undistortPoints(theirs, Kf, D, criteria=criteria).reshape(-1, 2)
    back = camera.unproject(theirs.reshape(-1, 2))
    np.testing.assert_allclose(back[:, :2] / back[:, 2:] * 300, normalised * 300, rtol=0, atol=1e-9)


def distorted_scene(camera, noise_px, seed):
    rng = np.random.default_rng(seed)
    scene = make_scene(rng, n=20)
    pixels = camera.project(scene["image_rays"])
    return scene, pixels + rng.normal(scale=noise_px, size=pixels.shape) if noise_px else pixels


def test_raw_pixels_with_opencv_coefficients_give_the_pose():
    D = np.array(COEFFICIENTS["sample_calibration"])
    scene, pixels = distorted_scene(veltrane.Camera.from_opencv(K, D), 0.0, 1)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=pixels, camera=K, dist=D)
    np.testing.assert_allclose(pose.R, scene["R"], atol=1e-9)
    np.testing.assert_allclose(pose.t, scene["t"], atol=1e-9)
    assert pose.warnings == []
    # Given as a pinhole, the same pixels fit with a pattern, which is named.
    # The batch takes the same arguments, with the same bits.
    assert veltrane.estimate_poses([(scene["object_points"], pixels)], camera=K, dist=D) == [pose]
    pinhole = veltrane.estimate_pose(scene["object_points"], pixels=pixels, camera=K)
    assert pinhole.warnings == [
        "the residuals grow towards the image corners: is the image undistorted, or the distortion given?"]
    assert pickle.loads(pickle.dumps(pinhole)) == pinhole


def test_cameras_by_name_and_from_colmap_in_both_pose_functions():
    camera = veltrane.Camera.from_colmap("3 RADIAL 640 480 800 320 240 -0.2 0.05")
    assert camera.model == "RADIAL"
    assert camera.parameter_names == ["f", "cx", "cy", "k1", "k2"]
    assert pickle.loads(pickle.dumps(camera)).params.tolist() == camera.params.tolist()
    frames = [distorted_scene(camera, 0.3, seed) for seed in range(4)]
    poses = veltrane.estimate_poses([(s["object_points"], p) for s, p in frames], camera=camera)
    for (scene, pixels), pose in zip(frames, poses):
        assert pose == veltrane.estimate_pose(scene["object_points"], pixels=pixels, camera=camera)
        assert np.degrees(np.arccos((np.trace(pose.R @ scene["R"].T) - 1) / 2)) < 0.5


@pytest.mark.parametrize("call, message", [
    (lambda: veltrane.Camera("KANNALA", [1, 2, 3]), "Camera: unknown camera model 'KANNALA'"),
    (lambda: veltrane.Camera("PINHOLE", [800, 800, 320]), "Camera: PINHOLE takes 4 parameters, 3 given"),
    (lambda: veltrane.Camera.from_opencv(K, np.zeros(6)), "dist: expected 4, 5, 8 or 12 distortion coefficients"),
    (lambda: veltrane.Camera.from_opencv(K, np.zeros((2, 3))), "dist: expected a vector of shape"),
    (lambda: veltrane.Camera.from_colmap("1 PINHOLE 640 480 800"), "Camera.from_colmap: PINHOLE takes 4"),
    (lambda: veltrane.Camera("SIMPLE_RADIAL", [100, 0, 0, -0.5]).unproject([[60.0, 0.0]]),
     "pixels: row 0 has no unique ray"),
    (lambda: veltrane.Camera("PINHOLE", [800, 800, 320, 240]).project([[0.0, 0.0, -1.0]]),
     "points: row 0 has no pixel"),
    (lambda: veltrane.estimate_pose(np.zeros((5, 3)), pixels=np.zeros((5, 2)), dist=np.zeros(4)),
     "pixels: a camera"),
    (lambda: veltrane.estimate_pose(np.zeros((5, 3)), pixels=np.zeros((5, 2)),
                                    camera=veltrane.Camera("PINHOLE", [800, 800, 320, 240]), dist=np.zeros(4)),
     "dist: the veltrane.Camera given as camera has its distortion already"),
])
def test_refusals_name_the_argument(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value).startswith(message), str(error.value)
