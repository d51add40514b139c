"""What the caller knows, from Python: a starting pose, gravity, a held rotation, per-point
sigmas and track_poses, each against the call without it or the scene's truth."""
import numpy as np
import pytest

import veltrane

K = (800.0, 800.0, 400.0, 400.0)


def scene(seed, n=40, noise=1.0):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-1, 1, (n, 3))
    angle = rng.uniform(-0.3, 0.3, 3)
    R = rotation(angle)
    t = np.array([0.2, -0.1, 6.0])
    x = X @ R.T + t
    pixels = np.c_[800 * x[:, 0] / x[:, 2] + 400, 800 * x[:, 1] / x[:, 2] + 400]
    return X, pixels + rng.normal(0, noise, pixels.shape), R, t


def rotation(w):
    theta = np.linalg.norm(w)
    k = np.array([[0, -w[2], w[1]], [w[2], 0, -w[0]], [-w[1], w[0], 0]]) / theta
    return np.eye(3) + np.sin(theta) * k + (1 - np.cos(theta)) * k @ k


def test_a_near_start_gives_the_cold_pose_and_track_poses_follows_the_frames():
    X, pixels, R, t = scene(1)
    cold = veltrane.estimate_pose(X, pixels, K)
    warm = veltrane.estimate_pose(X, pixels, K, initial_pose=(R, t))
    np.testing.assert_allclose(warm.R, cold.R, atol=1e-8)
    np.testing.assert_allclose(warm.t, cold.t, atol=1e-8)
    tracked = veltrane.track_poses([(X, pixels)] * 3, camera=K)
    for pose in tracked:
        np.testing.assert_allclose(pose.R, cold.R, atol=1e-8)


def test_gravity_and_point_sigma_and_a_held_rotation():
    X, pixels, R, t = scene(2)
    g = R @ np.array([0.0, 0.0, -1.0])
    upright = veltrane.estimate_pose(X, pixels, K, gravity=(g, 1e-4))
    assert np.degrees(np.arccos(min(1.0, (upright.R @ [0, 0, -1]) @ g))) < 0.02
    sigmas = np.full(len(X), 1.0)
    sigmas[5] = np.inf
    weighted = veltrane.estimate_pose(X, pixels, K, point_sigma=sigmas)
    assert "chi-square" in weighted.message
    held = veltrane.estimate_pose(X, pixels, K, initial_pose=(R, np.zeros(3)), fix=("rotation",))
    np.testing.assert_array_equal(held.R, R)
    assert np.linalg.norm(held.t - t) < 0.05
    with pytest.raises(ValueError, match="point_sigma"):
        veltrane.estimate_pose(X, pixels, K, point_sigma=np.ones(3))
    with pytest.raises(ValueError, match="fix"):
        veltrane.estimate_pose(X, pixels, K, initial_pose=(R, t), fix=("scale",))
    level = veltrane.estimate_pose(X, pixels, K, initial_pose=(R, t), fix=("height",))
    assert abs(level.centre[2] - (-R.T @ t)[2]) < 1e-12


def test_estimate_pose_arrays_takes_the_shared_priors():
    X, pixels, R, t = scene(3)
    g = R @ np.array([0.0, 0.0, -1.0])
    arrays = veltrane.estimate_pose_arrays(X[None], pixels=pixels[None], camera=K, gravity=(g, 1e-3))
    one = veltrane.estimate_pose(X, pixels, K, gravity=(g, 1e-3))
    np.testing.assert_array_equal(arrays["R"][0], one.R)
