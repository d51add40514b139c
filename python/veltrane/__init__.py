"""Camera distances and pose from known object points and their image rays or pixels.

Arrays in, arrays out: object points of shape (n, 3) in the object's frame, image rays of
shape (n, 3) in the camera frame (any non-zero length), pixels of shape (n, 2); also
(n, 1, 3) and (n, 1, 2) as OpenCV passes them; float32, float64 or integer values.
"""

from ._errors import LibraryError, SolveError
from ._veltrane import (
    STATUSES,
    Pose,
    __version__,
    estimate_pose,
    estimate_pose_arrays,
    estimate_poses,
    find_distances,
)

__all__ = [
    "LibraryError",
    "Pose",
    "STATUSES",
    "SolveError",
    "estimate_pose",
    "estimate_pose_arrays",
    "estimate_poses",
    "find_distances",
]
