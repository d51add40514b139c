#!/usr/bin/env python3
"""Many frames on a Dask cluster: each partition of the frames is one call of
veltrane.estimate_poses on a worker, and the poses come back in frame order.

    PYTHONPATH=build/python python3 examples/dask_frames.py --frames 10000
    python3 examples/dask_frames.py --scheduler HOST:8786   # the workers of a running cluster

The frames are seeded synthetic ones (10 points of an object about 5 units in front of a
camera with fx = fy = 800 px, 0.5 px of noise), made here and sent to the workers as a
real application would send its own. Without --scheduler a LocalCluster of one worker
process per core is started on this machine. The workers need veltrane importable (the
same PYTHONPATH, or the package installed on them).
"""

import argparse
import os
import time

import numpy as np

import veltrane

CAMERA = (800.0, 800.0, 320.0, 240.0)


def make_frames(count, points=10, seed=1, noise_px=0.5):
    """count frames as two stacked arrays, object points (count, points, 3) and pixels
    (count, points, 2), with the true rotations (count, 3, 3) and translations (count, 3).

    Frame i comes from its own generator, seeded by (seed, i), so any range of frames
    can be made again alone.
    """
    fx, fy, cx, cy = CAMERA
    object_points = np.empty((count, points, 3))
    pixels = np.empty((count, points, 2))
    rotations = np.empty((count, 3, 3))
    translations = np.empty((count, 3))
    for index in range(count):
        rng = np.random.default_rng([seed, index])
        object_points[index] = rng.uniform(-1.0, 1.0, size=(points, 3))
        q, r = np.linalg.qr(rng.normal(size=(3, 3)))
        rotation = q * np.sign(np.diag(r))
        if np.linalg.det(rotation) < 0:
            rotation[:, 0] = -rotation[:, 0]
        translation = np.array([rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 5.0])
        camera_points = object_points[index] @ rotation.T + translation
        pixels[index, :, 0] = fx * camera_points[:, 0] / camera_points[:, 2] + cx
        pixels[index, :, 1] = fy * camera_points[:, 1] / camera_points[:, 2] + cy
        pixels[index] += rng.normal(scale=noise_px, size=(points, 2))
        rotations[index], translations[index] = rotation, translation
    return object_points, pixels, rotations, translations


def summarise(results):
    """The compact answer of a batch: rotations (m, 3, 3) and translations (m, 3), NaN
    where a frame was refused, RMS residuals in pixels (m,) and each frame's status."""
    rotations = np.full((len(results), 3, 3), np.nan)
    translations = np.full((len(results), 3), np.nan)
    rms = np.full(len(results), np.nan)
    statuses = []
    for i, result in enumerate(results):
        if isinstance(result, veltrane.Pose):
            rotations[i], translations[i], rms[i] = result.R, result.t, result.rms
        statuses.append(result.status)
    return {"R": rotations, "t": translations, "rms": rms, "status": statuses}


def solve_partition(object_points, pixels):
    """One task: the frames of a partition (stacked arrays, as they travel best) solved
    on one worker, on one thread as each worker process has one core."""
    return summarise(veltrane.estimate_poses(zip(object_points, pixels), camera=CAMERA, threads=1))


def concatenate(parts):
    return {"R": np.concatenate([p["R"] for p in parts]),
            "t": np.concatenate([p["t"] for p in parts]),
            "rms": np.concatenate([p["rms"] for p in parts]),
            "status": [s for p in parts for s in p["status"]]}


def solve_on_cluster(client, object_points, pixels, partitions, show_progress=True):
    """The frames solved in `partitions` tasks on the client's cluster, in frame order."""
    from dask.distributed import progress

    bounds = np.linspace(0, len(object_points), partitions + 1).astype(int)
    futures = [client.submit(solve_partition, object_points[a:b], pixels[a:b], pure=False)
               for a, b in zip(bounds[:-1], bounds[1:]) if b > a]
    if show_progress:
        progress(futures)
    return concatenate(client.gather(futures))


def solve_here(object_points, pixels):
    """The same answer from this process alone, on one thread."""
    return solve_partition(object_points, pixels)


def start_local_cluster(workers):
    """A cluster of worker processes on this machine, on loopback, without a dashboard."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=10000, help="number of frames (default 10000)")
    parser.add_argument("--points", type=int, default=10, help="points per frame (default 10)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scheduler", metavar="HOST:PORT", help="a running scheduler instead of a local cluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--partitions", type=int, help="tasks (default: 4 per worker)")
    parser.add_argument("--reference-frames", type=int, default=2000,
                        help="frames timed in this process for the single-process rate (default 2000)")
    args = parser.parse_args()

    from dask.distributed import Client

    object_points, pixels, rotations, _ = make_frames(args.frames, args.points, args.seed)

    sample = min(args.reference_frames, args.frames)
    start = time.perf_counter()
    solve_here(object_points[:sample], pixels[:sample])
    single_rate = sample / (time.perf_counter() - start)

    cluster = None if args.scheduler else start_local_cluster(args.workers)
    with Client(args.scheduler or cluster) as client:
        workers = len(client.scheduler_info()["workers"])
        partitions = args.partitions or 4 * workers
        # Once untimed, so that every worker has imported the module.
        warm = min(args.frames, 2 * partitions)
        solve_on_cluster(client, object_points[:warm], pixels[:warm], partitions, show_progress=False)
        start = time.perf_counter()
        answer = solve_on_cluster(client, object_points, pixels, partitions)
        cluster_rate = args.frames / (time.perf_counter() - start)
    if cluster is not None:
        cluster.close()

    solved = [i for i, status in enumerate(answer["status"]) if status == "solved"]
    errors = [np.degrees(np.arccos(np.clip((np.trace(answer["R"][i] @ rotations[i].T) - 1) / 2, -1, 1)))
              for i in solved]
    where = f"the scheduler at {args.scheduler}" if args.scheduler else "a local cluster"
    print(f"\n{args.frames} frames of {args.points} points in {partitions} partitions on {workers} workers ({where})")
    print(f"solved {len(solved)}, refused {args.frames - len(solved)}; "
          f"median rotation error {np.median(errors) if errors else float('nan'):.3g} degrees")
    print(f"single process, one thread: {single_rate:,.0f} frames/s ({sample} frames)")
    print(f"cluster: {cluster_rate:,.0f} frames/s = {cluster_rate / single_rate:.2f} x the single-process rate "
          f"({cluster_rate / single_rate / workers:.2f} per worker)")


if __name__ == "__main__":
    main()
