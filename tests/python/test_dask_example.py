"""examples/dask_frames.py on a two-worker LocalCluster: the serial answer, in order."""

import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPOSITORY, dask_client

pytest.importorskip("distributed")

EXAMPLES = REPOSITORY / "examples"
sys.path.insert(0, str(EXAMPLES))
# The worker processes inherit the environment: they find the module and the example.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(EXAMPLES), os.environ.get("PYTHONPATH")]))

import dask_frames  # noqa: E402
import veltrane  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with dask_client(dask_frames.start_local_cluster(2)) as client:
        yield client


@pytest.mark.parametrize("partitions", [1, 7])
def test_the_cluster_gives_the_serial_answer_in_frame_order(client, partitions):
    points, pixels, _, _ = dask_frames.make_frames(200, seed=7)
    pixels[13] = pixels[13][::-1]  # a refused frame among them
    serial = dask_frames.solve_here(points, pixels)
    answer = dask_frames.solve_on_cluster(client, points, pixels, partitions, show_progress=False)
    statuses = [veltrane.STATUSES[code] for code in answer["status"]]
    assert statuses[13] == "inconsistent" and statuses.count("solved") >= 190
    for key in ("R", "t", "rms", "status"):
        assert answer[key].tobytes() == serial[key].tobytes(), key


def test_frames_made_on_the_workers_are_those_made_here(client):
    seconds, answer = dask_frames.solve_made_on_cluster(client, 2500, 10, 5, partitions=3)
    points, pixels, rotations, _ = dask_frames.make_frames(2500, seed=5)
    serial = dask_frames.solve_here(points, pixels)
    for key in ("R", "t", "rms", "status"):
        assert answer[key].tobytes() == serial[key].tobytes(), key
    assert np.nanmedian(answer["rotation_error"]) < 0.5 and seconds > 0


def test_frames_are_made_again_alike_alone():
    first = dask_frames.make_frames(1500, seed=3)
    again = dask_frames.make_frames(600, seed=3, start=900)
    other = dask_frames.make_frames(5, seed=4)
    assert all(a[900:].tobytes() == b.tobytes() for a, b in zip(first, again))
    assert not (first[0][:5] == other[0]).any()


def test_the_script_reports_its_rates_without_a_warning(tmp_path):
    run = subprocess.run([sys.executable, str(EXAMPLES / "dask_frames.py"),
                          "--frames", "2000", "--workers", "2", "--reference-frames", "500"],
                         capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "2000 frames of 10 points in 8 partitions on 2 workers (a local cluster)" in run.stdout
    assert "single process, one thread:" in run.stdout and "x the single-process rate" in run.stdout
    assert "UserWarning" not in run.stderr, run.stderr
