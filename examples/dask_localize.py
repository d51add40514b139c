#!/usr/bin/env python3
"""Many photographs localised in a COLMAP reconstruction on a Dask cluster: a dask.bag of
query image names, each partition localised in one call on a worker, by a Localizer that
the worker builds once from the model's and the database's paths.

    PYTHONPATH=build/python python3 examples/dask_localize.py --repeat 16
    python3 examples/dask_localize.py --model sparse/0 --database database.db --images names.txt \\
        --scheduler HOST:8786   # the workers of a running cluster, which see the same files

A veltrane.colmap.Localizer pickles as its paths and options, so the tasks carry names and
paths only: neither the model nor the index of its descriptors goes through the scheduler,
and each worker process builds its Localizer when its first task arrives and keeps it for
the rest. Each answer is bit for bit Localizer.localize on the whole list in this process
(the threaded form), timings aside. By default the stored castel model and its database
excerpt (tests/data/colmap/castel) with the five photographs it holds features of. Without --scheduler a
LocalCluster of one worker process per core is started on this machine; the workers need
veltrane importable (the same PYTHONPATH, or the package installed on them).
"""

import argparse
import os
import pathlib
import time

from veltrane.colmap import Localizer

CASTEL = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "colmap" / "castel"
# The photographs whose features the stored database excerpt holds: three of the castle
# that the model left out, and two of other scenes.
CASTEL_QUERIES = ["image_0001.pgm", "image_0015.pgm", "image_0029.pgm", "klimt.png", "cube_0000.pgm"]


def localize_partition(names, localizer):
    """One task: the names of a partition localised in one call, on one thread as each
    worker process has one core."""
    return localizer.localize(list(names), threads=1)


def localize_on_cluster(client, localizer, names, partitions):
    """The Localizations of names, in their order, from `partitions` tasks on the client's
    cluster."""
    import dask.bag

    bag = dask.bag.from_sequence(names, npartitions=partitions)
    return bag.map_partitions(localize_partition, localizer).compute(scheduler=client)


def build_on_every_worker(client, localizer):
    """Each worker's Localizer built before anything is timed; their point counts."""
    return client.run(lambda: localizer.point_count)


def same_bits(found, reference):
    """Whether two lists of Localizations are the same, bit for bit, but for their timings."""
    def bits(r):
        return (r.name, r.pose, r.matches, r.pixels.tobytes(), r.points.tobytes(), r.point3D_ids.tobytes())
    return len(found) == len(reference) and all(bits(a) == bits(b) for a, b in zip(found, reference))


def start_local_cluster(workers):
    """A cluster of worker processes on this machine, on loopback, its dashboard on a free port."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=":0")


def rate_on_cluster(client, localizer, names, partitions):
    """Images a second on the cluster (its Localizers already built), best of three, and
    the answers."""
    build_on_every_worker(client, localizer)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        found = localize_on_cluster(client, localizer, names, partitions)
        best = min(best, time.perf_counter() - start)
    return len(names) / best, found


def rate_here(localizer, names, threads):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        found = localizer.localize(names, threads=threads)
        best = min(best, time.perf_counter() - start)
    return len(names) / best, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default=str(CASTEL / "model"))
    parser.add_argument("--database", default=str(CASTEL / "database.db"))
    parser.add_argument("--images", help="a file of query image names, one a line (default: the five "
                                           "photographs of the stored database excerpt)")
    parser.add_argument("--repeat", type=int, default=1, help="the names this many times over (default 1)")
    parser.add_argument("--scheduler", metavar="HOST:PORT", help="a running scheduler instead of local clusters")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core); "
                             "a cluster of one worker is timed first")
    parser.add_argument("--partitions", type=int, help="tasks (default: 4 per worker)")
    args = parser.parse_args()

    from dask.distributed import Client

    names = CASTEL_QUERIES
    if args.images:
        names = [line.strip() for line in pathlib.Path(args.images).read_text().splitlines() if line.strip()]
    names = names * args.repeat
    localizer = Localizer(args.model, args.database)
    rate_one_thread, reference = rate_here(localizer, names, 1)
    rate_all_cores, _ = rate_here(localizer, names, None)

    rates = {}
    identical = True
    for workers in ([None] if args.scheduler else sorted({1, args.workers})):
        cluster = None if args.scheduler else start_local_cluster(workers)
        with Client(args.scheduler or cluster) as client:
            workers = len(client.scheduler_info()["workers"])
            partitions = args.partitions or 4 * workers
            rates[workers], found = rate_on_cluster(client, localizer, names, partitions)
            identical &= same_bits(found, reference)
        if cluster is not None:
            cluster.close()

    solved = sum(r.status == "solved" for r in reference)
    where = f"the scheduler at {args.scheduler}" if args.scheduler else "local clusters"
    print(f"\n{len(names)} images against {localizer.point_count} points ({where})")
    print(f"solved {solved}, not posed {len(names) - solved}; "
          f"the cluster's answers {'are' if identical else 'are NOT'} those of this process, bit for bit")
    print(f"single process, one thread: {rate_one_thread:,.1f} images/s; all cores: {rate_all_cores:,.1f} images/s")
    for workers, rate in rates.items():
        print(f"cluster of {workers} worker{'s' if workers > 1 else ''}: {rate:,.1f} images/s = "
              f"{rate / rate_one_thread:.2f} x one thread ({rate / rate_one_thread / workers:.2f} per worker)")
    return 0 if identical else 1


if __name__ == "__main__":
    raise SystemExit(main())
