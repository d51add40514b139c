"""estimate_pose_arrays: stacked frames and rows with offsets, answers as arrays, bit for bit
estimate_pose one frame at a time; and the thread cap of the batch calls."""

import re

import numpy as np
import pytest

import scenes
import veltrane


def frame_answer(points, measured, camera=None, max_rms=None):
    """estimate_pose's answer for one frame: (status, pose or None)."""
    try:
        if camera is None:
            return "solved", veltrane.estimate_pose(points, measured, max_rms=max_rms)
        return "solved", veltrane.estimate_pose(points, pixels=measured, camera=camera, max_rms=max_rms)
    except veltrane.SolveError as error:
        return error.status, error.pose


def expect_rows(found, f, rows, status, pose):
    """Frame f of the arrays against estimate_pose's answer, bit for bit; rows index its points."""
    assert veltrane.STATUSES[found["status"][f]] == status, f
    if pose is None:
        assert np.isnan(found["R"][f]).all() and np.isnan(found["distances"][rows]).all(), f
        return
    assert found["R"][f].tobytes() == pose.R.tobytes(), f
    assert found["t"][f].tobytes() == pose.t.tobytes(), f
    assert found["rms"][f].tobytes() == np.float64(pose.rms).tobytes(), f
    assert found["distances"][rows].tobytes() == pose.distances.tobytes(), f
    assert found["residuals"][rows].tobytes() == pose.residuals.tobytes(), f
    assert found["covariance"][f].tobytes() == pose.covariance.tobytes(), f


@pytest.fixture(scope="module")
def stacked():
    """40 frames of 12 points in pixels, with a collinear, an inconsistent and a NaN frame."""
    rng = np.random.default_rng(31)
    frames = [scenes.make_scene(rng, 12, 0.5, planar=k % 4 == 0) for k in range(40)]
    points = np.stack([s["object_points"] for s in frames])
    pixels = np.stack([s["pixels"] for s in frames])
    points[5] = np.outer(np.arange(12.0), [1.0, 2.0, 0.5])
    pixels[9] = pixels[9][::-1]
    points[13, 2, 1] = np.nan
    return points, pixels


@pytest.mark.parametrize("threads", [1, 4, None])
def test_stacked_frames_are_estimate_pose_one_by_one(stacked, threads):
    points, pixels = stacked
    found = veltrane.estimate_pose_arrays(points, pixels=pixels, camera=scenes.CAMERA, threads=threads,
                                          residuals=True, covariances=True)
    assert found["R"].shape == (40, 3, 3) and found["distances"].shape == (40, 12)
    statuses = []
    for f in range(len(points)):
        status, pose = frame_answer(points[f], pixels[f], scenes.CAMERA)
        expect_rows(found, f, f, status, pose)
        statuses.append(status)
    assert statuses[5] != "solved" and statuses[9] == "inconsistent" and statuses[13] == "bad input"
    assert statuses.count("solved") == 37


@pytest.mark.parametrize("threads", [1, 3])
def test_frames_of_different_sizes_with_offsets_are_estimate_pose_one_by_one(threads):
    rng = np.random.default_rng(8)
    sizes = [5, 9, 2, 30, 0, 6, 17]
    frames = [scenes.make_scene(rng, max(n, 1), 0.3) for n in sizes]
    points = np.concatenate([s["object_points"][:n] for s, n in zip(frames, sizes)])
    rays = np.concatenate([s["image_rays"][:n] for s, n in zip(frames, sizes)]).astype(np.float32)
    offsets = np.concatenate(([0], np.cumsum(sizes)))
    found = veltrane.estimate_pose_arrays(points, rays, offsets=offsets, threads=threads, max_rms=0.01,
                                          residuals=True, covariances=True)
    assert found["distances"].shape == (len(points),) and found["status"].shape == (len(sizes),)
    for f, n in enumerate(sizes):
        rows = slice(offsets[f], offsets[f + 1])
        status, pose = frame_answer(points[rows], rays[rows], max_rms=0.01)
        expect_rows(found, f, rows, status, pose)
    assert [veltrane.STATUSES[c] for c in found["status"][[2, 4]]] == ["too few points"] * 2
    assert "residuals" in found
    assert "covariance" not in veltrane.estimate_pose_arrays(points, rays, offsets=offsets)


