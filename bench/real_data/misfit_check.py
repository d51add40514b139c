#!/usr/bin/python3
"""How often the camera-misfit warning comes, on wrong cameras and on right ones.

Seeded scenes of tests/python/scenes.py (an object of size 2 about 5 units in front of a
640 x 480 camera at f = 800, half of them flat, n = 10 to 39): the pixels given with the
principal point at (0, 0) instead of (320, 240), exact and with 0.5 px of noise (200 scenes
each): of the fits that come back "solved", how many warn. Then the right camera over 300
scenes per noise level (0.1 to 2 px, n = 6 to 45): how many warn (false alarms).

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/real_data/misfit_check.py
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/python"))
from scenes import make_scene  # noqa: E402

import veltrane  # noqa: E402


def rotation_degrees(a, b):
    r = a @ b.T
    return float(np.degrees(np.arccos(np.clip((np.trace(r) - 1) / 2, -1, 1))))


def main():
    for noise in (0.0, 0.5):
        rng = np.random.default_rng(7)
        solved, warned, errors = 0, 0, []
        for k in range(200):
            scene = make_scene(rng, n=10 + k % 30, noise_px=noise, planar=k % 2 == 1)
            try:
                pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=(800, 800, 0, 0))
            except veltrane.SolveError:
                continue
            solved += 1
            warned += bool(pose.warnings)
            errors.append(rotation_degrees(pose.R, scene["R"]))
        print(f"principal point (0, 0) for (320, 240), {noise:g} px: {solved} of 200 solved "
              f"(pose {np.median(errors):.1f}° off in the median), {warned} of them warned")
    for noise in (0.1, 0.5, 1.0, 2.0):
        rng = np.random.default_rng(11)
        warned = 0
        for k in range(300):
            scene = make_scene(rng, n=6 + k % 40, noise_px=noise, planar=k % 2 == 1)
            try:
                pose = veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=(800, 800, 320, 240))
                warned += bool(pose.warnings)
            except veltrane.SolveError:
                pass
        print(f"right camera, {noise:g} px: {warned} of 300 warned")


if __name__ == "__main__":
    main()
