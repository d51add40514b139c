#!/usr/bin/env python3
"""Many frames on a Dask cluster: each partition of the frames is a pair of stacked arrays,
made where it is solved, and one call of veltrane.estimate_pose_arrays on a worker; the
answers come back as arrays in frame order.

    PYTHONPATH=build/python python3 examples/dask_frames.py --frames 100000
    python3 examples/dask_frames.py --scheduler HOST:8786   # the workers of a running cluster

The frames are seeded synthetic ones (10 points of an object about 5 units in front of a
camera with fx = fy = 800 px, 0.5 px of noise). Each partition is made on the worker that
solves it, as an application would load its own detections there, so no frame travels
through the scheduler. Without --scheduler a LocalCluster of one worker process per core
is started on this machine. The workers need veltrane importable (the same PYTHONPATH, or
the package installed on them).
"""

import argparse
import os
import time

import numpy as np

import veltrane

CAMERA = (800.0, 800.0, 320.0, 240.0)

# Frames are made in blocks of this many from one generator each, seeded by (seed, block),
# so that any range of frames can be made again alone, vectorised.
BLOCK = 1000


def _make_block(block, points, seed, noise_px):
    fx, fy, cx, cy = CAMERA
    rng = np.random.default_rng([seed, block])
    object_points = rng.uniform(-1.0, 1.0, size=(BLOCK, points, 3))
    q, r = np.linalg.qr(rng.normal(size=(BLOCK, 3, 3)))
    rotations = q * np.sign(np.diagonal(r, axis1=1, axis2=2))[:, None, :]
    rotations[np.linalg.det(rotations) < 0, :, 0] *= -1.0
    translations = np.column_stack((rng.uniform(-0.5, 0.5, size=(BLOCK, 2)), np.full(BLOCK, 5.0)))
    camera_points = object_points @ rotations.transpose(0, 2, 1) + translations[:, None, :]
    pixels = np.stack((fx * camera_points[..., 0] / camera_points[..., 2] + cx,
                       fy * camera_points[..., 1] / camera_points[..., 2] + cy), axis=-1)
    pixels += rng.normal(scale=noise_px, size=pixels.shape)
    return object_points, pixels, rotations, translations


def make_frames(count, points=10, seed=1, noise_px=0.5, start=0):
    """Frames start .. start + count - 1 as stacked arrays: object points (count, points, 3),
    pixels (count, points, 2), the true rotations (count, 3, 3) and translations (count, 3)."""
    first, last = start // BLOCK, (start + count + BLOCK - 1) // BLOCK
    blocks = [_make_block(b, points, seed, noise_px) for b in range(first, max(last, first + 1))]
    offset = start - first * BLOCK
    return tuple(np.concatenate([block[k] for block in blocks])[offset:offset + count] for k in range(4))


def solve_partition(object_points, pixels, threads=1):
    """One task: the frames of a partition solved in one call, on one thread as each worker
    process has one core. Returns R (m, 3, 3), t (m, 3), rms (m,) and status codes (m,)."""
    found = veltrane.estimate_pose_arrays(object_points, pixels=pixels, camera=CAMERA, threads=threads)
    return {key: found[key] for key in ("R", "t", "rms", "status")}


def rotation_errors(found, rotations):
    """Degrees between each estimated and true rotation (NaN where a frame was refused)."""
    cosine = (np.einsum("fij,fij->f", found["R"], rotations) - 1) / 2
    return np.degrees(np.arccos(np.clip(cosine, -1, 1)))


def make_and_keep(start, count, points, seed):
    """A partition made on the worker, with its truth, kept there for the solve."""
    return make_frames(count, points, seed, start=start)


def solve_kept(partition):
    object_points, pixels, rotations, _ = partition
    found = solve_partition(object_points, pixels)
    found["rotation_error"] = rotation_errors(found, rotations)
    return found


def solve_scattered(partition):
    return solve_partition(*partition)


def concatenate(parts):
    return {key: np.concatenate([p[key] for p in parts]) for key in parts[0]}


