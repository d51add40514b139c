#!/usr/bin/python3
"""The pose from raw corners of real photographs with the calibration's distortion.

For each camera of OpenCV's sample stereo set (left01.jpg ... and right01.jpg ..., 9 x 6
inner corners; Debian package opencv-doc) the corners are found and refined to subpixels
and the camera is calibrated by cv2.calibrateCamera (5 coefficients). Each image's pose is
then computed from the raw corners by veltrane.estimate_pose(camera=K, dist=D) and by
cv2.solvePnP (SOLVEPNP_ITERATIVE) with the same K and D, and compared with the calibration's
own extrinsics for that image. Also counted: the images whose raw corners, given with the
pinhole K alone, get the camera-misfit warning, and those whose undistorted corners do.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/real_data/camera_check.py [--images DIR]
Needs python3-opencv, python3-numpy and the built module.
"""
import argparse
import glob
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from board_check import PATTERN, board_points, find_corners, rotation_degrees  # noqa: E402

import veltrane  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", default="/usr/share/doc/opencv-doc/examples/data")
    args = parser.parse_args()
    grid = board_points()
    ours, theirs, solved, images = [], [], 0, 0
    raw_warned, undistorted_warned, raw_pinhole_errors = 0, 0, []
    for camera in ("left", "right"):
        found = find_corners(sorted(glob.glob(os.path.join(args.images, camera + "[0-9][0-9].jpg"))))
        if not found:
            continue
        rms, K, D, rvecs, tvecs = cv2.calibrateCamera([grid.astype(np.float32)] * len(found),
                                                      [c.astype(np.float32) for _, c, _ in found],
                                                      found[0][2], None, None)
        print(f"{camera}: {len(found)} images, calibration RMS {rms:.3f} px, D = {np.round(D.ravel(), 4)}")
        for (path, corners, _), rvec, tvec in zip(found, rvecs, tvecs):
            images += 1
            truth = cv2.Rodrigues(rvec)[0]
            try:
                pose = veltrane.estimate_pose(grid, pixels=corners, camera=K, dist=D)
                solved += 1
                ours.append(rotation_degrees(pose.R, truth))
            except veltrane.SolveError as error:
                print(f"{os.path.basename(path)}: {error}")
            ok, r, t = cv2.solvePnP(grid, corners, K, D, flags=cv2.SOLVEPNP_ITERATIVE)
            theirs.append(rotation_degrees(cv2.Rodrigues(r)[0], truth))
            try:
                pinhole = veltrane.estimate_pose(grid, pixels=corners, camera=K)
                raw_warned += bool(pinhole.warnings)
                raw_pinhole_errors.append(rotation_degrees(pinhole.R, truth))
            except veltrane.SolveError:
                pass
            undistorted = cv2.undistortPoints(corners.reshape(-1, 1, 2), K, D, P=K).reshape(-1, 2)
            try:
                undistorted_warned += bool(veltrane.estimate_pose(grid, pixels=undistorted, camera=K).warnings)
            except veltrane.SolveError:
                pass
    ours, theirs = np.array(ours), np.array(theirs)
    print(f"\n{images} images, {solved} solved from raw corners with K and D")
    print("| method on raw corners with K, D | median rotation difference (°) | max (°) |")
    print("|---|---:|---:|")
    print(f"| veltrane.estimate_pose(camera=K, dist=D) | {np.median(ours):.2g} | {ours.max():.2g} |")
    print(f"| cv2.solvePnP ITERATIVE with D | {np.median(theirs):.2g} | {theirs.max():.2g} |")
    print(f"\nraw corners given as pinhole: warned on {raw_warned} of {images} images "
          f"(pose {np.median(raw_pinhole_errors):.2f}° off in the median)")
    print(f"undistorted corners given as pinhole: warned on {undistorted_warned} of {images} images")


if __name__ == "__main__":
    main()
