#!/usr/bin/python3
"""The focal length of real photographs of a calibration board, with the calibration hidden.

For each camera of OpenCV's sample stereo set (left01.jpg ... and right01.jpg ..., 9 x 6
inner corners; Debian package opencv-doc), the corners are found and refined to subpixels
and cv2.calibrateCamera on all of the camera's images gives the reference focal length
(fx, fy), principal point and distortion. Then each image alone, through `veltrane pose`:

  refine     the corners undistorted with the calibration, --intrinsics with the
             calibration's principal point and a focal length 30 % too long, --refine focal
  size       the same corners, --image-size 640,480 only (principal point at the centre)
  k1         the raw corners, a SIMPLE_RADIAL camera (k = 0, the same wrong f) through
             --camera, --refine focal,k1

and the fitted f against calibrateCamera's (fx + fy)/2, with the status (underdetermined
when the view does not determine f: a board seen nearly face-on) and σ_f.

Usage: /usr/bin/python3 bench/real_data/focal_boards.py [--images DIR] [--veltrane PATH]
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

from board_check import board_points, find_corners  # the same corners as the pose check


def run_pose(tool, points, pixels, options):
    with tempfile.TemporaryDirectory() as folder:
        name = os.path.join(folder, "points.txt")
        with open(name, "w") as f:
            for p, q in zip(points, pixels):
                f.write("%.17g %.17g %.17g %.17g %.17g\n" % (p[0], p[1], p[2], q[0], q[1]))
        arguments = []
        for option in options:
            if isinstance(option, dict):  # a camera for --camera
                path = os.path.join(folder, "camera.json")
                with open(path, "w") as c:
                    json.dump(option, c)
                arguments.append(path)
            else:
                arguments.append(option)
        run = subprocess.run([tool, "pose", "--json"] + arguments + [name], capture_output=True, text=True)
    out = run.stdout.strip()
    answer = json.loads(out) if out else {}
    status = answer.get("status", "no pose")
    return status, answer.get("focal"), answer.get("focal_sigma"), run.stderr.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", default="/usr/share/doc/opencv-doc/examples/data")
    parser.add_argument("--veltrane", default=os.path.join(os.path.dirname(__file__), "../../build/bin/veltrane"))
    parser.add_argument("--start", type=float, default=1.3, help="the wrong focal length's factor")
    args = parser.parse_args()

    grid = board_points()
    errors = {"refine": [], "size": [], "k1": []}
    print("| image | calibrated f | refine: f (σ_f) | error | size: f | error | k1: f | error | status |")
    print("|---|---|---|---|---|---|---|---|---|")
    for camera in ("left", "right"):
        paths = sorted(glob.glob(os.path.join(args.images, camera + "[0-9][0-9].jpg")))
        found = find_corners(paths)
        if not found:
            continue
        rms, k, dist, _, _ = cv2.calibrateCamera([grid.astype(np.float32)] * len(found),
                                                 [c.astype(np.float32) for _, c, _ in found],
                                                 found[0][2], None, None)
        focal = (k[0, 0] + k[1, 1]) / 2
        wrong = args.start * focal
        width, height = found[0][2]
        print(f"| {camera}: {len(found)} images, calibration RMS {rms:.3f} px, fx {k[0, 0]:.1f} fy {k[1, 1]:.1f}, "
              f"cx {k[0, 2]:.1f} cy {k[1, 2]:.1f} (image centre {(width - 1) / 2:.1f}, {(height - 1) / 2:.1f}) "
              "| | | | | | | | |")
        for path, corners, _ in found:
            undistorted = cv2.undistortPoints(corners.reshape(-1, 1, 2), k, dist, P=k).reshape(-1, 2)
            intrinsics = "%.17g,%.17g,%.17g,%.17g" % (wrong, wrong, k[0, 2], k[1, 2])
            runs = {
                "refine": run_pose(args.veltrane, grid, undistorted, ["--intrinsics", intrinsics, "--refine", "focal"]),
                "size": run_pose(args.veltrane, grid, undistorted, ["--image-size", f"{width},{height}"]),
                "k1": run_pose(args.veltrane, grid, corners,
                               ["--camera", {"model": "SIMPLE_RADIAL", "params": [wrong, k[0, 2], k[1, 2], 0.0]},
                                "--refine", "focal,k1"]),
            }
            cells, statuses = [], []
            for key, (status, f, sigma, _) in runs.items():
                if f is None:
                    cells += ["–", "–"]
                    statuses.append(f"{key}: {status}")
                    continue
                error = (f - focal) / focal
                errors[key].append((abs(error), status))
                text = f"{f:.1f}" + (f" ({sigma:.1f})" if key == "refine" else "")
                cells += [text, f"{100 * error:+.2f} %"]
                if status != "solved":
                    statuses.append(f"{key}: {status}")
            print(f"| {os.path.basename(path)} | {focal:.1f} | " + " | ".join(cells) + " | " +
                  (", ".join(statuses) or "solved") + " |")
    print()
    for key, values in errors.items():
        determined = [e for e, status in values if status == "solved"]
        print(f"{key}: median |error| {100 * np.median([e for e, _ in values]):.2f} % over {len(values)} images; "
              f"{100 * np.median(determined) if determined else float('nan'):.2f} % over the {len(determined)} "
              f"solved; worst solved {100 * max(determined) if determined else float('nan'):.2f} %")


if __name__ == "__main__":
    main()
