# Types of the package veltrane. Arrays are float64 on the way out; on the way in any
# array-like of the shapes below, float32, float64 or integer. Numeric options take Python
# and numpy numbers, never bools.
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import colmap as colmap

__version__: str

Array = npt.NDArray[np.float64]
# (fx, fy, cx, cy) or a 3 x 3 camera matrix without skew, or a Camera model.
CameraLike = Union[npt.ArrayLike, "Camera"]

class Camera:
    def __init__(self, model: str, params: npt.ArrayLike) -> None: ...
    @staticmethod
    def from_opencv(K: npt.ArrayLike, D: Optional[npt.ArrayLike] = ..., fisheye: bool = ...) -> "Camera": ...
    @staticmethod
    def from_colmap(line: str) -> "Camera": ...
    @property
    def model(self) -> str: ...
    @property
    def params(self) -> Array: ...
    @property
    def parameter_names(self) -> List[str]: ...
    def project(self, points: npt.ArrayLike) -> Array: ...  # (n, 3) camera frame -> (n, 2)
    def unproject(self, pixels: npt.ArrayLike) -> Array: ...  # (n, 2) -> (n, 3) unit rays

class Rig:
    # cameras: each (fx, fy, cx, cy), a 3 x 3 K or a Camera; cam_from_rig: each an (R, t)
    # pair or a 3 x 4 matrix [R | t], x_cam = R x_rig + t.
    def __init__(self, cameras: List[CameraLike], cam_from_rig: List[Union[Tuple[npt.ArrayLike, npt.ArrayLike], npt.ArrayLike]]) -> None: ...
    def __len__(self) -> int: ...
    @property
    def cameras(self) -> List[Camera]: ...
    @property
    def cam_from_rig(self) -> List[Tuple[Array, Array]]: ...

