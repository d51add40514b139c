"""COLMAP reconstructions: models read into numpy arrays, and photographs localised in them.

    model = veltrane.colmap.read_model("sparse/0")          # .bin or .txt, as COLMAP writes
    found = veltrane.colmap.localize("sparse/0", "database.db", "query.jpg")
    found.pose.R, found.pose.t, found.pose.inlier_count, found.status

Poses are COLMAP's cam_from_world (x_camera = R X + t; qvec is qw, qx, qy, qz). Pixels are
the library's, OpenCV's convention: the centre of the top-left pixel at (0, 0). COLMAP puts
it at (0.5, 0.5), so keypoints and principal points read from its files are 0.5 less than
the numbers in them.
"""

import functools
import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Union

import numpy as np

from ._veltrane import _colmap

DATABASE_SUPPORTED = _colmap.DATABASE_SUPPORTED


def _rotation(qvec):
    w, x, y, z = np.asarray(qvec, float) / np.linalg.norm(qvec)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


@dataclass
class ModelCamera:
    id: int
    model: str          # COLMAP's name, e.g. "PINHOLE"
    width: int
    height: int
    params: np.ndarray  # in COLMAP's order, principal point in the library's pixels
    camera: object      # the same as a veltrane.Camera


@dataclass
class Image:
    id: int
    camera_id: int
    name: str
    qvec: np.ndarray         # cam_from_world rotation, qw qx qy qz
    tvec: np.ndarray         # cam_from_world translation
    keypoints: np.ndarray    # (n, 2) library pixels
    point3D_ids: np.ndarray  # (n,) int64, -1 where a keypoint has no 3D point

    @property
    def R(self) -> np.ndarray:
        """The rotation matrix of qvec (world to camera)."""
        return _rotation(self.qvec)

    @property
    def centre(self) -> np.ndarray:
        """The camera centre in the world frame, -R^T t."""
        return -self.R.T @ self.tvec


@dataclass
class Points:
    ids: np.ndarray                     # (m,) uint64
    xyz: np.ndarray                     # (m, 3)
    rgb: np.ndarray                     # (m, 3) uint8
    errors: np.ndarray                  # (m,) mean reprojection error, pixels
    track_offsets: np.ndarray           # (m + 1,): point k's track is [offsets[k], offsets[k + 1])
    track_image_ids: np.ndarray         # image ids of the track elements
    track_keypoint_indices: np.ndarray  # keypoint indices in those images

    def track(self, k: int) -> np.ndarray:
        """The track of the k-th point: rows (image id, keypoint index)."""
        a, b = self.track_offsets[k], self.track_offsets[k + 1]
        return np.stack([self.track_image_ids[a:b], self.track_keypoint_indices[a:b]], axis=1)


@dataclass
class Model:
    cameras: Dict[int, ModelCamera] = field(default_factory=dict)
    images: Dict[int, Image] = field(default_factory=dict)
    points: Optional[Points] = None

    def image(self, name: str) -> Image:
        """The registered image of this name (KeyError if there is none)."""
        for image in self.images.values():
            if image.name == name:
                return image
        raise KeyError(name)


def read_model(path: str, format: str = "auto") -> Model:
    """The sparse model in the directory: cameras, images, points3D as .bin or .txt
    ('auto' takes .bin when cameras.bin is there). Raises ValueError naming the file and
    the fault (a malformed record, a count the file cannot hold, a camera model the
    library lacks)."""
    raw = _colmap.read_model(str(path), format)
    model = Model()
    for c in raw["cameras"]:
        model.cameras[c["id"]] = ModelCamera(**c)
    for i in raw["images"]:
        model.images[i["id"]] = Image(**i)
    model.points = Points(**raw["points"])
    return model


@dataclass
class Localization:
    name: str
    pose: object              # a veltrane.RobustPose (status, R, t, inliers, ...)
    matches: int              # matches that passed the ratio test
    pixels: np.ndarray        # (k, 2) the matched keypoints, library pixels
    points: np.ndarray        # (k, 3) their 3D points
    point3D_ids: np.ndarray   # (k,)
    matching_seconds: float
    pose_seconds: float
    rotation_difference_degrees: Optional[float] = None  # relocalize_registered only
    position_difference: Optional[float] = None

    @property
    def status(self) -> str:
        return self.pose.status


class Localizer:
    """A model and its database.db, with the descriptors of the model's points indexed
    once, for localising many photographs. Matching: exact nearest neighbours over the
    SIFT descriptors (each point's track medoid, or every track descriptor), Lowe's ratio
    test; pose: the robust pose through the photograph's camera; fewer than min_inliers
    inliers is "inconsistent" (a photograph of another scene).

    A Localizer pickles as its paths (made absolute) and options, never its arrays: each
    process that unpickles one builds it once and keeps it (the last few are kept), so a
    Localizer sent to Dask's workers with every task is built once per worker."""

    def __init__(self, model: str, database: str, *, ratio: float = 0.8, threshold: float = 4.0,
                 min_inliers: int = 15, every_track_descriptor: bool = False, seed: int = 0):
        self._paths = (os.path.abspath(model), os.path.abspath(database))
        self._options = dict(ratio=ratio, threshold=threshold, min_inliers=min_inliers,
                             every_track_descriptor=every_track_descriptor, seed=seed)
        self._localizer = _colmap.Localizer(str(model), str(database), ratio, threshold, min_inliers,
                                            every_track_descriptor, seed)

    def __reduce__(self):
        return _localizer_of_this_process, (*self._paths, tuple(sorted(self._options.items())))

    @property
    def point_count(self) -> int:
        return self._localizer.point_count

    def localize(self, images: Union[str, Sequence[str]], *, threads: Optional[int] = None):
        """The Localization of a photograph by its name in the database, or a list of them
        for a list of names (on `threads` threads, every core by default; each result is
        the single one's bit for bit). Raises ValueError for a name not in the database."""
        single = isinstance(images, str)
        names = [images] if single else list(images)
        results = [Localization(**r) for r in self._localizer.localize(names, 0 if threads is None else threads)]
        return results[0] if single else results


@functools.lru_cache(maxsize=4)
def _localizer_of_this_process(model: str, database: str, options: tuple) -> Localizer:
    return Localizer(model, database, **dict(options))


def localize(model: str, database: str, images: Union[str, Sequence[str]], *, threads: Optional[int] = None,
             **options):
    """Localizer(model, database, **options).localize(images, threads=threads)."""
    return Localizer(model, database, **options).localize(images, threads=threads)


def relocalize_registered(model: str, name: str, *, threshold: float = 4.0, seed: int = 0) -> Localization:
    """A registered image's pose re-estimated from its own keypoints' 3D points, with its
    difference from the model's pose (a check of the model)."""
    return Localization(**_colmap.relocalize_registered(str(model), name, threshold, seed))


__all__ = ["DATABASE_SUPPORTED", "Image", "Localization", "Localizer", "Model", "ModelCamera", "Points",
           "localize", "read_model", "relocalize_registered"]
