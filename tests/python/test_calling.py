"""How estimate_pose and its siblings are called: cv2.solvePnP's order, one-line
TypeErrors, numeric options of any numeric type but bool, rvec, MemoryError, and the
interpreter the module was built for."""

import os
import pathlib
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import scenes
import veltrane

SIGNATURE = ("estimate_pose(object_points, image_points=None, camera=None, *, image_rays=None, pixels=None, "
             "max_rms=None, ransac=None, dist=None, fisheye=False, image_size=None, refine=None, initial_pose=None, gravity=None, gravity_object=None, "
             "position_prior=None, fix=None, point_sigma=None)")


@pytest.fixture
def scene():
    return scenes.make_scene(np.random.default_rng(21), n=9, noise_px=0.5)


def test_positional_order_of_solvepnp_gives_the_keyword_results(scene):
    points, pixels, rays = scene["object_points"], scene["pixels"], scene["image_rays"]
    fx, fy, cx, cy = scenes.CAMERA
    matrix = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]])
    by_keywords = veltrane.estimate_pose(points, pixels=pixels, camera=scenes.CAMERA)
    # As OpenCV hands them over: (n, 1, 3) and (n, 1, 2) float32 would round, so float64 here.
    assert veltrane.estimate_pose(points.reshape(-1, 1, 3), pixels.reshape(-1, 1, 2), matrix) == by_keywords
    assert veltrane.estimate_pose(points, pixels, camera=scenes.CAMERA) == by_keywords
    assert veltrane.estimate_pose(points, rays) == veltrane.estimate_pose(points, image_rays=rays)
    assert veltrane.estimate_pose(points, pixels, scenes.CAMERA).residual_unit == "pixels"


@pytest.mark.parametrize("arguments, keywords, reason", [
    (("points", "pixels", scenes.CAMERA, 5.0), {}, "got 4 positional arguments, at most 3 are taken"),
    (("points", "pixels"), {"K": scenes.CAMERA}, "got an unexpected keyword argument 'K'"),
    (("points", "pixels"), {"image_points": "pixels"}, "got two values for 'image_points'"),
    ((), {"pixels": "pixels"}, "missing the argument 'object_points'"),
], ids=["four positional", "unknown keyword", "twice", "missing points"])
def test_a_call_that_fits_no_signature_is_a_one_line_type_error(scene, arguments, keywords, reason):
    big = {"points": np.tile(scene["object_points"], (200, 1)), "pixels": np.tile(scene["pixels"], (200, 1))}
    given = lambda v: big.get(v, v) if isinstance(v, str) else v
    with pytest.raises(TypeError) as raised:
        veltrane.estimate_pose(*map(given, arguments), **{k: given(v) for k, v in keywords.items()})
    assert str(raised.value) == f"{SIGNATURE}: {reason}"


def test_the_other_functions_name_their_signatures():
    with pytest.raises(TypeError, match=r"^find_distances\(object_points, image_rays, \*, threads=None\): missing the argument "
                                        r"'image_rays'$"):
        veltrane.find_distances(np.zeros((5, 3)))
    with pytest.raises(TypeError, match=r"^estimate_poses\(frames, \*, .*\): got 2 positional arguments"):
        veltrane.estimate_poses([], scenes.CAMERA)


# Each accepted value and the Python number it stands for.
NUMBERS = {"float": (2.5, 2.5), "int": (3, 3), "numpy float32": (np.float32(2.0), 2.0),
           "numpy float64": (np.float64(2.5), 2.5), "numpy int64": (np.int64(3), 3), "numpy uint8": (np.uint8(3), 3)}
NOT_NUMBERS = {"True": True, "numpy True": np.bool_(True), "text": "2", "zero": 0, "negative": -1.0,
               "nan": float("nan"), "inf": float("inf"), "list": [2.0]}


@pytest.mark.parametrize("form", NUMBERS, ids=list(NUMBERS))
def test_numeric_options_take_python_and_numpy_numbers(scene, form):
    given, meant = NUMBERS[form]
    solve = lambda limit: veltrane.estimate_pose(scene["object_points"], scene["pixels"], scenes.CAMERA, max_rms=limit)
    assert solve(given) == solve(float(meant))
    if isinstance(meant, int):
        frames = [(scene["object_points"], scene["pixels"])] * 4
        assert veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=given) == \
            veltrane.estimate_poses(frames, camera=scenes.CAMERA, threads=1)


@pytest.mark.parametrize("form", NOT_NUMBERS, ids=list(NOT_NUMBERS))
def test_numeric_options_refuse_bools_and_non_numbers(scene, form):
    value = NOT_NUMBERS[form]
    with pytest.raises(ValueError, match="^" + re.escape(f"max_rms: expected a positive number, got {value!r}")):
        veltrane.estimate_pose(scene["object_points"], scene["image_rays"], max_rms=value)
    with pytest.raises(ValueError, match="^" + re.escape(f"threads: expected a positive count, got {value!r}")):
        veltrane.estimate_poses([], threads=value)
    with pytest.raises(ValueError, match="^threads: expected a positive count, got 2.0$"):
        veltrane.estimate_poses([], threads=np.float32(2.0))


def rodrigues(rvec):
    """exp([rvec]x) by Rodrigues' formula, as a test-only reference."""
    theta = np.linalg.norm(rvec)
    k = rvec / theta
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(theta) * K + (1 - np.cos(theta)) * K @ K


@pytest.mark.parametrize("angle", [0.3, 2.0, np.pi - 1e-7], ids=["small", "large", "near pi"])
def test_rvec_is_the_rotation_vector_of_r(angle):
    rng = np.random.default_rng(int(angle * 100))
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    scene = scenes.make_scene(rng, n=8)
    rotation = rodrigues(angle * axis)
    camera_points = scene["image_rays"]
    pose = veltrane.estimate_pose((camera_points - scene["t"]) @ rotation, camera_points)
    np.testing.assert_allclose(pose.R, rotation, atol=1e-9)
    assert pose.rvec.shape == (3,) and np.linalg.norm(pose.rvec) <= np.pi
    np.testing.assert_allclose(rodrigues(pose.rvec), pose.R, atol=1e-9)
    cv2 = pytest.importorskip("cv2")
    opencv = cv2.Rodrigues(pose.R)[0].ravel()
    if angle < 3:  # at pi the vector and its negative are the same rotation
        np.testing.assert_allclose(pose.rvec, opencv, atol=1e-9)


def run_python(code):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, timeout=120)


def test_out_of_memory_inside_estimate_pose_is_memory_error():
    # The arrays are made, then the address space is capped a little above what they and
    # their copies use, so that the library's working arrays are what fails.
    result = run_python("""
        import resource, numpy as np, veltrane
        n = 4_000_000
        points = np.random.default_rng(1).uniform(-1, 1, (n, 3)) + [0, 0, 5]
        rays = points.copy()
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 300 * 2 ** 20, resource.RLIM_INFINITY))
        try:
            veltrane.estimate_pose(points, rays)
        except MemoryError as error:
            print("MemoryError:", error)
    """)
    assert result.stdout == "MemoryError: out of memory for 4000000 points\n", result.stderr


def test_import_without_numpy_names_the_interpreter_of_the_build():
    interpreter_file = pathlib.Path(veltrane.__file__).parents[1] / "INTERPRETER"
    if interpreter_file.is_file():  # the build tree
        assert interpreter_file.read_text() == sys.executable + "\n"
    result = run_python("""
        import sys
        sys.modules["numpy"] = None  # as under an interpreter without numpy
        import veltrane
    """)
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: veltrane needs numpy, which " + sys.executable), result.stderr
