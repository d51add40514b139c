"""veltrane.colmap: COLMAP models read into arrays (the text and binary forms alike, pixels
moved half a pixel), refusals named, and photographs localised in the stored castel model
as COLMAP registered them (tests/data/colmap)."""

import pathlib
import shutil

import numpy as np
import pytest

import veltrane

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "colmap"
CASTEL = DATA / "castel"
MODEL = CASTEL / "model"
DATABASE = CASTEL / "database.db"

needs_database = pytest.mark.skipif(not veltrane.colmap.DATABASE_SUPPORTED, reason="built without SQLite")


def test_text_and_binary_forms_read_the_same():
    text = veltrane.colmap.read_model(DATA / "tiny" / "txt", format="txt")
    binary = veltrane.colmap.read_model(DATA / "tiny" / "bin")
    assert sorted(text.cameras) == sorted(binary.cameras) == [1, 2, 3]
    for k, camera in text.cameras.items():
        assert camera.model == binary.cameras[k].model
        np.testing.assert_array_equal(camera.params, binary.cameras[k].params)
    assert sorted(text.images) == sorted(binary.images)
    for k, image in text.images.items():
        other = binary.images[k]
        assert image.name == other.name
        for attribute in ("qvec", "tvec", "keypoints", "point3D_ids"):
            np.testing.assert_array_equal(getattr(image, attribute), getattr(other, attribute))
    order_text, order_binary = np.argsort(text.points.ids), np.argsort(binary.points.ids)
    for attribute in ("ids", "xyz", "rgb", "errors"):
        np.testing.assert_array_equal(getattr(text.points, attribute)[order_text],
                                      getattr(binary.points, attribute)[order_binary])
    for a, b in zip(order_text, order_binary):
        np.testing.assert_array_equal(text.points.track(a), binary.points.track(b))


def test_keypoints_and_principal_points_are_half_a_pixel_less_than_colmaps():
    model = veltrane.colmap.read_model(DATA / "tiny" / "txt")
    camera = model.cameras[1]
    assert camera.model == "PINHOLE" and (camera.width, camera.height) == (640, 480)
    np.testing.assert_array_equal(camera.params, [615.16748046880002, 615.1675415039,
                                                  312.68899536129999 - 0.5, 243.93737792970001 - 0.5])
    assert isinstance(camera.camera, veltrane.Camera)
    image = model.image("image_0000.pgm")
    assert tuple(image.keypoints[0]) == (117.96982574462891 - 0.5, 2.4861741065979004 - 0.5)
    assert image.point3D_ids.dtype == np.int64 and image.point3D_ids[0] == 2446
    assert model.image("without_keypoints.pgm").keypoints.shape == (0, 2)


def test_real_model_points_project_onto_their_tracks():
    model = veltrane.colmap.read_model(MODEL)
    camera = model.cameras[1].camera
    points = model.points
    assert points.xyz.shape == (2467, 3)
    for k in range(0, len(points.ids), 97):
        for image_id, keypoint in points.track(k):
            image = model.images[int(image_id)]
            pixel = camera.project((image.R @ points.xyz[k] + image.tvec)[None, :])[0]
            assert np.linalg.norm(pixel - image.keypoints[keypoint]) < 4.0


def test_malformed_models_are_refused_by_reason(tmp_path):
    shutil.copytree(DATA / "tiny" / "txt", tmp_path / "model")
    cameras = tmp_path / "model" / "cameras.txt"
    cameras.write_text(cameras.read_text().replace("SIMPLE_RADIAL 1024", "FOV 1024"))
    with pytest.raises(ValueError, match="the camera model FOV is not one the library has"):
        veltrane.colmap.read_model(tmp_path / "model")
    with pytest.raises(ValueError, match="neither cameras.bin nor cameras.txt"):
        veltrane.colmap.read_model(tmp_path)
    with pytest.raises(ValueError, match="format: expected 'auto', 'txt' or 'bin'"):
        veltrane.colmap.read_model(tmp_path / "model", format="json")


def reference_poses():
    poses = {}
    for line in (CASTEL / "reference_poses.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            name, *values = line.split()
            poses[name] = np.array(values, float)
    return poses


def rotation_degrees(R, reference):
    cosine = np.clip((np.trace(R @ reference.T) - 1) / 2, -1, 1)
    return np.degrees(np.arccos(cosine))


@needs_database
def test_photographs_are_posed_as_colmap_registered_them_and_others_not():
    localizer = veltrane.colmap.Localizer(MODEL, DATABASE)
    assert localizer.point_count == 2467
    names = ["image_0001.pgm", "image_0015.pgm", "image_0029.pgm", "klimt.png", "cube_0000.pgm"]
    results = localizer.localize(names, threads=2)
    references = reference_poses()
    for result in results[:3]:
        assert result.status == "solved", result.name
        reference = references[result.name]
        R_reference = veltrane.colmap._rotation(reference[:4])
        # Two robust fits to matches of the same features (see the C++ test's reasons).
        assert rotation_degrees(result.pose.R, R_reference) < 0.1
        centre = -result.pose.R.T @ result.pose.t
        assert np.linalg.norm(centre + R_reference.T @ reference[4:]) < 0.1
        assert result.pixels.shape == (result.matches, 2) and result.points.shape == (result.matches, 3)
        assert result.pose.inlier_count > 0.8 * result.matches
    assert [r.status for r in results[3:]] == ["inconsistent", "inconsistent"]
    single = localizer.localize("image_0015.pgm")
    assert single.pose == results[1].pose
    np.testing.assert_array_equal(single.point3D_ids, results[1].point3D_ids)
    with pytest.raises(ValueError, match="no image named 'nowhere.png'"):
        localizer.localize("nowhere.png")


@needs_database
def test_localize_in_one_call_and_options_checked():
    result = veltrane.colmap.localize(MODEL, DATABASE, "image_0029.pgm", ratio=0.7, min_inliers=30)
    assert result.status == "solved"
    with pytest.raises(ValueError, match="ratio"):
        veltrane.colmap.Localizer(MODEL, DATABASE, ratio=1.5)
    with pytest.raises(ValueError, match="not a COLMAP database"):
        veltrane.colmap.Localizer(MODEL, CASTEL / "queries.txt")


def test_registered_image_is_re_estimated_near_its_own_pose():
    result = veltrane.colmap.relocalize_registered(MODEL, "image_0014.pgm")
    assert result.status == "solved"
    assert result.rotation_difference_degrees < 1e-3 and result.position_difference < 1e-3
    with pytest.raises(ValueError, match="no registered image named 'image_0001.pgm'"):
        veltrane.colmap.relocalize_registered(MODEL, "image_0001.pgm")
