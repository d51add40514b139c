/*
 * Exposes COLMAP models and localisation to Python in the submodule _colmap. Reading a model fills
 * a C++ structure and then copies it into dicts and numpy arrays, so the answer outlives the
 * model. Localisation goes either through a Localizer, which keeps a loaded model, an open
 * database and an index for repeated queries, or through a single call that reads the model anew.
 * The long library calls run without the GIL and report failure by a flag or an error string,
 * which becomes a ValueError once the GIL is held again.
 */
#include "colmap_bindings.h"

#include <veltrane/colmap.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"

namespace py = pybind11;

namespace veltrane_python {

namespace {

namespace colmap = veltrane::colmap;

// Copies values into a new array in one block. The product of shape must equal values.size(),
// since the copy is sized by the vector and not by the array.
template <class T>
py::array_t<T> arrayOf(const std::vector<T>& values, std::vector<py::ssize_t> shape)
{
    py::array_t<T> array(shape);
    if (!values.empty())
        std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
    return array;
}

// A vector of std::array is one contiguous block, row after row, which is numpy's C order, so a
// single copy does: 3 rows of 2 doubles are 48 bytes for shape (3, 2). No rows still give shape
// (0, N), so callers can index columns without a special case.
template <class T, std::size_t N>
py::array_t<T> rowsOf(const std::vector<std::array<T, N>>& rows)
{
    py::array_t<T> array({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(N)});
    if (!rows.empty())
        std::memcpy(array.mutable_data(), rows.data(), rows.size() * N * sizeof(T));
    return array;
}

// The match is exact and case-sensitive; any other text is a ValueError.
colmap::ModelFormat formatOf(const std::string& format)
{
    if (format == "auto")
        return colmap::ModelFormat::automatic;
    if (format == "txt")
        return colmap::ModelFormat::text;
    if (format == "bin")
        return colmap::ModelFormat::binary;
    throw py::value_error("format: expected 'auto', 'txt' or 'bin', got '" + format + "'");
}

std::shared_ptr<colmap::Model> loadModel(const std::string& path, const std::string& format)
{
    auto model = std::make_shared<colmap::Model>();
    std::string error;
    bool ok = false;
    // Read before the GIL is released and before any file is opened, so a bad format raises at
    // once.
    const colmap::ModelFormat chosen = formatOf(format);
    {
        py::gil_scoped_release release;
        ok = colmap::readModel(path, *model, error, chosen);
    }
    if (!ok)
        throw py::value_error(error);
    return model;
}

// The model as plain Python: lists of dicts for cameras and images, arrays for points
// (tracks in compressed rows: the track of point k is track_image_ids[offsets[k]:offsets[k+1]]).
py::dict modelAsDict(const colmap::Model& model)
{
    py::list cameras;
    for (const colmap::ModelCamera& c : model.cameras) {
        py::dict camera;
        camera["id"] = c.id;
        camera["model"] = veltrane::cameraModelName(c.camera.model);
        camera["width"] = c.width;
        camera["height"] = c.height;
        camera["params"] = arrayOf(c.camera.parameters, {static_cast<py::ssize_t>(c.camera.parameters.size())});
        // The cast copies the camera, so it stays valid after the model is freed.
        camera["camera"] = py::cast(c.camera);
        cameras.append(camera);
    }
    py::list images;
    for (const colmap::ModelImage& i : model.images) {
        py::dict image;
        image["id"] = i.id;
        image["camera_id"] = i.cameraId;
        image["name"] = i.name;
        // The shape is fixed at 4 here and at 3 below, so the quaternion and translation must hold
        // exactly that many numbers.
        image["qvec"] = arrayOf(std::vector<double>(i.quaternion.begin(), i.quaternion.end()), {4});
        image["tvec"] = arrayOf(std::vector<double>(i.translation.begin(), i.translation.end()), {3});
        image["keypoints"] = rowsOf(i.keypoints);
        image["point3D_ids"] = arrayOf(i.pointIds, {static_cast<py::ssize_t>(i.pointIds.size())});
        images.append(image);
    }
    const std::size_t n = model.points.size();
    std::vector<std::uint64_t> ids(n);
    std::vector<std::array<double, 3>> xyz(n);
    std::vector<std::array<std::uint8_t, 3>> rgb(n);
    std::vector<double> errors(n);
    // One more entry than points, starting at 0, so that point k's track length is offsets[k + 1]
    // - offsets[k]. Tracks of 2, 0 and 3 elements give 0, 2, 2, 5. A model without points gives
    // the single offset 0.
    std::vector<std::int64_t> offsets(n + 1, 0);
    std::vector<std::uint32_t> trackImages, trackKeypoints;
    for (std::size_t k = 0; k < n; ++k) {
        const colmap::ModelPoint& p = model.points[k];
        ids[k] = p.id;
        xyz[k] = p.position;
        rgb[k] = p.colour;
        errors[k] = p.error;
        for (const colmap::TrackElement& e : p.track) {
            trackImages.push_back(e.imageId);
            trackKeypoints.push_back(e.keypointIndex);
        }
        // Taken after the track is appended, so it is the end of this track and the start of the
        // next; a point with an empty track repeats the previous offset.
        offsets[k + 1] = static_cast<std::int64_t>(trackImages.size());
    }
    py::dict points;
    const py::ssize_t count = static_cast<py::ssize_t>(n);
    points["ids"] = arrayOf(ids, {count});
    points["xyz"] = rowsOf(xyz);
    points["rgb"] = rowsOf(rgb);
    points["errors"] = arrayOf(errors, {count});
    points["track_offsets"] = arrayOf(offsets, {count + 1});
    points["track_image_ids"] = arrayOf(trackImages, {static_cast<py::ssize_t>(trackImages.size())});
    points["track_keypoint_indices"] = arrayOf(trackKeypoints, {static_cast<py::ssize_t>(trackKeypoints.size())});
    py::dict result;
    result["cameras"] = cameras;
    result["images"] = images;
    result["points"] = points;
    return result;
}

py::dict localizationAsDict(const colmap::Localization& result)
{
    py::dict out;
    out["name"] = result.name;
    // The cast to the base type hands Python a copy as RobustPoseResult, the type pybind11 looks
    // up for the conversion.
    out["pose"] = py::cast(static_cast<const veltrane::RobustPoseResult&>(result.pose));
    out["matches"] = result.matches;
    out["pixels"] = rowsOf(result.pixels);
    out["points"] = rowsOf(result.points);
    out["point3D_ids"] = arrayOf(result.pointIds, {static_cast<py::ssize_t>(result.pointIds.size())});
    out["matching_seconds"] = result.matchingSeconds;
    out["pose_seconds"] = result.poseSeconds;
    return out;
}

// A model, its database and the index of its points' descriptors, built once.
struct Localizer {
    std::shared_ptr<colmap::Model> model;
    colmap::Database database;
    colmap::PointIndex index;
    // Fixed at construction: the index is built with these options and later queries are localised
    // with the same ones.
    colmap::LocalizationOptions options;
};

colmap::LocalizationOptions localizationOptions(double ratio, double threshold, std::size_t minimumInliers,
                                                bool everyTrackDescriptor, std::uint64_t seed)
{
    // Written as a negated condition so that NaN, for which both comparisons are false, is refused
    // too; the threshold check below works the same way.
    if (!(ratio > 0.0 && ratio <= 1.0))
        throw py::value_error("ratio: expected a number in (0, 1], got " + std::to_string(ratio));
    if (!(threshold > 0.0))
        throw py::value_error("threshold: expected a positive number of pixels, got " + std::to_string(threshold));
    colmap::LocalizationOptions options;
    options.ratio = ratio;
    options.robust.thresholdPixels = threshold;
    options.minimumInliers = minimumInliers;
    options.everyTrackDescriptor = everyTrackDescriptor;
    options.robust.seed = seed;
    return options;
}

std::unique_ptr<Localizer> makeLocalizer(const std::string& modelPath, const std::string& databasePath, double ratio,
                                         double threshold, std::size_t minimumInliers, bool everyTrackDescriptor,
                                         std::uint64_t seed)
{
    auto localizer = std::make_unique<Localizer>();
    // Checked first, so a bad ratio or threshold raises before the model and the database are
    // read.
    localizer->options = localizationOptions(ratio, threshold, minimumInliers, everyTrackDescriptor, seed);
    localizer->model = loadModel(modelPath, "auto");
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        // The index is built only if the database opened, and error then holds the message of
        // whichever step failed.
        ok = localizer->database.open(databasePath, error) &&
             localizer->index.build(*localizer->model, localizer->database, localizer->options, error);
    }
    if (!ok)
        throw py::value_error(error);
    return localizer;
}

// All or nothing: if the features of one name cannot be read, the whole call raises and no image
// is localised. Features are read one after another on the calling thread; threads applies to the
// localisation alone.
py::list localizeNames(Localizer& localizer, const std::vector<std::string>& names, unsigned threads)
{
    std::vector<colmap::ImageFeatures> queries(names.size());
    std::vector<colmap::Localization> results;
    std::string error;
    bool ok = true;
    {
        py::gil_scoped_release release;
        // Testing ok in the condition stops at the first failure, which keeps that name's message
        // in error.
        for (std::size_t k = 0; k < names.size() && ok; ++k)
            ok = localizer.database.features(names[k], queries[k], error);
        if (ok)
            results = colmap::localizeAll(localizer.index, queries, localizer.options, threads);
    }
    if (!ok)
        throw py::value_error(error);
    py::list out;
    for (const colmap::Localization& result : results)
        out.append(localizationAsDict(result));
    return out;
}

// Localises an image of the model again and compares the pose with the one the model stores. The
// model is read from disk on each call, without a Localizer or a database.
py::dict relocalize(const std::string& modelPath, const std::string& name, double threshold, std::uint64_t seed)
{
    const std::shared_ptr<colmap::Model> model = loadModel(modelPath, "auto");
    // The ratio 0.8, the minimum of 15 inliers and the false flag are fixed here; callers choose
    // just the threshold and the seed.
    const colmap::LocalizationOptions options = localizationOptions(0.8, threshold, 15, false, seed);
    colmap::Localization result;
    {
        py::gil_scoped_release release;
        result = colmap::relocalizeRegistered(*model, name, options);
    }
    if (!result.error.empty())
        throw py::value_error(modelPath + ": " + result.error);
    py::dict out = localizationAsDict(result);
    // The two difference entries exist only when the pose was solved, so Python callers must allow
    // for their absence.
    for (const colmap::ModelImage& image : model->images)
        if (image.name == name && result.pose.status == veltrane::PoseStatus::solved) {
            const colmap::PoseDifference difference =
                colmap::poseDifference(result.pose.rotation, result.pose.translation,
                                       colmap::rotationOfQuaternion(image.quaternion), image.translation);
            out["rotation_difference_degrees"] = difference.rotationDegrees;
            out["position_difference"] = difference.position;
        }
    return out;
}

}  // namespace

