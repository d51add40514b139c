#!/usr/bin/python3
"""The pose on real photographs of a calibration board, beside OpenCV.

For each camera of OpenCV's sample stereo set (left01.jpg ... and right01.jpg ..., 9 x 6
inner corners; Debian package opencv-doc), the corners are found and refined to subpixels,
the camera is calibrated by cv2.calibrateCamera, and the corners are undistorted with the
calibrated model. Each image's pose is then computed from those undistorted pixels by
`veltrane pose` (refined, the default), `veltrane pose --linear` and cv2.solvePnP
(SOLVEPNP_ITERATIVE), and compared with the calibration's own extrinsics for that image: the
angle of the rotation between them, and the distance between camera centres in board
squares. The same is repeated on seeded random subsets of the corners.

Usage: /usr/bin/python3 bench/real_data/board_check.py [--images DIR] [--veltrane PATH]
Needs python3-opencv and python3-numpy. The images are read where they are, never copied.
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

PATTERN = (9, 6)
GROSS_DEGREES = 5.0


def board_points():
    grid = np.zeros((PATTERN[0] * PATTERN[1], 3), np.float64)
    grid[:, :2] = np.mgrid[0:PATTERN[0], 0:PATTERN[1]].T.reshape(-1, 2)
    return grid  # in squares


def find_corners(paths):
    found = []
    for path in paths:
        image = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        ok, corners = cv2.findChessboardCorners(image, PATTERN)
        if not ok:
            print(f"{os.path.basename(path)}: no board found, left out", file=sys.stderr)
            continue
        corners = cv2.cornerSubPix(image, corners, (11, 11), (-1, -1),
                                   (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 1e-3))
        found.append((path, corners.reshape(-1, 2).astype(np.float64), image.shape[::-1]))
    return found


def rotation_degrees(a, b):
    r = a @ b.T
    c = np.clip((np.trace(r) - 1) / 2, -1, 1)
    # Small angles from the skew part, which keeps its digits.
    s = np.linalg.norm([r[2, 1] - r[1, 2], r[0, 2] - r[2, 0], r[1, 0] - r[0, 1]]) / 2
    return float(np.degrees(np.arctan2(s, c)))


def veltrane_pose(tool, points, pixels, k, extra):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for p, q in zip(points, pixels):
            f.write("%.17g %.17g %.17g %.17g %.17g\n" % (p[0], p[1], p[2], q[0], q[1]))
        name = f.name
    try:
        intrinsics = "%.17g,%.17g,%.17g,%.17g" % (k[0, 0], k[1, 1], k[0, 2], k[1, 2])
        run = subprocess.run([tool, "pose", "--json", "--intrinsics", intrinsics] + extra + [name],
                             capture_output=True, text=True)
    finally:
        os.unlink(name)
    if run.returncode != 0:
        return None, run.stderr.strip()
    answer = json.loads(run.stdout)
    return (np.array(answer["rotation"]), np.array(answer["translation"])), ""


def opencv_pose(points, pixels, k):
    ok, rvec, tvec = cv2.solvePnP(points, pixels, k, None, flags=cv2.SOLVEPNP_ITERATIVE)
    if not ok:
        return None
    return cv2.Rodrigues(rvec)[0], tvec.reshape(3)


def centre(pose):
    r, t = pose
    return -r.T @ t


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", default="/usr/share/doc/opencv-doc/examples/data")
    parser.add_argument("--veltrane", default=os.path.join(os.path.dirname(__file__), "../../build/bin/veltrane"))
    parser.add_argument("--subsets", default="6,10,20", help="corner counts of the random subsets")
    parser.add_argument("--subset-draws", type=int, default=5, help="random subsets per image and count")
    args = parser.parse_args()

    methods = {"veltrane pose": ["veltrane", []], "veltrane pose --linear": ["veltrane", ["--linear"]],
               "cv2.solvePnP iterative": ["opencv", None]}
    # rows[(method, n)] = list of (rotation difference, centre difference, failed)
    rows = {}
    agreement = {}  # n: rotation differences between the refined pose and solvePnP's
    counts = [int(c) for c in args.subsets.split(",") if c] + [PATTERN[0] * PATTERN[1]]
    rng = np.random.default_rng(20261224)
    images = 0
    for camera in ("left", "right"):
        paths = sorted(glob.glob(os.path.join(args.images, camera + "[0-9][0-9].jpg")))
        found = find_corners(paths)
        if not found:
            continue
        grid = board_points()
        rms, k, dist, rvecs, tvecs = cv2.calibrateCamera([grid.astype(np.float32)] * len(found),
                                                         [c.astype(np.float32) for _, c, _ in found],
                                                         found[0][2], None, None)
        print(f"{camera}: {len(found)} images, calibration RMS {rms:.3f} px, "
              f"fx {k[0, 0]:.1f} fy {k[1, 1]:.1f} cx {k[0, 2]:.1f} cy {k[1, 2]:.1f}")
        for (path, corners, _), rvec, tvec in zip(found, rvecs, tvecs):
            images += 1
            truth = (cv2.Rodrigues(rvec)[0], tvec.reshape(3))
            undistorted = cv2.undistortPoints(corners.reshape(-1, 1, 2), k, dist, P=k).reshape(-1, 2)
            for n in counts:
                draws = [np.arange(len(grid))] if n == len(grid) else \
                    [np.sort(rng.choice(len(grid), n, replace=False)) for _ in range(args.subset_draws)]
                for chosen in draws:
                    poses = {}
                    for name, (kind, extra) in methods.items():
                        if kind == "veltrane":
                            pose, why = veltrane_pose(args.veltrane, grid[chosen], undistorted[chosen], k, extra)
                        else:
                            pose = opencv_pose(grid[chosen], undistorted[chosen], k)
                        entry = rows.setdefault((name, n), [])
                        poses[name] = pose
                        if pose is None:
                            entry.append((np.nan, np.nan, True))
                            continue
                        degrees = rotation_degrees(pose[0], truth[0])
                        entry.append((degrees, float(np.linalg.norm(centre(pose) - centre(truth))),
                                      degrees > GROSS_DEGREES))
                    ours, theirs = poses.get("veltrane pose"), poses.get("cv2.solvePnP iterative")
                    if ours is not None and theirs is not None:
                        agreement.setdefault(n, []).append(rotation_degrees(ours[0], theirs[0]))

    print(f"\n{images} images; pose against the calibration's extrinsics; failures are refusals, "
          f"'inconsistent' answers or rotation differences above {GROSS_DEGREES:g} degrees\n")
    print("| method | corners | poses | median rotation difference (°) | p90 (°) | max (°) | "
          "median centre difference (squares) | failures |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for n in counts:
        for name in methods:
            entry = rows.get((name, n), [])
            degrees = np.array([e[0] for e in entry])
            centres = np.array([e[1] for e in entry])
            failed = sum(1 for e in entry if e[2])
            fine = degrees[np.isfinite(degrees)]
            print(f"| {name} | {n} | {len(entry)} | {np.median(fine):.4f} | {np.percentile(fine, 90):.4f} | "
                  f"{fine.max():.3g} | {np.median(centres[np.isfinite(centres)]):.4f} | {failed} |")
    print("\nThe refined pose beside cv2.solvePnP's on the same pixels (rotation between them):")
    for n in counts:
        values = np.array(agreement.get(n, [np.nan]))
        print(f"- {n} corners: median {np.median(values):.2g}°, largest {values.max():.2g}° ({len(values)} poses)")


if __name__ == "__main__":
    main()
