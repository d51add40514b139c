#!/usr/bin/env python3
"""Frames per second of veltrane.estimate_poses on one thread and on every core.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_benchmark.py [--frames 10000] [--repetitions 5]

The frames are those of examples/dask_frames.py (10 points, fx = fy = 800 px, 0.5 px of
noise); each rate is the median of the repetitions, conversion of the input included.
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


def rate(frames, threads, repetitions):
    rates = []
    for _ in range(repetitions):
        start = time.perf_counter()
        veltrane.estimate_poses(zip(*frames), camera=dask_frames.CAMERA, threads=threads)
        rates.append(len(frames[0]) / (time.perf_counter() - start))
    return statistics.median(rates)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=10000)
    parser.add_argument("--points", type=int, default=10)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="*", help="thread counts (default: 1 and every core)")
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    frames = dask_frames.make_frames(args.frames, args.points)[:2]
    single = rate(frames, 1, args.repetitions)
    print(f"{args.frames} frames of {args.points} points, {cores} cores, median of {args.repetitions}")
    print("| threads | frames/s | × one thread | × one thread per thread |")
    print("|---|---|---|---|")
    for threads in args.threads or sorted({1, cores}):
        found = single if threads == 1 else rate(frames, threads, args.repetitions)
        print(f"| {threads} | {found:,.0f} | {found / single:.2f} | {found / single / threads:.2f} |")


if __name__ == "__main__":
    main()
