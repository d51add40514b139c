"""estimate_poses: estimate_pose frame by frame, on threads, with the GIL released."""

import _thread
import re
import threading
import time

import numpy as np
import pytest

import scenes
import ticker
import veltrane


def pixel_frames(count, seed, n=10, noise_px=0.5):
    rng = np.random.default_rng(seed)
    return [(s["object_points"], s["pixels"]) for s in (scenes.make_scene(rng, n, noise_px) for _ in range(count))]


def one_by_one(frames, **keywords):
    results = []
    for points, measured in frames:
        try:
            if "camera" in keywords:
                results.append(veltrane.estimate_pose(points, pixels=measured, **keywords))
            else:
                results.append(veltrane.estimate_pose(points, measured, **keywords))
        except veltrane.SolveError as error:
            results.append(error)
    return results


def same(a, b):
    if isinstance(a, veltrane.SolveError):
        return type(a) is type(b) and a.args[:2] == b.args[:2] and a.pose == b.pose
    return a == b


@pytest.fixture(scope="module")
def mixed_frames():
    """Solvable frames with refused ones among them: too few points, collinear, inconsistent."""
    frames = pixel_frames(60, seed=21)
    line = np.outer(np.arange(6.0), [1.0, 2.0, 0.5])
    frames[3] = (frames[3][0][:2], frames[3][1][:2])
    frames[17] = (line, frames[17][1][:6])
    frames[40] = (frames[40][0], frames[40][1][::-1].copy())
    return frames


@pytest.mark.parametrize("threads", [1, 2, 7])
def test_the_batch_is_estimate_pose_one_by_one_bit_for_bit(mixed_frames, threads):
    expected = one_by_one(mixed_frames, camera=scenes.CAMERA)
    found = veltrane.estimate_poses(mixed_frames, camera=scenes.CAMERA, threads=threads)
    assert len(found) == len(expected)
    assert all(same(a, b) for a, b in zip(found, expected))
    refused = [i for i, result in enumerate(found) if isinstance(result, veltrane.SolveError)]
    assert {3, 17, 40} <= set(refused)
    assert found[3].status == "too few points"


def test_rays_and_generators_and_options_carry_through():
    rng = np.random.default_rng(5)
    sampled = [scenes.make_scene(rng, 8, 0.0) for _ in range(20)]
    frames = [(s["object_points"], s["image_rays"]) for s in sampled]
    found = veltrane.estimate_poses((frame for frame in frames), threads=3, max_rms=1e-3)
    assert all(same(a, b) for a, b in zip(found, one_by_one(frames, max_rms=1e-3)))
    assert all(np.allclose(pose.R, s["R"], atol=1e-9) for pose, s in zip(found, sampled))
    assert veltrane.estimate_poses([], camera=scenes.CAMERA) == []


@pytest.mark.parametrize("frames, message", [
    ([None], "frames[0]: expected a pair (object_points, pixels)"),
    ([(np.zeros((5, 3)),)], "frames[0]: expected a pair (object_points, pixels)"),
    (["ab"], "frames[0] object_points: expected float32, float64 or integer values, got dtype <U1"),
    (lambda good: [good, (good[0], np.zeros((10, 3)))],
     "frames[1] pixels: expected shape (n, 2), (n, 1, 2) or (1, n, 2), got shape (10, 3)"),
    (lambda good: [good, good, (good[0][:9], good[1])], "frames[2] object_points and pixels: 9 and 10 rows"),
], ids=["not a pair", "one array", "text", "rays for pixels", "row counts"])
def test_bad_frames_are_named_before_anything_is_solved(frames, message):
    good = pixel_frames(1, seed=1)[0]
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        veltrane.estimate_poses(frames(good) if callable(frames) else frames, camera=scenes.CAMERA)


@pytest.mark.parametrize("threads", [0, -1, -10 ** 30, 2.0, True, "2"])
def test_thread_counts_must_be_positive_integers(threads):
    with pytest.raises(ValueError, match=re.escape(f"threads: expected a positive count, got {threads!r}")):
        veltrane.estimate_poses(pixel_frames(2, seed=1), camera=scenes.CAMERA, threads=threads)


def test_more_threads_than_frames_is_as_many_as_frames():
    frames = pixel_frames(3, seed=1)
    assert veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=10 ** 30) == \
        veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=1)


def test_a_python_thread_runs_during_a_long_batch():
    frames = pixel_frames(10000, seed=3)  # a tenth of a second or more on one thread
    during, seconds = ticker.ticks_during(
        lambda: veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=1))
    assert during >= 10, f"{during} ticks in {seconds:.3f} s"


def test_rate_on_one_thread_and_on_all_cores(capsys):
    """A benchmark figure for 1,000 frames of 10 points, printed, not asserted."""
    frames = pixel_frames(1000, seed=4)
    rates = {}
    for threads in (1, None):
        start = time.perf_counter()
        veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=threads)
        rates[threads] = len(frames) / (time.perf_counter() - start)
    with capsys.disabled():
        print(f"\nestimate_poses, 1000 frames of 10 points: {rates[1]:.0f} frames/s on one thread, "
              f"{rates[None]:.0f} on all cores ({rates[None] / rates[1]:.2f} x)")


def test_ctrl_c_stops_a_long_batch():
    frames = pixel_frames(200, seed=6)
    start = time.perf_counter()
    veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=1)
    batch_time = 500 * (time.perf_counter() - start)  # for 100,000 frames, a second or more
    interrupter = threading.Timer(0.05, _thread.interrupt_main)
    interrupter.start()
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        veltrane.estimate_poses(frames * 500, camera=scenes.CAMERA, threads=2)
    stopped = time.perf_counter() - start
    interrupter.join()
    # Without the check the interrupt would only be seen after the whole batch.
    assert stopped < batch_time / 4, f"stopped after {stopped:.2f} s of a {batch_time:.2f} s batch"
