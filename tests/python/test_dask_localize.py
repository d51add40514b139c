"""examples/dask_localize.py on a two-worker LocalCluster: the threaded answer in order, from a
Localizer that travels as its paths and is built once per worker."""

import os
import pickle
import subprocess
import sys

import pytest

from conftest import REPOSITORY, dask_client

pytest.importorskip("distributed")
pytest.importorskip("dask.bag")

import veltrane  # noqa: E402

if not veltrane.colmap.DATABASE_SUPPORTED:
    pytest.skip("built without SQLite", allow_module_level=True)

EXAMPLES = REPOSITORY / "examples"
CASTEL = REPOSITORY / "tests" / "data" / "colmap" / "castel"
sys.path.insert(0, str(EXAMPLES))
# The worker processes inherit the environment: they find the module and the example.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(EXAMPLES), os.environ.get("PYTHONPATH")]))

import dask_localize  # noqa: E402


@pytest.fixture(scope="module")
def localizer():
    return veltrane.colmap.Localizer(CASTEL / "model", CASTEL / "database.db")


@pytest.fixture(scope="module")
def client():
    with dask_client(dask_localize.start_local_cluster(2)) as client:
        yield client


def bits(found):
    return [(r.name, r.pose, r.matches, r.pixels.tobytes(), r.points.tobytes(), r.point3D_ids.tobytes())
            for r in found]


def test_a_localizer_travels_as_its_paths_and_is_rebuilt_once_where_it_lands(localizer, tmp_path, monkeypatch):
    monkeypatch.chdir(CASTEL)
    relative = veltrane.colmap.Localizer("model", "database.db", ratio=0.7)
    shipped = pickle.dumps(relative)
    assert len(shipped) < 1000  # not the 2467 points' descriptors
    monkeypatch.chdir(tmp_path)  # the paths were made absolute
    landed = pickle.loads(shipped)
    assert pickle.loads(shipped) is landed
    assert landed.point_count == 2467
    assert bits(landed.localize(dask_localize.CASTEL_QUERIES)) == bits(relative.localize(dask_localize.CASTEL_QUERIES))
    # The options travel too: the default ratio keeps more matches than 0.7.
    assert pickle.loads(pickle.dumps(localizer)).localize("image_0015.pgm").matches > landed.localize(
        "image_0015.pgm").matches


@pytest.mark.parametrize("partitions", [1, 4])
def test_the_cluster_gives_the_threaded_answer_in_order(client, localizer, partitions):
    names = dask_localize.CASTEL_QUERIES * 3
    threaded = localizer.localize(names, threads=2)
    found = dask_localize.localize_on_cluster(client, localizer, names, partitions)
    assert [r.name for r in found] == names
    assert [r.status for r in found[:5]] == ["solved"] * 3 + ["inconsistent"] * 2
    assert bits(found) == bits(threaded)
    # Every worker built its Localizer once, however many tasks it ran.
    assert list(dask_localize.build_on_every_worker(client, localizer).values()) == [2467, 2467]
    builds = client.run(lambda: veltrane.colmap._localizer_of_this_process.cache_info().misses)
    assert list(builds.values()) == [1, 1]


def test_a_name_not_in_the_database_is_refused_from_the_cluster(client, localizer):
    with pytest.raises(ValueError, match="no image named 'nowhere.png'"):
        dask_localize.localize_on_cluster(client, localizer, ["image_0001.pgm", "nowhere.png"], 2)


def test_the_script_reports_its_rates_and_identical_answers(tmp_path):
    run = subprocess.run([sys.executable, str(EXAMPLES / "dask_localize.py"), "--repeat", "2", "--workers", "2"],
                         capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "10 images against 2467 points (local clusters)" in run.stdout
    assert "the cluster's answers are those of this process, bit for bit" in run.stdout
    assert "cluster of 1 worker:" in run.stdout and "cluster of 2 workers:" in run.stdout
    assert "UserWarning" not in run.stderr, run.stderr
