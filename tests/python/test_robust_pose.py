"""estimate_pose(..., ransac=...) on seeded scenes with known wrong correspondences."""

import pickle
import re

import numpy as np
import pytest

import scenes
import veltrane


def scene_with_outliers(seed, n=40, wrong=12):
    rng = np.random.default_rng(seed)
    scene = scenes.make_scene(rng, n=n, noise_px=0.5)
    outlier = np.zeros(n, dtype=bool)
    outlier[rng.choice(n, size=wrong, replace=False)] = True
    scene["pixels"][outlier] = rng.uniform([0, 0], [640, 480], size=(wrong, 2))
    # Far outliers only: a random pixel within 20 px of its true one would be an inlier.
    clean = scenes.make_scene(np.random.default_rng(seed), n=n)["pixels"]
    assert np.all(np.linalg.norm(scene["pixels"][outlier] - clean[outlier], axis=1) > 20)
    return scene, outlier


@pytest.mark.parametrize("ransac", [True, 3.0])
def test_the_mask_is_the_truth_and_the_pose_that_of_the_inliers(ransac):
    scene, outlier = scene_with_outliers(4)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA, ransac=ransac)
    assert isinstance(pose, veltrane.RobustPose) and pose.status == "solved"
    assert pose.inliers.dtype == np.bool_ and pose.inliers.shape == (40,)
    np.testing.assert_array_equal(pose.inliers, ~outlier)
    assert pose.inlier_count == 28 and pose.stop == "confident"
    inliers = veltrane.estimate_pose(scene["object_points"][~outlier], pixels=scene["pixels"][~outlier],
                                     camera=scenes.CAMERA)
    # Both stop where a step no longer lowers the cost by 1e-12 of itself.
    np.testing.assert_allclose(pose.R, inliers.R, atol=1e-7)
    np.testing.assert_allclose(pose.t, inliers.t, rtol=1e-7)
    assert pickle.loads(pickle.dumps(pose)) == pose


def test_least_squares_names_the_points_and_has_no_mask():
    scene, outlier = scene_with_outliers(5, wrong=1)
    with pytest.raises(veltrane.SolveError) as raised:
        veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    assert raised.value.status == "inconsistent" and raised.value.pose.inliers is None


def test_the_batch_gives_the_single_answers_and_refusals():
    frames = []
    for seed in range(6):
        scene, _ = scene_with_outliers(seed)
        frames.append((scene["object_points"], scene["pixels"]))
    rng = np.random.default_rng(9)
    frames.append((rng.uniform(-1, 1, size=(30, 3)), rng.uniform(0, 480, size=(30, 2))))
    found = veltrane.estimate_poses(frames, camera=scenes.CAMERA, ransac=True, threads=3)
    for (points, pixels), answer in zip(frames[:6], found):
        assert answer == veltrane.estimate_pose(points, pixels=pixels, camera=scenes.CAMERA, ransac=True)
    assert isinstance(found[6], veltrane.SolveError) and found[6].status == "inconsistent"
    assert "of 30 points" in str(found[6])


@pytest.mark.parametrize("bad", [0, -1.0, float("nan"), "yes", [2.0]])
def test_a_bad_threshold_is_refused(bad):
    scene, _ = scene_with_outliers(1)
    with pytest.raises(ValueError, match="^ransac: expected True or a positive threshold"):
        veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA, ransac=bad)


@pytest.mark.parametrize("threshold", [np.float32(4), np.int64(4), np.float64(4), 4])
def test_numpy_scalars_are_thresholds(threshold):
    scene, _ = scene_with_outliers(1)
    solve = lambda t: veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA,
                                             ransac=t)
    assert solve(threshold) == solve(4.0)


def test_a_threshold_in_pixels_for_rays_names_the_option_its_range_and_unit():
    scene, _ = scene_with_outliers(1)
    rays = np.column_stack(((scene["pixels"] - scenes.CAMERA[2:]) / scenes.FOCAL, np.ones(40)))
    with pytest.raises(ValueError, match="^" + re.escape(
            "ransac: 4 is no inlier threshold for rays: expected an angle in radians above 0 and below 1.5")):
        veltrane.estimate_pose(scene["object_points"], rays, ransac=4)


def test_rays_take_an_angle():
    scene, outlier = scene_with_outliers(2)
    rays = np.column_stack(((scene["pixels"] - scenes.CAMERA[2:]) / scenes.FOCAL, np.ones(40)))
    pose = veltrane.estimate_pose(scene["object_points"], rays, ransac=0.004)
    assert pose.residual_unit == "radians"
    np.testing.assert_array_equal(pose.inliers, ~outlier)


def test_four_points_solve_and_three_are_underdetermined():
    scene = scenes.make_scene(np.random.default_rng(11), n=4)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    np.testing.assert_allclose(pose.R, scene["R"], atol=1e-9)
    with pytest.raises(veltrane.SolveError) as raised:
        veltrane.estimate_pose(scene["object_points"][:3], pixels=scene["pixels"][:3], camera=scenes.CAMERA)
    assert raised.value.status == "underdetermined"
    assert raised.value.pose is not None and raised.value.pose.rms < 1e-6


@pytest.mark.parametrize("as_camera", [False, True])
def test_raw_pixels_through_the_distortion(as_camera):
    """The robust pose takes camera=K with dist=D, or a distorted veltrane.Camera: far
    outliers are exactly the points left out, and the pose, rms and residuals are those of
    least squares through the same model on the true inliers, in raw pixels."""
    K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
    D = np.array([-0.28, 0.09, 0.001, -0.0005, 0.02])
    camera = veltrane.Camera.from_opencv(K, D)
    given = dict(camera=camera) if as_camera else dict(camera=K, dist=D)
    rng = np.random.default_rng(21)
    scene = scenes.make_scene(rng, n=40)
    pixels = camera.project(scene["image_rays"]) + rng.normal(scale=0.5, size=(40, 2))
    outlier = np.zeros(40, dtype=bool)
    outlier[rng.choice(40, size=14, replace=False)] = True
    clean = pixels.copy()
    pixels[outlier] = rng.uniform([0, 0], [640, 480], size=(14, 2))
    assert np.all(np.linalg.norm(pixels[outlier] - clean[outlier], axis=1) > 20)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=pixels, ransac=True, **given)
    assert isinstance(pose, veltrane.RobustPose) and pose.residual_unit == "pixels"
    np.testing.assert_array_equal(pose.inliers, ~outlier)
    inliers = veltrane.estimate_pose(scene["object_points"][~outlier], pixels=pixels[~outlier], **given)
    np.testing.assert_allclose(pose.R, inliers.R, atol=1e-7)
    np.testing.assert_allclose(pose.rms, inliers.rms, rtol=1e-6)
    np.testing.assert_allclose(pose.residuals[~outlier], inliers.residuals, atol=1e-6)
