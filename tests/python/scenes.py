"""Seeded synthetic scenes with their truth: object points seen by a pinhole camera."""

import numpy as np

FOCAL = 800.0
CAMERA = (FOCAL, FOCAL, 320.0, 240.0)


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def make_scene(rng, n=10, noise_px=0.0, planar=False):
    """An object of size 2 about 5 units in front of the camera (all points in front).

    Returns a dict with object_points (n, 3), R, t, camera-frame points, image_rays
    (the camera-frame points themselves), pixels (n, 2) with noise_px of Gaussian noise
    and the true distances.
    """
    points = rng.uniform(-1.0, 1.0, size=(n, 3))
    if planar:
        points[:, 2] = 0.0
    rotation = random_rotation(rng)
    translation = np.array([rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 5.0])
    camera_points = points @ rotation.T + translation
    fx, fy, cx, cy = CAMERA
    pixels = np.column_stack((fx * camera_points[:, 0] / camera_points[:, 2] + cx,
                              fy * camera_points[:, 1] / camera_points[:, 2] + cy))
    pixels += rng.normal(scale=noise_px, size=pixels.shape) if noise_px else 0.0
    return {
        "object_points": points,
        "R": rotation,
        "t": translation,
        "image_rays": camera_points.copy(),
        "pixels": pixels,
        "distances": np.linalg.norm(camera_points, axis=1),
    }


def rotation_angle(a, b):
    """The angle in radians of the rotation a @ b.T."""
    cosine = (np.trace(a @ b.T) - 1.0) / 2.0
    return float(np.arccos(np.clip(cosine, -1.0, 1.0)))