void bindColmap(py::module_& module)
{
    py::module_ colmapModule = module.def_submodule("_colmap", "COLMAP models and localisation; see veltrane.colmap.");
    colmapModule.def(
        "read_model", [](const std::string& path, const std::string& format) { return modelAsDict(*loadModel(path, format)); },
        py::arg("path"), py::arg("format") = "auto");
    // Evaluated once, when the module is imported, so Python can test it before making a
    // Localizer.
    colmapModule.attr("DATABASE_SUPPORTED") = colmap::databaseSupported();
    py::class_<Localizer>(colmapModule, "Localizer")
        .def(py::init(&makeLocalizer), py::arg("model"), py::arg("database"), py::arg("ratio"), py::arg("threshold"),
             py::arg("min_inliers"), py::arg("every_track_descriptor"), py::arg("seed"))
        .def("localize", &localizeNames, py::arg("names"), py::arg("threads"))
        .def_property_readonly("point_count", [](const Localizer& l) { return l.index.pointCount(); })
        .def_property_readonly("descriptor_count", [](const Localizer& l) { return l.index.descriptorCount(); });
    colmapModule.def("relocalize_registered", &relocalize, py::arg("model"), py::arg("name"), py::arg("threshold"),
                     py::arg("seed"));
}

}  // namespace veltrane_python
