"""Which arrays the module takes, and the ValueError for those it refuses."""

import re

import numpy as np
import pytest

import scenes
import veltrane


@pytest.fixture
def scene():
    return scenes.make_scene(np.random.default_rng(11), n=7)


def outcome(call):
    """A Pose, or the status and message of the SolveError, for comparing two calls."""
    try:
        return call()
    except veltrane.SolveError as error:
        return (error.status, str(error))


def strided(points):
    """The same values in every other column of a wider array: not contiguous."""
    wide = np.zeros((points.shape[0], 2 * points.shape[1]))
    wide[:, ::2] = points
    return wide[:, ::2]


# Each form of the points and the float64 values it stands for.
ACCEPTED_POINTS = {
    "float64": (lambda p: p, lambda p: p),
    "float32": (lambda p: p.astype(np.float32), lambda p: p.astype(np.float32).astype(np.float64)),
    "big-endian": (lambda p: p.astype(">f8"), lambda p: p),
    "int32": (lambda p: np.round(p * 100).astype(np.int32), lambda p: np.round(p * 100)),
    "uint8": (lambda p: np.round(p * 10 + 20).astype(np.uint8), lambda p: np.round(p * 10 + 20)),
    "nested lists": (lambda p: p.tolist(), lambda p: p),
    "tuples": (lambda p: tuple(map(tuple, p.tolist())), lambda p: p),
    "Fortran order": (np.asfortranarray, lambda p: p),
    "strided": (strided, lambda p: p),
    "reversed rows": (lambda p: p[::-1].copy()[::-1], lambda p: p),
    "(n, 1, 3)": (lambda p: p.reshape(-1, 1, 3), lambda p: p),
    "(n, 1, 3) float32": (lambda p: p.reshape(-1, 1, 3).astype(np.float32),
                          lambda p: p.astype(np.float32).astype(np.float64)),
    "(1, n, 3)": (lambda p: p.reshape(1, -1, 3), lambda p: p),
}


@pytest.mark.parametrize("form", ACCEPTED_POINTS, ids=list(ACCEPTED_POINTS))
def test_accepted_points_give_the_float64_result(scene, form):
    given, meant = ACCEPTED_POINTS[form]
    points, rays = scene["object_points"], scene["image_rays"]
    expected = veltrane.find_distances(meant(points), meant(rays))
    found = veltrane.find_distances(given(points), given(rays))
    assert found.dtype == np.float64 and found.shape == (7,)
    assert found.tobytes() == expected.tobytes()


@pytest.mark.parametrize("form", ["(n, 2)", "(n, 1, 2)", "(1, n, 2)", "float32", "Fortran order", "strided", "lists"])
def test_accepted_pixels_give_the_float64_result(scene, form):
    pixels = scene["pixels"]
    given = {
        "(n, 2)": pixels,
        "(n, 1, 2)": pixels.reshape(-1, 1, 2),
        "(1, n, 2)": pixels.reshape(1, -1, 2),  # a marker's corners as cv2.aruco.detectMarkers gives them
        "float32": pixels.astype(np.float32),
        "Fortran order": np.asfortranarray(pixels),
        "strided": strided(pixels),
        "lists": pixels.tolist(),
    }[form]
    meant = pixels.astype(np.float32).astype(np.float64) if form == "float32" else pixels
    solve = lambda p: outcome(lambda: veltrane.estimate_pose(scene["object_points"], pixels=p, camera=scenes.CAMERA))
    assert solve(given) == solve(meant)


REFUSED_POINTS = {
    "(n, 2)": (np.zeros((5, 2)), "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape (5, 2)"),
    "(n, 4)": (np.zeros((5, 4)), "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape (5, 4)"),
    "(n, 3, 1)": (np.zeros((5, 3, 1)), "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape (5, 3, 1)"),
    "(n, 2, 3)": (np.zeros((5, 2, 3)), "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape (5, 2, 3)"),
    "(3,)": (np.zeros(3), "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape (3,)"),
    "scalar": (5.0, "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape ()"),
    "transposed": (np.zeros((3, 5)), "expected shape (n, 3), (n, 1, 3) or (1, n, 3), got shape (3, 5)"),
    "complex": (np.zeros((5, 3), complex), "expected float32, float64 or integer values, got dtype complex128"),
    "bool": (np.zeros((5, 3), bool), "expected float32, float64 or integer values, got dtype bool"),
    "float16": (np.zeros((5, 3), np.float16), "expected float32, float64 or integer values, got dtype float16"),
    "long double": (np.zeros((5, 3), np.longdouble),
                    "expected float32, float64 or integer values, got dtype float128"),
    "strings": ([["1", "2", "3"]] * 5, "expected float32, float64 or integer values, got dtype <U1"),
    "None": (None, "expected float32, float64 or integer values, got dtype object"),
    "None inside": ([[1.0, 2.0, None]] * 5, "expected float32, float64 or integer values, got dtype object"),
    "ragged": ([[1.0, 2.0, 3.0], [1.0, 2.0]], "not an array of numbers ("),
}


