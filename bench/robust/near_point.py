#!/usr/bin/python3
"""A point 1 mm in front of the camera centre among nine of an ordinary scene (0.5 px noise).

Counts, over 300 seeded scenes, the least-squares poses refused and those that fit worse
than the true pose does.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/robust/near_point.py
"""
import os
import sys

import numpy as np

import veltrane

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/python"))
import scenes  # noqa: E402


def pixels_of(points, rotation, translation):
    fx, fy, cx, cy = scenes.CAMERA
    x = points @ rotation.T + translation
    return np.column_stack((fx * x[:, 0] / x[:, 2] + cx, fy * x[:, 1] / x[:, 2] + cy))


def main():
    rng = np.random.default_rng(8)
    refused = worse = 0
    total = 300
    for _ in range(total):
        scene = scenes.make_scene(rng, n=10)
        points, rotation, translation = scene["object_points"].copy(), scene["R"], scene["t"]
        direction = np.array([rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), 1.0])
        points[0] = rotation.T @ (0.001 * direction / np.linalg.norm(direction) - translation)
        pixels = pixels_of(points, rotation, translation) + rng.normal(scale=0.5, size=(10, 2))

        def rms(r, t):
            return np.sqrt(np.mean(np.sum((pixels_of(points, r, t) - pixels) ** 2, axis=1)))
        try:
            pose = veltrane.estimate_pose(points, pixels=pixels, camera=scenes.CAMERA)
        except veltrane.SolveError:
            refused += 1
            continue
        worse += pose.rms > rms(rotation, translation) * (1 + 1e-6)
    print(f"{total} scenes: {refused} refused, {worse} solved but fitted worse than the truth")


if __name__ == "__main__":
    main()