def partition_bounds(count, partitions):
    bounds = np.linspace(0, count, partitions + 1).astype(int)
    return [(a, b) for a, b in zip(bounds[:-1], bounds[1:]) if b > a]


def solve_on_cluster(client, object_points, pixels, partitions, show_progress=True):
    """Frames of this process solved in `partitions` tasks on the client's cluster, in frame
    order. The partitions are scattered to the workers first, not put in the task graph."""
    from dask.distributed import progress

    parts = client.scatter([(object_points[a:b], pixels[a:b]) for a, b in partition_bounds(len(object_points),
                                                                                        partitions)])
    futures = [client.submit(solve_scattered, part, pure=False) for part in parts]
    if show_progress:
        progress(futures)
    return concatenate(client.gather(futures))


def solve_made_on_cluster(client, frames, points, seed, partitions):
    """frames frames made and solved where their partitions run; the seconds of the solve
    alone (the frames already made and kept on the workers) and the answers in order."""
    from dask.distributed import wait

    made = [client.submit(make_and_keep, a, b - a, points, seed, pure=False)
            for a, b in partition_bounds(frames, partitions)]
    wait(made)
    start = time.perf_counter()
    solved = client.map(solve_kept, made, pure=False)
    wait(solved)
    seconds = time.perf_counter() - start
    return seconds, concatenate(client.gather(solved))


def solve_here(object_points, pixels, threads=1):
    """The same answer from this process alone."""
    return solve_partition(object_points, pixels, threads)


def start_local_cluster(workers):
    """A cluster of worker processes on this machine, on loopback, its dashboard on a free port."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=":0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=100000, help="number of frames (default 100000)")
    parser.add_argument("--points", type=int, default=10, help="points per frame (default 10)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scheduler", metavar="HOST:PORT", help="a running scheduler instead of a local cluster")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--partitions", type=int, help="tasks (default: 4 per worker)")
    parser.add_argument("--reference-frames", type=int, default=20000,
                        help="frames timed in this process for the single-process rates (default 20000)")
    args = parser.parse_args()

    from dask.distributed import Client

    sample = min(args.reference_frames, args.frames)
    object_points, pixels, _, _ = make_frames(sample, args.points, args.seed)
    rates = {}
    for threads in (1, None):
        start = time.perf_counter()
        solve_here(object_points, pixels, threads)
        rates[threads] = sample / (time.perf_counter() - start)

    cluster = None if args.scheduler else start_local_cluster(args.workers)
    with Client(args.scheduler or cluster) as client:
        workers = len(client.scheduler_info()["workers"])
        partitions = args.partitions or 4 * workers
        # Once untimed, so that every worker has imported the module.
        solve_made_on_cluster(client, min(args.frames, partitions), args.points, args.seed + 1, partitions)
        seconds, answer = solve_made_on_cluster(client, args.frames, args.points, args.seed, partitions)
        cluster_rate = args.frames / seconds
    if cluster is not None:
        cluster.close()

    solved = answer["status"] == veltrane.STATUSES.index("solved")
    where = f"the scheduler at {args.scheduler}" if args.scheduler else "a local cluster"
    print(f"\n{args.frames} frames of {args.points} points in {partitions} partitions on {workers} workers ({where})")
    print(f"solved {solved.sum()}, refused {args.frames - solved.sum()}; median rotation error "
          f"{np.median(answer['rotation_error'][solved]) if solved.any() else float('nan'):.3g} degrees")
    print(f"single process, one thread: {rates[1]:,.0f} frames/s; all cores: {rates[None]:,.0f} frames/s "
          f"({sample} frames)")
    print(f"cluster: {cluster_rate:,.0f} frames/s = {cluster_rate / rates[1]:.2f} x the single-process rate "
          f"on one thread ({cluster_rate / rates[1] / workers:.2f} per worker), "
          f"{cluster_rate / rates[None]:.2f} x on all cores")


if __name__ == "__main__":
    main()