@pytest.mark.parametrize("call, message", [
    (lambda p, q: veltrane.estimate_pose_arrays(p, pixels=q[:, :, :1], camera=scenes.CAMERA),
     "pixels: expected shape (F, n, 2), got (3, 6, 1)"),
    (lambda p, q: veltrane.estimate_pose_arrays(p[:2], pixels=q, camera=scenes.CAMERA),
     "object_points and pixels: shapes (2, 6, 3) and (3, 6, 2) differ in the frames or points"),
    (lambda p, q: veltrane.estimate_pose_arrays(p.reshape(-1, 3), pixels=q.reshape(-1, 2), camera=scenes.CAMERA,
                                                offsets=[0, 6, 5, 18]),
     "offsets: expected 0 first, then non-decreasing starts up to the row count 18, got 5 at 2"),
    (lambda p, q: veltrane.estimate_pose_arrays(p.reshape(-1, 3), pixels=q.reshape(-1, 2), camera=scenes.CAMERA,
                                                offsets=[0, 6, 12]),
     "offsets: the last must be the row count 18, got 12"),
    (lambda p, q: veltrane.estimate_pose_arrays(p, pixels=q),
     "pixels: a camera (fx, fy, cx, cy) is needed to turn pixels into rays"),
])
def test_arrays_of_the_wrong_shape_are_refused_by_name(call, message):
    rng = np.random.default_rng(2)
    frames = [scenes.make_scene(rng, 6) for _ in range(3)]
    points = np.stack([s["object_points"] for s in frames])
    pixels = np.stack([s["pixels"] for s in frames])
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        call(points, pixels)


def test_more_threads_than_cores_are_the_cores(stacked):
    points, pixels = stacked
    many = veltrane.estimate_pose_arrays(points, pixels=pixels, camera=scenes.CAMERA, threads=10 ** 6)
    one = veltrane.estimate_pose_arrays(points, pixels=pixels, camera=scenes.CAMERA, threads=1)
    assert all(many[key].tobytes() == one[key].tobytes() for key in one)
    frames = list(zip(points[:3], pixels[:3]))
    listed = veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=10 ** 6)
    assert [answer == frame_answer(p, q, scenes.CAMERA)[1] for answer, (p, q) in zip(listed, frames)] == [True] * 3


def test_a_bad_frame_late_in_a_list_raises_while_the_first_are_solving(stacked):
    points, pixels = stacked
    frames = list(zip(points, pixels)) * 50 + [(points[0], pixels[0][:, :1])]
    with pytest.raises(ValueError, match=re.escape("frames[2000] pixels: expected shape (n, 2), (n, 1, 2) or (1, n, 2)")):
        veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=4)
    # The pool is left as it was: the next batch is solved.
    assert len(veltrane.estimate_poses(frames[:40], camera=scenes.CAMERA, threads=4)) == 40


def test_each_frame_may_have_its_own_camera(stacked):
    points, pixels = stacked[0][:6], stacked[1][:6].copy()
    cameras = np.array([[800.0, 800.0, 320.0 + k, 240.0 - k] for k in range(6)])
    pixels += np.arange(6)[:, None, None] * np.array([1.0, -1.0])  # the image moves with the camera
    found = veltrane.estimate_pose_arrays(points, pixels=pixels, camera=cameras, threads=3,
                                          residuals=True, covariances=True)
    for f in range(6):
        status, pose = frame_answer(points[f], pixels[f], tuple(cameras[f]))
        expect_rows(found, f, f, status, pose)
    with pytest.raises(ValueError, match=re.escape("camera: 5 rows (fx, fy, cx, cy) for 6 frames, expected one per frame")):
        veltrane.estimate_pose_arrays(points, pixels=pixels, camera=cameras[:5])


@pytest.mark.parametrize("as_camera", [False, True])
def test_raw_pixels_through_a_distortion_are_estimate_pose_one_by_one(as_camera):
    K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
    D = np.array([-0.28, 0.09, 0.001, -0.0005, 0.02])
    camera = veltrane.Camera.from_opencv(K, D)
    given = dict(camera=camera) if as_camera else dict(camera=K, dist=D)
    rng = np.random.default_rng(41)
    frames = [scenes.make_scene(rng, 12, planar=k % 3 == 0) for k in range(9)]
    points = np.stack([s["object_points"] for s in frames])
    pixels = np.stack([camera.project(s["image_rays"]) + rng.normal(scale=0.5, size=(12, 2)) for s in frames])
    pixels[4] = pixels[4][::-1]
    found = veltrane.estimate_pose_arrays(points, pixels=pixels, threads=3, residuals=True, covariances=True, **given)
    for f in range(len(frames)):
        try:
            status, pose = "solved", veltrane.estimate_pose(points[f], pixels=pixels[f], **given)
        except veltrane.SolveError as error:
            status, pose = error.status, error.pose
        expect_rows(found, f, f, status, pose)
    assert veltrane.STATUSES[found["status"][4]] == "inconsistent"
    with pytest.raises(ValueError, match="^dist: goes with one camera K"):
        veltrane.estimate_pose_arrays(points, pixels=pixels, camera=np.tile([800.0, 800, 320, 240], (9, 1)), dist=D)
