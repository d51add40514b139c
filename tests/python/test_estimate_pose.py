"""estimate_pose on seeded scenes against their truth, and its refusals."""

import copy
import pickle

import numpy as np
import pytest

import scenes
import veltrane


def reprojection_errors(pose_r, pose_t, scene):
    fx, fy, cx, cy = scenes.CAMERA
    camera_points = scene["object_points"] @ pose_r.T + pose_t
    projected = np.column_stack((fx * camera_points[:, 0] / camera_points[:, 2] + cx,
                                 fy * camera_points[:, 1] / camera_points[:, 2] + cy))
    return np.linalg.norm(projected - scene["pixels"], axis=1)


@pytest.mark.parametrize("planar", [False, True], ids=["general", "planar"])
@pytest.mark.parametrize("n", [5, 6, 10, 40])
@pytest.mark.parametrize("measured", ["image_rays", "pixels"])
def test_exact_scenes_give_the_true_pose(n, planar, measured):
    scene = scenes.make_scene(np.random.default_rng(100 * n + planar), n=n, planar=planar)
    if measured == "pixels":
        pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    else:
        pose = veltrane.estimate_pose(scene["object_points"], scene["image_rays"])
    # The pose library's own goal on exact data: 1e-9 relative.
    np.testing.assert_allclose(pose.R, scene["R"], atol=1e-9)
    np.testing.assert_allclose(pose.t, scene["t"], rtol=1e-9)
    np.testing.assert_allclose(pose.distances, scene["distances"], rtol=1e-9)
    assert pose.status == "solved" and pose.planar == planar
    assert pose.residual_unit == ("pixels" if measured == "pixels" else "radians")


@pytest.mark.parametrize("seed", range(5))
def test_noisy_scenes_fit_at_least_as_well_as_the_truth(seed):
    scene = scenes.make_scene(np.random.default_rng(seed), n=12, noise_px=1.0)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    # The arrays describe one pose: a rotation, its centre, its distances and residuals.
    np.testing.assert_allclose(pose.R @ pose.R.T, np.eye(3), atol=1e-12)
    assert np.linalg.det(pose.R) > 0
    np.testing.assert_allclose(pose.centre, -pose.R.T @ pose.t, atol=1e-12)
    camera_points = scene["object_points"] @ pose.R.T + pose.t
    np.testing.assert_allclose(pose.distances, np.linalg.norm(camera_points, axis=1), rtol=1e-12)
    errors = reprojection_errors(pose.R, pose.t, scene)
    np.testing.assert_allclose(pose.residuals, errors, rtol=1e-9, atol=1e-12)
    assert pose.rms == pytest.approx(np.sqrt(np.mean(errors ** 2)), rel=1e-12)
    # At the optimum the data are fitted no worse than by the true pose.
    truth = reprojection_errors(scene["R"], scene["t"], scene)
    assert np.sum(errors ** 2) <= np.sum(truth ** 2) * (1 + 1e-12)
    assert scenes.rotation_angle(pose.R, scene["R"]) < np.radians(1.0)
    assert pose.covariance.shape == (6, 6) and np.allclose(pose.covariance, pose.covariance.T)
    assert np.all(np.linalg.eigvalsh(pose.covariance) > 0)
    assert pose.distance_sigma.shape == (12,) and np.all(pose.distance_sigma > 0)
    assert pose.linear_distances.shape == (12,)


def test_a_plane_that_fits_two_ways_returns_both_poses():
    scene = scenes.make_scene(np.random.default_rng(14), n=5, noise_px=2.0, planar=True)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    other = pose.alternative
    assert isinstance(other, veltrane.Pose) and other.alternative is None and other.planar
    assert pose.rms <= other.rms <= 2 * pose.rms
    assert scenes.rotation_angle(pose.R, other.R) > np.radians(10)
    np.testing.assert_allclose(other.residuals, reprojection_errors(other.R, other.t, scene), rtol=1e-9)


def test_poses_pickle_and_copy_bit_for_bit():
    scene = scenes.make_scene(np.random.default_rng(14), n=5, noise_px=2.0, planar=True)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    again = pickle.loads(pickle.dumps(pose))
    assert again == pose and again is not pose
    assert again.alternative == pose.alternative
    assert again.R.tobytes() == pose.R.tobytes() and again.covariance.tobytes() == pose.covariance.tobytes()
    assert copy.deepcopy(pose) == pose
    other = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"] + 0.1, camera=scenes.CAMERA)
    assert other != pose and pose != "a pose"


def refusal(object_points, image_rays=None, **keywords):
    with pytest.raises(veltrane.SolveError) as raised:
        veltrane.estimate_pose(object_points, image_rays, **keywords)
    return raised.value


def test_refused_problems_raise_solve_error_with_their_status():
    scene = scenes.make_scene(np.random.default_rng(2), n=8)
    points, rays = scene["object_points"], scene["image_rays"]
    assert refusal(points[:2], rays[:2]).status == "too few points"
    bad = points.copy()
    bad[2, 1] = np.inf
    assert refusal(bad, rays).status == "bad input"
    line = np.outer(np.arange(8.0), [1.0, 2.0, 0.5])
    assert refusal(line, line + [0.1, 0.2, 5.0]).status == "degenerate geometry"
    error = refusal(line, line + [0.1, 0.2, 5.0])
    assert isinstance(error, RuntimeError) and error.pose is None and str(error)


@pytest.mark.parametrize("case", ["random rays", "swapped rows", "reversed rays"])
def test_inconsistent_measurements_are_not_a_pose(case):
    rng = np.random.default_rng(9)
    scene = scenes.make_scene(rng, n=10, noise_px=0.5)
    points, pixels = scene["object_points"], scene["pixels"].copy()
    if case == "random rays":
        error = refusal(points, rng.normal(size=(10, 3)))
    elif case == "reversed rays":
        error = refusal(points, -scene["image_rays"])
    else:
        pixels[[0, 5]] = pixels[[5, 0]]
        error = refusal(points, pixels=pixels, camera=scenes.CAMERA)
    assert error.status == "inconsistent"
    assert error.pose is None or (error.pose.status == "inconsistent" and error.pose.rms > 0)


def test_max_rms_sets_what_counts_as_inconsistent():
    scene = scenes.make_scene(np.random.default_rng(4), n=10, noise_px=1.0)
    arguments = dict(pixels=scene["pixels"], camera=scenes.CAMERA)
    pose = veltrane.estimate_pose(scene["object_points"], **arguments)
    error = refusal(scene["object_points"], max_rms=pose.rms / 2, **arguments)
    assert error.status == "inconsistent" and error.pose.rms == pose.rms
    assert f"{pose.rms:.3g} px" in str(error)
    assert veltrane.estimate_pose(scene["object_points"], max_rms=2 * pose.rms, **arguments) == pose
