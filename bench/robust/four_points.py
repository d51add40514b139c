#!/usr/bin/python3
"""Four points: a square marker's corners and general four-point scenes, 1 px of noise.

Square: a 0.2 m square 1-3 m away, tilted up to 60 deg; veltrane.estimate_pose beside
cv2.solvePnP with SOLVEPNP_IPPE_SQUARE (median rotation error). General: four points of a
2 m cube about 5 m away; veltrane.estimate_pose beside cv2.solvePnP with SOLVEPNP_SQPNP and
SOLVEPNP_P3P (which takes exactly four); failures are no answer or a rotation more than
5 deg off. Seeded; figures go to docs/robust.md.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/robust/four_points.py [SCENES]
"""
import sys

import cv2
import numpy as np

import veltrane

K = np.array([[800.0, 0, 400], [0, 800, 400], [0, 0, 1]])
CAMERA = (800.0, 800.0, 400.0, 400.0)


def rotation(rng, largest):
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    return cv2.Rodrigues(axis * rng.uniform(0, largest))[0]


def degrees(a, b):
    return float(np.degrees(np.linalg.norm(cv2.Rodrigues(a @ b.T)[0])))


def project(points, r, t, rng):
    x = points @ r.T + t
    pixels = x[:, :2] / x[:, 2:] * 800 + 400
    return pixels + rng.normal(scale=1.0, size=pixels.shape), x


def ours(points, pixels):
    try:
        return veltrane.estimate_pose(points, pixels=pixels, camera=CAMERA).R
    except veltrane.SolveError:
        return None


def theirs(points, pixels, flags):
    try:
        ok, rvec, _ = cv2.solvePnP(points, pixels, K, None, flags=flags)
    except cv2.error:
        return None
    return cv2.Rodrigues(rvec)[0] if ok else None


def summary(name, errors):
    errors = np.array([np.inf if e is None else e for e in errors])
    fine = errors[np.isfinite(errors)]
    print(f"| {name} | {np.median(fine):.3f} | {np.percentile(errors, 90):.3f} | {np.mean(~(errors <= 5)) * 100:.1f} % |")


def main():
    scenes = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    rng = np.random.default_rng(4)
    half = 0.1
    square = np.array([[-half, half, 0], [half, half, 0], [half, -half, 0], [-half, -half, 0]])
    results = {"veltrane (square)": [], "IPPE_SQUARE": []}
    for _ in range(scenes):
        r = rotation(rng, np.radians(60))
        t = np.array([rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), rng.uniform(1, 3)])
        pixels, _ = project(square, r, t, rng)
        for name, found in (("veltrane (square)", ours(square, pixels)),
                            ("IPPE_SQUARE", theirs(square, pixels, cv2.SOLVEPNP_IPPE_SQUARE))):
            results[name].append(None if found is None else degrees(found, r))
    general = {"veltrane (general)": [], "SQPNP": [], "P3P": []}
    for _ in range(scenes):
        r = rotation(rng, np.pi)
        t = np.array([rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 5.0])
        points = rng.uniform(-1, 1, size=(4, 3))
        pixels, x = project(points, r, t, rng)
        for name, found in (("veltrane (general)", ours(points, pixels)),
                            ("SQPNP", theirs(points, pixels, cv2.SOLVEPNP_SQPNP)),
                            ("P3P", theirs(points, pixels, cv2.SOLVEPNP_P3P))):
            general[name].append(None if found is None else degrees(found, r))
    print(f"{scenes} scenes each, 1 px noise; rotation error in degrees\n")
    print("| method | median | p90 | failures (none, or > 5°) |")
    print("|---|---:|---:|---:|")
    for name, errors in list(results.items()) + list(general.items()):
        summary(name, errors)


if __name__ == "__main__":
    main()
