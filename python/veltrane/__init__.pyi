# Types of the package veltrane. Arrays are float64 on the way out; on the way in any
# array-like of the shapes below, float32, float64 or integer.
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Array = npt.NDArray[np.float64]
# (fx, fy, cx, cy) or a 3 x 3 camera matrix without skew.
Camera = npt.ArrayLike

class Pose:
    @property
    def R(self) -> Array: ...  # (3, 3), object frame to camera frame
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
    def linear_distances(self) -> Optional[Array]: ...  # (n,)
    def __eq__(self, other: object) -> bool: ...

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
    image_rays: Optional[npt.ArrayLike] = ...,
    *,
    pixels: Optional[npt.ArrayLike] = ...,
    camera: Optional[Camera] = ...,
    max_rms: Optional[float] = ...,
) -> Pose: ...
def estimate_poses(
    frames: Iterable[Tuple[npt.ArrayLike, npt.ArrayLike]],
    *,
    camera: Optional[Camera] = ...,
    threads: Optional[int] = ...,
    max_rms: Optional[float] = ...,
) -> List[Union[Pose, SolveError]]: ...
def estimate_pose_arrays(
    object_points: npt.ArrayLike,
    image_rays: Optional[npt.ArrayLike] = ...,
    *,
    pixels: Optional[npt.ArrayLike] = ...,
    camera: Optional[Camera] = ...,
    offsets: Optional[npt.ArrayLike] = ...,
    threads: Optional[int] = ...,
    max_rms: Optional[float] = ...,
    residuals: bool = ...,
    covariances: bool = ...,
) -> Dict[str, npt.NDArray[Any]]: ...
