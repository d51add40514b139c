"""Camera distances and pose from known object points and their image rays or pixels.

Arrays in, arrays out: object points of shape (n, 3) in the object's frame, image rays of
shape (n, 3) in the camera frame (any non-zero length), pixels of shape (n, 2); also
(n, 1, 3) and (n, 1, 2) as OpenCV passes them; float32, float64 or integer values.
Pixels are undistorted with a pinhole camera, or raw with a Camera model or OpenCV's
distortion coefficients (dist=).
"""

import sys as _sys

from ._interpreter import INTERPRETER as _INTERPRETER, VERSION as _VERSION


def _wrong_interpreter(missing):
    here = f"{_sys.executable} (Python {_sys.version_info[0]}.{_sys.version_info[1]})"
    if _sys.executable == _INTERPRETER:
        return ImportError(f"veltrane needs {missing}, which {here} cannot import "
                           f"(on Debian: apt-get install python3-numpy)")
    return ImportError(
        f"veltrane was built for {_INTERPRETER} (Python {_VERSION}), not for {here}, which cannot "
        f"import {missing}: run it with {_INTERPRETER}, or build veltrane with "
        f"-DPython_EXECUTABLE={_sys.executable} once that interpreter has numpy")


try:
    import numpy as _numpy  # noqa: F401  (the extension needs it at its first call)
except ImportError:
    raise _wrong_interpreter("numpy") from None
try:
    from ._veltrane import (
        STATUSES,
        Camera,
        Pose,
        RobustPose,
        Rig,
        __version__,
        estimate_pose,
        estimate_pose_arrays,
        estimate_poses,
        estimate_rig_pose,
        find_distances,
        track_poses,
    )
except ImportError as error:
    if getattr(error, "name", None) != "veltrane._veltrane":
        raise
    raise _wrong_interpreter("the compiled veltrane._veltrane") from None

from ._errors import LibraryError, SolveError
from . import colmap

__all__ = [
    "Camera",
    "LibraryError",
    "Pose",
    "RobustPose",
    "Rig",
    "STATUSES",
    "SolveError",
    "estimate_pose",
    "estimate_pose_arrays",
    "estimate_poses",
    "estimate_rig_pose",
    "find_distances",
    "track_poses",
]