class Pose:
    @property
    def R(self) -> Array: ...  # (3, 3), object frame to camera frame
    @property
    def rvec(self) -> Array: ...  # (3,), R as a rotation vector (cv2.Rodrigues)
    @property
    def t(self) -> Array: ...  # (3,), x_camera = R @ X + t
    @property
    def centre(self) -> Array: ...  # (3,), -R.T @ t in the object frame
    @property
    def distances(self) -> Array: ...  # (n,)
    @property
    def residuals(self) -> Array: ...  # (n,), pixels or radians
    @property
    def rms(self) -> float: ...
    @property
    def residual_unit(self) -> str: ...  # "pixels" or "radians"
    @property
    def iterations(self) -> int: ...
    @property
    def covariance(self) -> Array: ...  # (6, 6), of (omega, tau)
    @property
    def distance_sigma(self) -> Array: ...  # (n,)
    @property
    def status(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def planar(self) -> bool: ...
    @property
    def alternative(self) -> Optional["Pose"]: ...
    @property
    def linear_distances(self) -> Optional[Array]: ...  # (n,), NaN beyond the linear stage's few points (all when it did not run)
    @property
    def inliers(self) -> Optional[npt.NDArray[np.bool_]]: ...  # None for least squares
    @property
    def warnings(self) -> List[str]: ...
    @property
    def suspected_outliers(self) -> npt.NDArray[np.int64]: ...  # (k,) indices
    @property
    def alternatives(self) -> List["Pose"]: ...  # three points: the other poses, best first
    @property
    def camera(self) -> Optional[Camera]: ...  # the fitted camera (image_size=, refine=)
    @property
    def focal(self) -> Optional[float]: ...  # pixels
    @property
    def focal_sigma(self) -> Optional[float]: ...
    @property
    def intrinsics_covariance(self) -> Optional[Array]: ...  # (k, k), of intrinsics_names
    @property
    def intrinsics_names(self) -> List[str]: ...  # of "f", "cx", "cy", "k1"
    def __eq__(self, other: object) -> bool: ...

class RobustPose(Pose):
    @property
    def inliers(self) -> npt.NDArray[np.bool_]: ...  # (n,)
    @property
    def inlier_count(self) -> int: ...
    @property
    def samples(self) -> int: ...
    @property
    def stop(self) -> str: ...  # "confident", "iteration limit" or "no hypothesis"

class SolveError(RuntimeError):
    status: str
    pose: Optional[Pose]
    def __init__(self, message: str, status: str, pose: Optional[Pose] = ...) -> None: ...

class LibraryError(RuntimeError): ...

STATUSES: Tuple[str, ...]  # the names of estimate_pose_arrays's status codes

def find_distances(
    object_points: npt.ArrayLike, image_rays: npt.ArrayLike, *, threads: Optional[int] = ...
) -> Array: ...
def estimate_pose(
    object_points: npt.ArrayLike,
    image_points: Optional[npt.ArrayLike] = ...,
    camera: Optional[CameraLike] = ...,
    *,
    image_rays: Optional[npt.ArrayLike] = ...,
    pixels: Optional[npt.ArrayLike] = ...,
    max_rms: Optional[float] = ...,
    ransac: Union[None, bool, float] = ...,
    dist: Optional[npt.ArrayLike] = ...,
    fisheye: bool = ...,
    image_size: Optional[Tuple[float, float]] = ...,
    refine: Optional[Sequence[str]] = ...,
    initial_pose: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    gravity: Optional[Tuple[npt.ArrayLike, float]] = ...,
    gravity_object: Optional[npt.ArrayLike] = ...,
    position_prior: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    fix: Optional[Sequence[str]] = ...,
    point_sigma: Optional[npt.ArrayLike] = ...,
) -> Pose: ...
def estimate_poses(
    frames: Iterable[Tuple[npt.ArrayLike, npt.ArrayLike]],
    *,
    camera: Optional[CameraLike] = ...,
    threads: Optional[int] = ...,
    max_rms: Optional[float] = ...,
    ransac: Union[None, bool, float] = ...,
    dist: Optional[npt.ArrayLike] = ...,
    initial_pose: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    gravity: Optional[Tuple[npt.ArrayLike, float]] = ...,
    gravity_object: Optional[npt.ArrayLike] = ...,
    position_prior: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    fix: Optional[Sequence[str]] = ...,
) -> List[Union[Pose, SolveError]]: ...
def track_poses(
    frames: Iterable[Tuple[npt.ArrayLike, npt.ArrayLike]],
    *,
    camera: Optional[CameraLike] = ...,
    max_rms: Optional[float] = ...,
    ransac: Union[None, bool, float] = ...,
    dist: Optional[npt.ArrayLike] = ...,
    initial_pose: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    gravity: Optional[Tuple[npt.ArrayLike, float]] = ...,
    gravity_object: Optional[npt.ArrayLike] = ...,
    position_prior: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
) -> List[Union[Pose, SolveError]]: ...
def estimate_pose_arrays(
    object_points: npt.ArrayLike,
    image_rays: Optional[npt.ArrayLike] = ...,
    *,
    pixels: Optional[npt.ArrayLike] = ...,
    camera: Optional[CameraLike] = ...,
    offsets: Optional[npt.ArrayLike] = ...,
    threads: Optional[int] = ...,
    max_rms: Optional[float] = ...,
    residuals: bool = ...,
    covariances: bool = ...,
    dist: Optional[npt.ArrayLike] = ...,
    ransac: Union[None, bool, float] = ...,
    warnings: bool = ...,
    initial_pose: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    gravity: Optional[Tuple[npt.ArrayLike, float]] = ...,
    gravity_object: Optional[npt.ArrayLike] = ...,
    position_prior: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    fix: Optional[Sequence[str]] = ...,
) -> Dict[str, Any]: ...  # arrays; with warnings=True also "warnings": List[List[str]]
def estimate_rig_pose(
    object_points: npt.ArrayLike,
    image_points: npt.ArrayLike,
    camera_index: npt.ArrayLike,
    rig: Rig,
    ransac: Union[None, bool, float] = ...,
    max_rms: Optional[float] = ...,
) -> Pose: ...
