#!/usr/bin/python3
"""The robust pose on real photographs of a calibration board with wrong corners.

The images, corners, calibration and undistortion are those of board_check.py. In each
image 5 of the 54 corners are spoiled, as a mis-detection or a wrong match spoils them:
replaced by random pixels of the image, or moved 10 px in a random direction (seeded).
Each image's pose then comes from `veltrane pose` (least squares), `veltrane pose --ransac`
and cv2.solvePnPRansac (+ solvePnPRefineLM on its inliers), and is compared with the
calibration's extrinsics; the references are least squares on all 54 corners before the
spoiling, and on the 49 corners left unspoiled.

With --raw the corners stay as the detector gave them, spoiled there, and every method
takes the calibration's distortion (`veltrane pose --distortion`, the D of solvePnPRansac).

Usage: /usr/bin/python3 bench/real_data/board_outliers.py [--images DIR] [--veltrane PATH] [--raw]
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from board_check import board_points, find_corners, rotation_degrees  # noqa: E402

SPOILED = 5


def veltrane_answer(tool, points, pixels, k, extra, dist=None):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for p, q in zip(points, pixels):
            f.write("%.17g %.17g %.17g %.17g %.17g\n" % (p[0], p[1], p[2], q[0], q[1]))
        name = f.name
    try:
        intrinsics = "%.17g,%.17g,%.17g,%.17g" % (k[0, 0], k[1, 1], k[0, 2], k[1, 2])
        if dist is not None:
            extra = extra + ["--distortion=" + ",".join("%.17g" % d for d in np.ravel(dist))]
        run = subprocess.run([tool, "pose", "--json", "--intrinsics", intrinsics] + extra + [name],
                             capture_output=True, text=True)
    finally:
        os.unlink(name)
    if run.returncode != 0:
        return None
    return json.loads(run.stdout)


def opencv_ransac(points, pixels, k, dist=None):
    ok, rvec, tvec, inliers = cv2.solvePnPRansac(points, pixels, k, dist)
    if not ok or inliers is None:
        return None
    inliers = inliers.reshape(-1)
    rvec, tvec = cv2.solvePnPRefineLM(points[inliers], pixels[inliers], k, dist, rvec, tvec)
    mask = np.zeros(len(points), bool)
    mask[inliers] = True
    return cv2.Rodrigues(rvec)[0], mask


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", default="/usr/share/doc/opencv-doc/examples/data")
    parser.add_argument("--veltrane", default=os.path.join(os.path.dirname(__file__), "../../build/bin/veltrane"))
    parser.add_argument("--raw", action="store_true", help="raw corners with the calibration's distortion")
    args = parser.parse_args()
    rng = np.random.default_rng(20270101)
    rows = {}  # (spoiling, method): list of (degrees or nan, bad corners all out or None)
    grid = board_points()
    images = 0
    for camera in ("left", "right"):
        found = find_corners(sorted(glob.glob(os.path.join(args.images, camera + "[0-9][0-9].jpg"))))
        if not found:
            continue
        _, k, dist, rvecs, tvecs = cv2.calibrateCamera([grid.astype(np.float32)] * len(found),
                                                       [c.astype(np.float32) for _, c, _ in found],
                                                       found[0][2], None, None)
        for (path, corners, size), rvec in zip(found, rvecs):
            images += 1
            truth = cv2.Rodrigues(rvec)[0]
            if args.raw:
                clean, model = corners.reshape(-1, 2).astype(np.float64), dist
            else:
                clean, model = cv2.undistortPoints(corners.reshape(-1, 1, 2), k, dist, P=k).reshape(-1, 2), None
            reference = veltrane_answer(args.veltrane, grid, clean, k, [], model)
            rows.setdefault(("none", "least squares, true corners"), []).append(
                (rotation_degrees(np.array(reference["rotation"]), truth) if reference else np.nan, None))
            for spoiling in ("replaced", "moved 10 px"):
                bad = rng.choice(len(grid), SPOILED, replace=False)
                pixels = clean.copy()
                if spoiling == "replaced":
                    pixels[bad] = rng.uniform([0, 0], size, size=(SPOILED, 2))
                else:
                    angle = rng.uniform(0, 2 * np.pi, SPOILED)
                    pixels[bad] += 10 * np.column_stack((np.cos(angle), np.sin(angle)))
                kept = np.setdiff1d(np.arange(len(grid)), bad)
                unspoiled = veltrane_answer(args.veltrane, grid[kept], clean[kept], k, [], model)
                rows.setdefault((spoiling, "least squares, the 49 unspoiled corners"), []).append(
                    (rotation_degrees(np.array(unspoiled["rotation"]), truth) if unspoiled else np.nan, None))
                for method, extra in (("veltrane pose", []), ("veltrane pose --ransac", ["--ransac"])):
                    answer = veltrane_answer(args.veltrane, grid, pixels, k, extra, model)
                    degrees = rotation_degrees(np.array(answer["rotation"]), truth) if answer else np.nan
                    out = None if not answer or "inliers" not in answer else \
                        not any(answer["inliers"][i] for i in bad)
                    rows.setdefault((spoiling, method), []).append((degrees, out))
                theirs = opencv_ransac(grid, pixels, k, model)
                rows.setdefault((spoiling, "cv2.solvePnPRansac + RefineLM"), []).append(
                    (rotation_degrees(theirs[0], truth), not theirs[1][bad].any()) if theirs else (np.nan, None))
    print(f"{images} images, {SPOILED} of 54 corners spoiled{' (raw corners, with the distortion)' if args.raw else ''}; "
          "rotation difference from the calibration\n")
    print("| corners | method | solved | median (°) | max (°) | bad corners out of the inliers |")
    print("|---|---|---:|---:|---:|---:|")
    for (spoiling, method), entry in rows.items():
        degrees = np.array([e[0] for e in entry])
        fine = degrees[np.isfinite(degrees)]
        outs = [e[1] for e in entry if e[1] is not None]
        print(f"| {spoiling} | {method} | {len(fine)} of {len(entry)} | "
              f"{np.median(fine) if len(fine) else np.nan:.4f} | {fine.max() if len(fine) else np.nan:.3g} | "
              f"{f'{sum(outs)} of {len(outs)}' if outs else '-'} |")


if __name__ == "__main__":
    main()
