"""What the solver says beside a pose reaches Python: the points that fit far worse (on
Pose and in SolveError's message, which points to ransac=), every pose of three points,
and a RobustPose's inlier count in its repr."""

import pickle

import numpy as np
import pytest

import scenes
import veltrane


def test_suspected_outliers_are_indices_and_the_error_points_to_ransac():
    scene = scenes.make_scene(np.random.default_rng(3), n=30, noise_px=0.5)
    moved = [4, 17]
    pixels = scene["pixels"].copy()
    pixels[moved] += [40.0, -30.0]
    with pytest.raises(veltrane.SolveError) as raised:
        veltrane.estimate_pose(scene["object_points"], pixels=pixels, camera=scenes.CAMERA)
    pose = raised.value.pose
    assert pose.suspected_outliers.tolist() == moved
    assert "the points of indices 4, 17 fit far worse" in str(raised.value)
    assert "ransac=True" in str(raised.value)
    assert pickle.loads(pickle.dumps(pose)) == pose
    clean = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
    assert clean.suspected_outliers.tolist() == [] and clean.suspected_outliers.dtype == np.int64


def test_three_points_reach_every_pose_that_fits_them():
    for seed in range(10):
        scene = scenes.make_scene(np.random.default_rng(seed), n=3)
        with pytest.raises(veltrane.SolveError) as raised:
            veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=scenes.CAMERA)
        assert raised.value.status == "underdetermined"
        best = raised.value.pose
        poses = [best] + best.alternatives
        count = int(best.message.split("; ")[1].split()[0])
        assert len(poses) == count
        assert all(isinstance(p, veltrane.Pose) and p.alternatives == [] for p in best.alternatives)
        assert [p.rms for p in poses] == sorted(p.rms for p in poses)
        assert min(scenes.rotation_angle(p.R, scene["R"]) for p in poses) < 1e-6
        assert pickle.loads(pickle.dumps(best)) == best


def test_robust_pose_repr_has_the_inlier_count():
    scene = scenes.make_scene(np.random.default_rng(5), n=20, noise_px=0.5)
    pixels = scene["pixels"].copy()
    pixels[:4] = [[10, 10], [600, 20], [30, 400], [500, 450]]
    pose = veltrane.estimate_pose(scene["object_points"], pixels=pixels, camera=scenes.CAMERA, ransac=True)
    assert repr(pose).startswith("<veltrane.RobustPose solved, 16 of 20 points inliers, rms ")


def test_pose_arrays_take_ransac_and_give_the_warnings_of_each_frame():
    rng = np.random.default_rng(11)
    frames = [scenes.make_scene(rng, n=20, noise_px=0.5) for _ in range(6)]
    points = np.stack([s["object_points"] for s in frames])
    pixels = np.stack([s["pixels"] for s in frames])
    pixels[:, :3] = rng.uniform([0, 0], [640, 480], size=(6, 3, 2))
    found = veltrane.estimate_pose_arrays(points, pixels=pixels, camera=scenes.CAMERA, ransac=True, warnings=True)
    for f in range(6):
        pose = veltrane.estimate_pose(points[f], pixels=pixels[f], camera=scenes.CAMERA, ransac=True)
        assert found["R"][f].tobytes() == pose.R.tobytes()
        assert found["inliers"][f].tolist() == pose.inliers.tolist()
        assert found["inlier_count"][f] == pose.inlier_count == 17
        assert found["warnings"][f] == pose.warnings
    # Pixels that a distortion moved, solved as a pinhole's: the warning of each frame.
    k1 = -0.3
    clean = np.stack([s["pixels"] for s in frames])
    centred = (clean - [320.0, 240.0]) / scenes.FOCAL
    distorted = centred * (1 + k1 * (centred ** 2).sum(axis=2, keepdims=True)) * scenes.FOCAL + [320.0, 240.0]
    found = veltrane.estimate_pose_arrays(points, pixels=distorted, camera=scenes.CAMERA, max_rms=50, warnings=True)
    for f in range(6):
        pose = veltrane.estimate_pose(points[f], pixels=distorted[f], camera=scenes.CAMERA, max_rms=50)
        assert found["warnings"][f] == pose.warnings
    assert any(found["warnings"])
    assert "warnings" not in veltrane.estimate_pose_arrays(points, pixels=distorted, camera=scenes.CAMERA, max_rms=50)


def test_fisheye_reads_four_coefficients_as_cv2_fisheye():
    K = np.array([[400.0, 0, 320], [0, 400, 240], [0, 0, 1]])
    D = np.array([0.05, -0.01, 0.002, -0.0005])
    fisheye = veltrane.Camera.from_opencv(K, D, fisheye=True)
    scene = scenes.make_scene(np.random.default_rng(21), n=15)
    camera_points = scene["object_points"] @ scene["R"].T + scene["t"]
    raw = fisheye.project(camera_points)
    pose = veltrane.estimate_pose(scene["object_points"], pixels=raw, camera=K, dist=D, fisheye=True)
    assert pose == veltrane.estimate_pose(scene["object_points"], pixels=raw, camera=fisheye)
    assert scenes.rotation_angle(pose.R, scene["R"]) < 1e-6
    # The same four read as k1, k2, p1, p2 are another camera.
    other = veltrane.estimate_pose(scene["object_points"], pixels=raw, camera=K, dist=D, max_rms=1e3)
    assert other.rms > 1e3 * pose.rms
    with pytest.raises(ValueError, match="^fisheye: goes with dist="):
        veltrane.estimate_pose(scene["object_points"], pixels=raw, camera=K, fisheye=True)
