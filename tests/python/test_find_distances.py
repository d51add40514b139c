"""find_distances: the library call, bit for bit, and its refusals."""

import subprocess

import numpy as np
import pytest

import scenes
import ticker
import veltrane


def read_correspondences(path):
    rows = []
    for line in path.read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            rows.append([float(field) for field in fields])
    return np.array(rows)


def cli_distances(cli, path, *options):
    output = subprocess.run([cli, "distances", *options, str(path)], check=True, capture_output=True, text=True)
    return np.array([float(line) for line in output.stdout.split()])


def test_the_rays_example_matches_the_command_line_tool_bit_for_bit(cli, examples):
    path = examples / "five_points.txt"
    rows = read_correspondences(path)
    found = veltrane.find_distances(rows[:, :3], rows[:, 3:])
    assert found.tobytes() == cli_distances(cli, path).tobytes()
    assert np.allclose(found, [5, 5, 5, 7, 9], rtol=1e-10)


def test_the_pixels_example_matches_the_command_line_tool_bit_for_bit(cli, examples):
    path = examples / "box_pixels.txt"
    rows = read_correspondences(path)
    fx, fy, cx, cy = 800.0, 800.0, 400.0, 400.0
    # The tool's rays from pixels: ((px - cx) / fx, (py - cy) / fy, 1).
    rays = np.column_stack(((rows[:, 3] - cx) / fx, (rows[:, 4] - cy) / fy, np.ones(len(rows))))
    found = veltrane.find_distances(rows[:, :3], rays)
    assert found.tobytes() == cli_distances(cli, path, "--intrinsics", "800,800,400,400").tobytes()


@pytest.mark.parametrize("n", [5, 9, 30])
def test_seeded_scenes_match_the_command_line_tool_bit_for_bit(cli, tmp_path, n):
    scene = scenes.make_scene(np.random.default_rng(n), n=n, noise_px=0.5)
    rays = np.column_stack((scene["pixels"] - [320.0, 240.0], np.full(n, 800.0)))
    path = tmp_path / "scene.txt"
    # %.17g reads back as the same doubles.
    np.savetxt(path, np.column_stack((scene["object_points"], rays)), fmt="%.17g")
    found = veltrane.find_distances(scene["object_points"], rays)
    assert found.tobytes() == cli_distances(cli, path).tobytes()


def test_noise_free_distances_are_the_truth():
    scene = scenes.make_scene(np.random.default_rng(3), n=12)
    found = veltrane.find_distances(scene["object_points"], scene["image_rays"])
    # The linear method is exact to about 1e-8 relative on noise-free general scenes.
    np.testing.assert_allclose(found, scene["distances"], rtol=1e-6)


@pytest.mark.parametrize("n", [0, 1, 4])
def test_fewer_than_five_points_are_refused(n):
    with pytest.raises(veltrane.SolveError, match=f"^at least 5 points are needed, got {n}$") as raised:
        veltrane.find_distances(np.zeros((n, 3)), np.ones((n, 3)))
    assert raised.value.status == "too few points" and raised.value.pose is None


@pytest.mark.parametrize("case", ["collinear", "zero ray", "nan point", "repeated points"])
def test_unsolvable_problems_raise_solve_error(case):
    scene = scenes.make_scene(np.random.default_rng(5), n=6)
    points, rays = scene["object_points"], scene["image_rays"]
    if case == "collinear":
        points = np.outer(np.arange(6.0), [1.0, 2.0, 0.5])
        rays = points + [0.1, 0.2, 5.0]
    elif case == "zero ray":
        rays[2] = 0.0
    elif case == "nan point":
        points[1, 1] = np.nan
    else:
        points[:] = points[0]
    with pytest.raises(veltrane.SolveError, match="^no distances: ") as raised:
        veltrane.find_distances(points, rays)
    assert raised.value.status == "no solution"
    assert isinstance(raised.value, RuntimeError)


def test_library_texts_and_exhausted_memory_become_python_exceptions():
    with pytest.raises(veltrane.LibraryError, match="^Cluster Class Error : InvalidIndex\\(\\) const$"):
        veltrane._veltrane._raise_inside("text")
    with pytest.raises(MemoryError):
        veltrane._veltrane._raise_inside("memory")
    assert issubclass(veltrane.LibraryError, RuntimeError)


def test_a_python_thread_runs_during_a_long_solve():
    scene = scenes.make_scene(np.random.default_rng(8), n=500)  # about a tenth of a second on 15 threads
    during, seconds = ticker.ticks_during(
        lambda: veltrane.find_distances(scene["object_points"], scene["image_rays"]))
    assert during >= 10, f"{during} ticks in {seconds:.3f} s"


@pytest.mark.parametrize("n", [6, 60])
def test_distances_on_threads_are_those_of_one_thread(n):
    scene = scenes.make_scene(np.random.default_rng(40 + n), n=n, noise_px=1.0)
    one = veltrane.find_distances(scene["object_points"], scene["image_rays"], threads=1)
    for threads in (None, 3, 10 ** 6):
        found = veltrane.find_distances(scene["object_points"], scene["image_rays"], threads=threads)
        assert found.tobytes() == one.tobytes()
    with pytest.raises(ValueError, match="^threads: expected a positive count, got 0$"):
        veltrane.find_distances(scene["object_points"], scene["image_rays"], threads=0)


def test_ctrl_c_stops_a_long_solve():
    """SIGINT 0.2 s into a solve of several seconds raises KeyboardInterrupt from the call,
    after the passes under way (tens of milliseconds), not at its end; the next solve is
    unaffected."""
    import os
    import signal
    import threading
    import time

    scene = scenes.make_scene(np.random.default_rng(8), n=800)  # seconds on two threads
    timer = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        veltrane.find_distances(scene["object_points"], scene["image_rays"], threads=2)
    interrupted = time.perf_counter() - start
    timer.join()
    start = time.perf_counter()
    small = veltrane.find_distances(scene["object_points"][:200], scene["image_rays"][:200], threads=2)
    # The whole solve would take about (800 / 200)^3 = 64 times the small one.
    assert interrupted < 20 * (time.perf_counter() - start) + 1.0
    np.testing.assert_allclose(small, scene["distances"][:200], rtol=1e-6)