@pytest.mark.parametrize("form", REFUSED_POINTS, ids=list(REFUSED_POINTS))
@pytest.mark.parametrize("argument", ["object_points", "image_rays"])
def test_refused_points_name_the_argument_and_what_it_got(scene, form, argument):
    bad, reason = REFUSED_POINTS[form]
    arguments = {"object_points": scene["object_points"][:5], "image_rays": scene["image_rays"][:5]}
    arguments[argument] = bad
    with pytest.raises(ValueError, match="^" + re.escape(f"{argument}: {reason}")):
        veltrane.find_distances(**arguments)
    if bad is None and argument == "image_rays":
        return  # estimate_pose takes image_rays=None for "pixels instead"
    with pytest.raises(ValueError, match="^" + re.escape(f"{argument}: {reason}")):
        veltrane.estimate_pose(**arguments)


@pytest.mark.parametrize("bad, reason", [
    (np.zeros((7, 3)), "expected shape (n, 2), (n, 1, 2) or (1, n, 2), got shape (7, 3)"),
    (np.zeros((7, 2, 1)), "expected shape (n, 2), (n, 1, 2) or (1, n, 2), got shape (7, 2, 1)"),
    (np.zeros((7, 2), complex), "expected float32, float64 or integer values, got dtype complex128"),
], ids=["(n, 3)", "(n, 2, 1)", "complex"])
def test_refused_pixels(scene, bad, reason):
    with pytest.raises(ValueError, match="^" + re.escape(f"pixels: {reason}")):
        veltrane.estimate_pose(scene["object_points"], pixels=bad, camera=scenes.CAMERA)


def test_pixels_without_a_camera_are_told_to_give_one(scene):
    with pytest.raises(ValueError, match=re.escape("; pixels (n, 2) need camera=(fx, fy, cx, cy) or camera=K")):
        veltrane.estimate_pose(scene["object_points"], scene["pixels"])


@pytest.mark.parametrize("camera, parameter", [
    ((-800, 800, 320, 240), "fx is -800"), ((800, -800, 320, 240), "fy is -800"), ((0.004, 0.004, 320, 240), "fx is 0.004"),
    ((5e9, 5e9, 320, 240), "fx is 5e+09")], ids=["negative fx", "negative fy", "metres", "huge"])
def test_cameras_no_camera_has_are_refused_by_the_library(scene, camera, parameter):
    reason = parameter + ": expected a focal length from 1 to 1e8 pixels"
    with pytest.raises(veltrane.SolveError, match="^" + re.escape("bad input: intrinsics: " + reason)):
        veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=camera)
    with pytest.raises(ValueError, match="^" + re.escape("Camera: PINHOLE parameter " + reason)):
        veltrane.Camera("PINHOLE", camera)
    with pytest.raises(ValueError, match=re.escape(reason)):
        veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=camera, dist=[0.1, 0, 0, 0])


def test_row_counts_must_match(scene):
    message = "object_points and image_rays: 7 and 6 rows, expected one row per object point"
    with pytest.raises(ValueError, match=re.escape(message)):
        veltrane.find_distances(scene["object_points"], scene["image_rays"][:6])
    with pytest.raises(ValueError, match=re.escape(message)):
        veltrane.estimate_pose(scene["object_points"], scene["image_rays"][:6])
    with pytest.raises(ValueError, match=re.escape("object_points and pixels: 7 and 6 rows")):
        veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"][:6], camera=scenes.CAMERA)


def test_a_camera_matrix_is_the_same_camera_as_its_four_numbers(scene):
    fx, fy, cx, cy = scenes.CAMERA
    matrix = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]
    solve = lambda camera: outcome(
        lambda: veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=camera))
    assert solve(matrix) == solve(scenes.CAMERA) == solve(np.array(scenes.CAMERA, np.float32).astype(float))


@pytest.mark.parametrize("camera, reason", [
    ([[800, 1, 320], [0, 800, 240], [0, 0, 1]], "expected a camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] without skew"),
    ([[800, 0, 320], [0, 800, 240], [0, 0, 2]], "expected a camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] without skew"),
    ((800, 800, 320), "expected (fx, fy, cx, cy) or a 3 x 3 camera matrix, got shape (3,)"),
    ("800", "expected float32, float64 or integer values, got dtype <U3"),
], ids=["skew", "scaled", "three numbers", "text"])
def test_refused_cameras(scene, camera, reason):
    with pytest.raises(ValueError, match="^" + re.escape(f"camera: {reason}")):
        veltrane.estimate_pose(scene["object_points"], pixels=scene["pixels"], camera=camera)


@pytest.mark.parametrize("arguments, reason", [
    ({"image_rays": "rays", "pixels": "pixels", "camera": scenes.CAMERA}, "estimate_pose: give either image_rays or pixels"),
    ({}, "estimate_pose: give either image_rays or pixels"),
    ({"pixels": "pixels"}, "pixels: a camera (fx, fy, cx, cy) is needed"),
    ({"image_rays": "rays", "camera": scenes.CAMERA}, "camera: only used with pixels"),
    ({"image_rays": "rays", "max_rms": 0.0}, "max_rms: expected a positive number, got 0.0"),
    ({"image_rays": "rays", "max_rms": float("nan")}, "max_rms: expected a positive number, got nan"),
    ({"image_rays": "rays", "max_rms": "1"}, "max_rms: expected a positive number, got '1'"),
], ids=["rays and pixels", "neither", "pixels without camera", "rays with camera", "zero max_rms", "nan max_rms",
        "text max_rms"])
def test_refused_argument_combinations(scene, arguments, reason):
    given = {key: scene["image_rays"] if value == "rays" else scene["pixels"] if value == "pixels" else value
             for key, value in arguments.items()}
    with pytest.raises(ValueError, match="^" + re.escape(reason)):
        veltrane.estimate_pose(scene["object_points"], **given)
