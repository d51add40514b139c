#!/usr/bin/python3
"""The rig pose of OpenCV's sample stereo pair on its chessboard photographs.

The pairs left01.jpg/right01.jpg ... (9 x 6 inner corners; Debian package opencv-doc) are
one fixed stereo pair. The corners are found as board_check.py finds them, each camera is
calibrated by cv2.calibrateCamera and the pair by cv2.stereoCalibrate with those
intrinsics fixed (R, T: the right camera's cam_from_rig when the left camera's frame is
the rig frame). For every pair, veltrane.estimate_rig_pose fits the board's pose to both
images' corners at once, and is compared, as the rotation angle in degrees, with the left
camera's calibrated extrinsics; beside it the left camera alone (estimate_pose) and the
right camera alone taken into the rig frame through (R, T). How far the calibration's own
right extrinsics, taken through (R, T), are from its left ones is the calibration's
inconsistency, the floor of any comparison.

Usage: /usr/bin/python3 bench/real_data/stereo_rig.py [--images DIR] [--write FILE]
  --write FILE  stores the corners and the calibration as JSON (what the Python test and
                the README example read), so that they need no images.
Needs python3-opencv, python3-numpy and veltrane on PYTHONPATH (build/python).
"""
import argparse
import json
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_check import board_points, find_corners, rotation_degrees  # noqa: E402

import veltrane  # noqa: E402

DEFAULT_IMAGES = "/usr/share/doc/opencv-doc/examples/data"


def calibrate(images):
    pairs = []
    for k in range(1, 15):
        left = os.path.join(images, "left%02d.jpg" % k)
        right = os.path.join(images, "right%02d.jpg" % k)
        if not (os.path.exists(left) and os.path.exists(right)):
            continue
        found = find_corners([left, right])
        if len(found) == 2:
            pairs.append(("%02d" % k, found[0][1], found[1][1], found[0][2]))
    grid = board_points().astype(np.float32)
    size = pairs[0][3]
    lefts = [p[1].astype(np.float32) for p in pairs]
    rights = [p[2].astype(np.float32) for p in pairs]
    _, kl, dl, rvecs, tvecs = cv2.calibrateCamera([grid] * len(pairs), lefts, size, None, None)
    _, kr, dr, rvecs_r, tvecs_r = cv2.calibrateCamera([grid] * len(pairs), rights, size, None, None)
    rms, _, _, _, _, r, t, _, _ = cv2.stereoCalibrate([grid] * len(pairs), lefts, rights, kl, dl, kr, dr, size,
                                                       flags=cv2.CALIB_FIX_INTRINSIC)
    return {
        "pattern": [9, 6],
        "pairs": [p[0] for p in pairs],
        "left_corners": [p[1].round(4).tolist() for p in pairs],
        "right_corners": [p[2].round(4).tolist() for p in pairs],
        "left": {"K": kl.tolist(), "D": dl.ravel().tolist()},
        "right": {"K": kr.tolist(), "D": dr.ravel().tolist()},
        "R": r.tolist(), "T": t.ravel().tolist(), "stereo_rms": rms,
        "left_extrinsics": [cv2.Rodrigues(v)[0].tolist() for v in rvecs],
        "right_extrinsics": [cv2.Rodrigues(v)[0].tolist() for v in rvecs_r],
        "left_translations": [v.ravel().tolist() for v in tvecs],
    }


def rig_of(data):
    cameras = [veltrane.Camera.from_opencv(np.array(data[s]["K"]), np.array(data[s]["D"])) for s in ("left", "right")]
    return veltrane.Rig(cameras, [(np.eye(3), np.zeros(3)), (np.array(data["R"]), np.array(data["T"]))])


def compare(data):
    rig = rig_of(data)
    grid = board_points()
    r = np.array(data["R"])
    rows = []
    for k, name in enumerate(data["pairs"]):
        left = np.array(data["left_corners"][k])
        right = np.array(data["right_corners"][k])
        reference = np.array(data["left_extrinsics"][k])
        pose = veltrane.estimate_rig_pose(np.vstack([grid, grid]), np.vstack([left, right]),
                                          np.repeat([0, 1], len(grid)), rig)
        alone = veltrane.estimate_pose(grid, left, rig.cameras[0])
        right_alone = veltrane.estimate_pose(grid, right, rig.cameras[1])
        rows.append({
            "pair": name,
            "rig": rotation_degrees(pose.R, reference),
            "left": rotation_degrees(alone.R, reference),
            "right": rotation_degrees(r.T @ right_alone.R, reference),
            "calibration": rotation_degrees(r.T @ np.array(data["right_extrinsics"][k]), reference),
            "rms": pose.rms,
        })
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", default=DEFAULT_IMAGES)
    parser.add_argument("--write")
    args = parser.parse_args()
    data = calibrate(args.images)
    if args.write:
        with open(args.write, "w") as f:
            json.dump(data, f, separators=(",", ":"))
    rows = compare(data)
    print("| pair | rig vs left extrinsics (°) | left alone (°) | right alone, through (R, T) (°) | "
          "calibration: right extrinsics through (R, T) (°) | rig RMS (px) |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %.4f | %.4f | %.4f | %.4f | %.3f |" % (row["pair"], row["rig"], row["left"], row["right"],
                                                           row["calibration"], row["rms"]))
    print("| **median** | %.4f | %.4f | %.4f | %.4f | %.3f |" % tuple(
        np.median([row[key] for row in rows]) for key in ("rig", "left", "right", "calibration", "rms")))
    print("stereo calibration RMS %.3f px, %d pairs" % (data["stereo_rms"], len(rows)))


if __name__ == "__main__":
    main()
