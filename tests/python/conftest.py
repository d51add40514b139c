import contextlib
import os
import pathlib

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def examples():
    return REPOSITORY / "examples"


@pytest.fixture
def cli():
    """The command-line tool built beside the module (CTest passes its path)."""
    path = os.environ.get("VELTRANE_CLI")
    if not path:
        pytest.skip("VELTRANE_CLI is not set (run through CTest)")
    return path


@contextlib.contextmanager
def dask_client(cluster):
    """A Client of an example's local cluster, the cluster closed after it."""
    import distributed

    with distributed.Client(cluster) as client:
        yield client
    cluster.close()
