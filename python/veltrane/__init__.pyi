from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

ArrayLike = npt.ArrayLike

class SolveError(RuntimeError):
    status: str
    pose: Optional["Pose"]
    def __init__(self, message: str, status: str, pose: Optional["Pose"] = ...) -> None: ...

class LibraryError(RuntimeError): ...

def find_distances(object_points: ArrayLike, image_rays: ArrayLike) -> npt.NDArray[np.float64]: ...
