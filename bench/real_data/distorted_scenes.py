#!/usr/bin/python3
"""Synthetic distorted scenes: the pose through each camera model beside cv2.solvePnP.

Seeded scenes (n = 6 to 200, the fewest that solvePnP ITERATIVE takes; an object of size 2 about 5 units in front of a 640 x 480 camera at
f = 800, general or planar), their pixels made by cv2.projectPoints with each coefficient
vector (the fisheye by cv2.fisheye.projectPoints) plus Gaussian noise. The pose is computed
from the raw pixels by veltrane.estimate_pose(camera=K, dist=D) (a Camera for the fisheye)
and by cv2.solvePnP ITERATIVE with the same K and D; the fisheye, whose solvePnP this
OpenCV lacks, by cv2.fisheye.undistortPoints and then solvePnP ITERATIVE. The table gives
the median rotation error against the truth for each and their ratio.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/real_data/distorted_scenes.py [--scenes N]
"""
import argparse
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/python"))
from scenes import random_rotation  # noqa: E402

import veltrane  # noqa: E402

K = np.array([[800.0, 0.0, 320.0], [0.0, 800.0, 240.0], [0.0, 0.0, 1.0]])
MODELS = {
    "4 (k1 k2 p1 p2)": np.array([-0.28, 0.09, 0.001, -0.002]),
    "5 (+k3)": np.array([-0.2651, -0.0467, 0.00183, -0.00031, 0.2523]),
    "8 (rational)": np.array([-0.3, 0.08, 0.002, -0.001, -0.01, 0.05, 0.02, 0.004]),
    "12 (thin prism)": np.array([0.2, -0.05, 0.001, 0.002, 0.01, 0.02, 0.0, 0.001, 0.003, -0.001, 0.002, 0.0005]),
    "fisheye": np.array([0.05, -0.01, 0.004, -0.0008]),
}


def degrees(a, b):
    r = a @ b.T
    s = np.linalg.norm([r[2, 1] - r[1, 2], r[0, 2] - r[2, 0], r[1, 0] - r[0, 1]]) / 2
    return float(np.degrees(np.arctan2(s, (np.trace(r) - 1) / 2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenes", type=int, default=100)
    args = parser.parse_args()
    print("| model (coefficients) | n | noise (px) | veltrane median (°) | OpenCV median (°) | ratio | failures |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    worst = 0.0
    for name, D in MODELS.items():
        fisheye = name == "fisheye"
        camera = veltrane.Camera.from_opencv(K, D, fisheye=fisheye)
        for n in (6, 10, 50, 200):
            for noise in (0.0, 0.5, 1.0, 2.0):
                rng = np.random.default_rng(1000 * n + int(10 * noise))
                ours, theirs, failed = [], [], 0
                for scene in range(args.scenes):
                    points = rng.uniform(-1, 1, size=(n, 3))
                    if scene % 2:
                        points[:, 2] = 0.0
                    R = random_rotation(rng)
                    t = np.array([rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), 5.0])
                    rvec = cv2.Rodrigues(R)[0]
                    if fisheye:
                        pixels = cv2.fisheye.projectPoints(points.reshape(-1, 1, 3), rvec, t, K, D)[0].reshape(-1, 2)
                    else:
                        pixels = cv2.projectPoints(points, rvec, t, K, D)[0].reshape(-1, 2)
                    pixels = pixels + rng.normal(scale=noise, size=pixels.shape)
                    try:
                        ours.append(degrees(veltrane.estimate_pose(points, pixels=pixels, camera=camera).R, R))
                    except veltrane.SolveError:
                        failed += 1
                        ours.append(np.inf)
                    try:
                        if fisheye:
                            undistorted = cv2.fisheye.undistortPoints(pixels.reshape(-1, 1, 2), K, D, P=K)
                            ok, r, tt = cv2.solvePnP(points, undistorted, K, None, flags=cv2.SOLVEPNP_ITERATIVE)
                        else:
                            ok, r, tt = cv2.solvePnP(points, pixels, K, D, flags=cv2.SOLVEPNP_ITERATIVE)
                    except cv2.error:
                        ok = False
                    theirs.append(degrees(cv2.Rodrigues(r)[0], R) if ok else np.inf)
                a, b = np.median(ours), np.median(theirs)
                ratio = a / b if b > 0 else (1.0 if a == 0 else np.inf)
                if noise > 0:
                    worst = max(worst, ratio)
                print(f"| {name} | {n} | {noise:g} | {a:.3g} | {b:.3g} | {ratio:.3f} | {failed} |")
    print(f"\nlargest ratio with noise: {worst:.3f}")


if __name__ == "__main__":
    main()
