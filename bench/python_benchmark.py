#!/usr/bin/env python3
"""Frames per second of veltrane.estimate_poses (a list of frames in, a list of Poses out)
and of veltrane.estimate_pose_arrays (stacked arrays in and out) at 1 ... all threads.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_benchmark.py [--frames 20000] [--repetitions 5]

The frames are those of examples/dask_frames.py (10 points, fx = fy = 800 px, 0.5 px of
noise); each rate is the median of the repetitions, conversion of the input and building
of the answers included.
"""

import argparse
import os
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))

import dask_frames  # noqa: E402
import veltrane  # noqa: E402


def median_rate(call, frames, repetitions):
    rates = []
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        rates.append(frames / (time.perf_counter() - start))
    return statistics.median(rates)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--points", type=int, default=10)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="*", help="thread counts (default: 1, 2, 4, 8, 12 and every core)")
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    points, pixels = dask_frames.make_frames(args.frames, args.points)[:2]
    listed = list(zip(points, pixels))
    forms = {
        "list": lambda threads: veltrane.estimate_poses(listed, camera=dask_frames.CAMERA, threads=threads),
        "arrays": lambda threads: veltrane.estimate_pose_arrays(points, pixels=pixels, camera=dask_frames.CAMERA,
                                                                threads=threads),
    }
    counts = args.threads or sorted({t for t in (1, 2, 4, 8, 12) if t < cores} | {cores})
    rates = {(form, threads): median_rate(lambda: call(threads), args.frames, args.repetitions)
             for threads in counts for form, call in forms.items()}
    print(f"{args.frames} frames of {args.points} points, {cores} cores, median of {args.repetitions}")
    print("| threads | list frames/s | per thread × one thread | arrays frames/s | per thread × one thread |")
    print("|---|---|---|---|---|")
    for threads in counts:
        cells = []
        for form in forms:
            found = rates[(form, threads)]
            cells += [f"{found:,.0f}", f"{found / rates[(form, counts[0])] / threads * counts[0]:.2f}"]
        print(f"| {threads} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
