"""Camera distances and pose from known object points and their image rays or pixels.

Arrays in, arrays out: object points of shape (n, 3) in the object's frame, image rays of
shape (n, 3) in the camera frame (any non-zero length), pixels of shape (n, 2); also
(n, 1, 3) and (n, 1, 2) as OpenCV passes them; float32, float64 or integer values.
Pixels are undistorted with a pinhole camera, or raw with a Camera model or OpenCV's
distortion coefficients (dist=).
"""

from ._errors import LibraryError, SolveError
from ._veltrane import Camera, Pose, __version__, estimate_pose, estimate_poses, find_distances

__all__ = ["Camera", "LibraryError", "Pose", "SolveError", "estimate_pose", "estimate_poses", "find_distances"]
