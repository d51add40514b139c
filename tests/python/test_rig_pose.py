"""estimate_rig_pose: OpenCV's sample stereo pair on its chessboard photographs (corners and
calibration stored by bench/real_data/stereo_rig.py --write), and a rig of one camera."""

import json
import pathlib

import numpy as np
import pytest

import scenes
import veltrane

DATA = json.loads((pathlib.Path(__file__).with_name("data") / "stereo_boards.json").read_text())


def board():
    grid = np.zeros((54, 3))
    grid[:, :2] = np.mgrid[0:9, 0:6].T.reshape(-1, 2)
    return grid


def stereo_rig(as_matrix=False):
    cameras = [veltrane.Camera.from_opencv(np.array(DATA[s]["K"]), np.array(DATA[s]["D"])) for s in ("left", "right")]
    R, T = np.array(DATA["R"]), np.array(DATA["T"])
    if as_matrix:
        return veltrane.Rig(cameras, [np.hstack([np.eye(3), np.zeros((3, 1))]), np.hstack([R, T[:, None]])])
    return veltrane.Rig(cameras, [(np.eye(3), np.zeros(3)), (R, T)])


def angle(a, b):
    return np.degrees(np.arccos(np.clip((np.trace(a @ b.T) - 1) / 2, -1, 1)))


def stereo_pose(k, rig, **options):
    corners = np.vstack([DATA["left_corners"][k], DATA["right_corners"][k]])
    return veltrane.estimate_rig_pose(np.vstack([board(), board()]), corners, np.repeat([0, 1], 54), rig, **options)


def test_every_stereo_pair_is_solved_between_the_calibrations_two_views():
    rig = stereo_rig()
    R = np.array(DATA["R"])
    for k in range(len(DATA["pairs"])):
        pose = stereo_pose(k, rig)
        assert pose.status == "solved" and pose.rms < 1.5
        left = np.array(DATA["left_extrinsics"][k])
        right_in_rig = R.T @ np.array(DATA["right_extrinsics"][k])
        # The fit of both images lies between what each image alone gives (the calibration's
        # own extrinsics of each camera, taken into the left camera's frame through R, T).
        assert angle(pose.R, left) <= angle(left, right_in_rig) + 1e-3
        assert angle(pose.R, right_in_rig) <= angle(left, right_in_rig) + 1e-3
        # Distances are from each point's own camera: the board is seen from both.
        assert pose.distances.shape == (108,) and pose.residuals.shape == (108,)
        np.testing.assert_allclose(pose.distances[:54], np.linalg.norm(board() @ pose.R.T + pose.t, axis=1))
        assert pose.covariance.shape == (6, 6) and np.all(np.linalg.eigvalsh(pose.covariance) > 0)


def test_the_forms_of_cam_from_rig_and_ransac_agree():
    pose = stereo_pose(0, stereo_rig())
    same = stereo_pose(0, stereo_rig(as_matrix=True))
    np.testing.assert_array_equal(pose.R, same.R)
    robust = stereo_pose(0, stereo_rig(), ransac=True)
    assert isinstance(robust, veltrane.RobustPose) and robust.inliers.all()
    np.testing.assert_allclose(robust.R, pose.R, atol=1e-9)


def test_a_rig_of_one_camera_is_the_camera_pose():
    scene = scenes.make_scene(np.random.default_rng(3), n=20, noise_px=0.5)
    rig = veltrane.Rig([scenes.CAMERA], [(np.eye(3), np.zeros(3))])
    pose = veltrane.estimate_rig_pose(scene["object_points"], scene["pixels"], np.zeros(20, dtype=int), rig)
    alone = veltrane.estimate_pose(scene["object_points"], scene["pixels"], scenes.CAMERA)
    np.testing.assert_allclose(pose.R, alone.R, atol=1e-12)
    np.testing.assert_allclose(pose.t, alone.t, rtol=1e-12)
    assert len(rig) == 1 and rig.cameras[0].model == "PINHOLE"


@pytest.mark.parametrize("index, message", [
    ([0] * 19 + [2], r"camera_index\[19\] is 2: the rig has 2 cameras"),
    ([0] * 19, r"camera_index: 19 indices for 20 object points"),
    ([0.0] * 20, r"camera_index: expected a 1-d array of integers"),
])
def test_camera_indices_beyond_the_rig_are_refused(index, message):
    scene = scenes.make_scene(np.random.default_rng(3), n=20)
    rig = veltrane.Rig([scenes.CAMERA, scenes.CAMERA], [(np.eye(3), np.zeros(3)), (np.eye(3), [1.0, 0, 0])])
    with pytest.raises(ValueError, match=message):
        veltrane.estimate_rig_pose(scene["object_points"], scene["pixels"], np.array(index), rig)


def test_a_rig_that_is_no_rig_is_refused():
    with pytest.raises(ValueError, match=r"rig: camera 0: its cam_from_rig rotation is not a rotation"):
        veltrane.Rig([scenes.CAMERA], [(2 * np.eye(3), np.zeros(3))])
    with pytest.raises(ValueError, match=r"cam_from_rig\[0\]: expected an \(R, t\) pair or a 3 x 4 matrix"):
        veltrane.Rig([scenes.CAMERA], [np.eye(3)])
