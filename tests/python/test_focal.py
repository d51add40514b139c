"""estimate_pose with an unknown focal length (image_size=) or free intrinsics (refine=)."""

import pickle

import numpy as np
import pytest

import scenes
import veltrane


def seen_at(focal, rng, n=40, noise_px=0.0, planar=False, size=(640, 480)):
    """A scene's points and pixels at the focal length, principal point at the image's centre."""
    scene = scenes.make_scene(rng, n=n, planar=planar)
    x = scene["image_rays"]
    centre = ((size[0] - 1) / 2, (size[1] - 1) / 2)
    pixels = np.column_stack((focal * x[:, 0] / x[:, 2] + centre[0], focal * x[:, 1] / x[:, 2] + centre[1]))
    pixels += rng.normal(scale=noise_px, size=pixels.shape) if noise_px else 0.0
    return scene, pixels, centre


def test_image_size_alone_gives_the_focal_length_and_its_camera():
    scene, pixels, centre = seen_at(1200.0, np.random.default_rng(1))
    pose = veltrane.estimate_pose(scene["object_points"], pixels, image_size=(640, 480))
    assert pose.status == "solved"
    assert pose.focal == pytest.approx(1200.0, rel=1e-9)
    assert pose.focal_sigma < 1e-6
    assert pose.camera.model == "SIMPLE_PINHOLE"
    np.testing.assert_allclose(pose.camera.params, [pose.focal, centre[0], centre[1]])
    assert pose.intrinsics_names == ["f"] and pose.intrinsics_covariance.shape == (1, 1)
    np.testing.assert_allclose(pose.R, scene["R"], atol=1e-9)
    # The fitted camera gives the same pose as a known one.
    known = veltrane.estimate_pose(scene["object_points"], pixels, pose.camera)
    np.testing.assert_allclose(known.R, pose.R, atol=1e-9)
    assert known.camera is None and known.focal is None and known.focal_sigma is None
    restored = pickle.loads(pickle.dumps(pose))
    assert restored == pose and restored.focal == pose.focal
    np.testing.assert_array_equal(restored.camera.params, pose.camera.params)


def test_focal_sigma_follows_the_noise():
    rng = np.random.default_rng(7)
    standardised = []
    for _ in range(100):
        scene, pixels, _ = seen_at(900.0, rng, n=25, noise_px=1.0)
        pose = veltrane.estimate_pose(scene["object_points"], pixels, image_size=(640, 480))
        standardised.append((pose.focal - 900.0) / pose.focal_sigma)
    # The RMS of the standardised error is 1 up to its sampling error (about 7 % here).
    assert np.sqrt(np.mean(np.square(standardised))) == pytest.approx(1.0, abs=0.25)


def test_refine_starts_from_a_wrong_camera_and_ransac_keeps_it_free():
    rng = np.random.default_rng(3)
    scene, pixels, centre = seen_at(1500.0, rng, noise_px=0.5)
    wrong = (1000.0, 1000.0, centre[0], centre[1])
    pose = veltrane.estimate_pose(scene["object_points"], pixels, wrong, refine=("focal",))
    assert pose.focal == pytest.approx(1500.0, abs=4 * pose.focal_sigma)
    pixels[::5] = rng.uniform([0, 0], [640, 480], size=(8, 2))
    robust = veltrane.estimate_pose(scene["object_points"], pixels, image_size=(640, 480), ransac=True)
    assert isinstance(robust, veltrane.RobustPose) and robust.inlier_count == 32
    assert robust.focal == pytest.approx(1500.0, rel=0.01)


def test_a_face_on_plane_does_not_determine_the_focal_length():
    rng = np.random.default_rng(5)
    grid = np.array([[0.1 * i - 0.3, 0.1 * j - 0.2, 0.0] for i in range(7) for j in range(5)])
    pixels = 1000.0 * (grid[:, :2] + [0.05, -0.02]) / 2.0 + [319.5, 239.5] + rng.normal(scale=0.5, size=(35, 2))
    with pytest.raises(veltrane.SolveError) as raised:
        veltrane.estimate_pose(grid, pixels, image_size=(640, 480))
    assert raised.value.status == "underdetermined"
    assert "focal length" in str(raised.value)
    assert not raised.value.pose.focal_sigma <= 0.1 * raised.value.pose.focal


@pytest.mark.parametrize("arguments, text", [
    (dict(image_size=(640, 480), camera=scenes.CAMERA), "image_size"),
    (dict(refine=("focal",)), "refine"),
    (dict(image_size=(640, 480), refine=("skew",)), "refine"),
    (dict(image_size=(640, -1)), "image_size"),
    (dict(image_size=640), "image_size"),
])
def test_bad_arguments_are_named(arguments, text):
    scene, pixels, _ = seen_at(800.0, np.random.default_rng(2), n=8)
    with pytest.raises(ValueError, match=text):
        veltrane.estimate_pose(scene["object_points"], pixels, **arguments)
