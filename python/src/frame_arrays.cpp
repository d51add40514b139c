/*
 * Solves the poses of many frames held in one pair of arrays and returns a dict of arrays with a
 * row per frame or per point. Both layouts, stacked frames and concatenated rows with offsets, are
 * reduced to one list of offsets, so the solving loop knows a single form. The output arrays are
 * allocated while the GIL is held; workers then fill them through raw pointers without it, each
 * frame writing its own range. Python objects are touched again only for signal checks and after
 * the loop.
 */
#include "frame_arrays.h"

#include <veltrane/parallel.h>
#include <veltrane/problem.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"

namespace veltrane_python {

namespace {

// Fills the numbers of a frame that has no pose; its status tells why.
const double nan = std::numeric_limits<double>::quiet_NaN();

using Dense = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The position in this table is the code in the status array, and statusNames lists the names in
// the same order: solved is 0, underdetermined is 7. Reordering changes the codes callers see; a
// new status belongs at the end.
const veltrane::PoseStatus statuses[] = {
    veltrane::PoseStatus::solved,       veltrane::PoseStatus::tooFewPoints,
    veltrane::PoseStatus::badInput,     veltrane::PoseStatus::degenerateGeometry,
    veltrane::PoseStatus::notConverged, veltrane::PoseStatus::inconsistent,
    veltrane::PoseStatus::outOfMemory,  veltrane::PoseStatus::underdetermined,
};

std::int8_t statusCode(veltrane::PoseStatus status)
{
    for (std::size_t k = 0; k < sizeof statuses / sizeof statuses[0]; ++k)
        if (statuses[k] == status)
            return std::int8_t(k);
    // A status that the table lacks; no name corresponds to it.
    return -1;
}

// Written as Python prints a tuple: (2, 3) for two axes, and (5,) with its trailing comma for one.
std::string shapeText(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
        text += (axis ? ", " : "") + std::to_string(array.shape(axis));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// float64, C order: the array itself when it is one, otherwise numpy's copy.
Dense dense(py::handle value, const std::string& name)
{
    const py::array array = py::module_::import("numpy").attr("asarray")(value);
    const char kind = array.dtype().kind();
    // The conversion below casts by force, so types are limited here first: booleans, complex
    // numbers, strings, float16 and extended precision are refused rather than silently converted.
    const bool accepted = kind == 'i' || kind == 'u' || (kind == 'f' && (array.itemsize() == 4 || array.itemsize() == 8));
    if (!accepted)
        throw py::value_error(name + ": expected float32, float64 or integer values, got dtype " +
                              py::str(static_cast<const py::handle&>(array.dtype())).cast<std::string>());
    Dense result = Dense::ensure(array);
    if (!result)
        throw py::error_already_set();
    return result;
}

// Where each frame's rows begin, count + 1 of them (the last the number of rows).
std::vector<std::size_t> readOffsets(py::handle value, std::size_t rows)
{
    const py::array array = py::module_::import("numpy").attr("asarray")(value);
    const char kind = array.dtype().kind();
    if ((kind != 'i' && kind != 'u') || array.ndim() != 1 || array.shape(0) < 1)
        throw py::value_error("offsets: expected a 1-D integer array of frame starts and the row count, got " +
                              shapeText(array));
    const auto values = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(array);
    std::vector<std::size_t> offsets;
    const long long* v = values.data();
    for (py::ssize_t k = 0; k < values.size(); ++k) {
        // Equal neighbours are allowed and make an empty frame. The sign is tested before the
        // conversion to size_t, where a negative start would turn into a huge one.
        const bool ordered = v[k] >= 0 && (k == 0 ? v[k] == 0 : v[k] >= v[k - 1]);
        if (!ordered || std::size_t(v[k]) > rows)
            throw py::value_error("offsets: expected 0 first, then non-decreasing starts up to the row count " +
                                  std::to_string(rows) + ", got " + std::to_string(v[k]) + " at " + std::to_string(k));
        offsets.push_back(std::size_t(v[k]));
    }
    // Offsets 0, 3 over 7 rows pass the loop but would leave four rows in no frame.
    if (offsets.back() != rows)
        throw py::value_error("offsets: the last must be the row count " + std::to_string(rows) + ", got " +
                              std::to_string(offsets.back()));
    return offsets;
}

// The dict keeps the array alive, so the pointer stays valid as long as answers does. The memory
// is not initialised, so the solving loop has to write all of it.
double* output(py::dict& answers, const char* key, std::vector<py::ssize_t> shape)
{
    py::array_t<double> array(shape);
    double* data = array.mutable_data();
    answers[key] = array;
    return data;
}

}  // namespace

py::tuple statusNames()
{
    py::tuple names(sizeof statuses / sizeof statuses[0]);
    for (std::size_t k = 0; k < names.size(); ++k)
        names[k] = veltrane::statusName(statuses[k]);
    return names;
}

py::dict estimateFrameArrays(const ArrayBatch& batch)
{
    // Pixels have two columns and need a camera; without one the measurements are rays with three.
    const py::ssize_t width = batch.camera ? 2 : 3;
    const char* measurementName = batch.camera ? "pixels" : "image_rays";
    const Dense points = dense(batch.objectPoints, "object_points");
    const Dense measured = dense(batch.measurements, measurementName);
    const bool stacked = batch.offsets.is_none();
    const py::ssize_t pointsDimensions = stacked ? 3 : 2;
    const std::string layout = stacked ? "(F, n, " : "(N, ";
    // The number of axes is tested first, since asking for the size of an axis that is not there
    // raises an error of its own.
    if (points.ndim() != pointsDimensions || points.shape(pointsDimensions - 1) != 3)
        throw py::value_error("object_points: expected shape " + layout + "3), got " + shapeText(points));
    if (measured.ndim() != pointsDimensions || measured.shape(pointsDimensions - 1) != width)
        throw py::value_error(std::string(measurementName) + ": expected shape " + layout + std::to_string(width) +
                              "), got " + shapeText(measured));
    // Compares all axes but the last: frames and points when stacked, rows otherwise.
    for (py::ssize_t axis = 0; axis + 1 < pointsDimensions; ++axis)
        if (points.shape(axis) != measured.shape(axis))
            throw py::value_error(std::string("object_points and ") + measurementName + ": shapes " +
                                  shapeText(points) + " and " + shapeText(measured) + " differ in the frames or points");

    std::vector<std::size_t> offsets;
    if (stacked) {
        const std::size_t frames = std::size_t(points.shape(0)), n = std::size_t(points.shape(1));
        // Runs up to and including frames, for the closing offset: 2 frames of 4 points give 0, 4,
        // 8.
        for (std::size_t f = 0; f <= frames; ++f)
            offsets.push_back(f * n);
    } else {
        offsets = readOffsets(batch.offsets, std::size_t(points.shape(0)));
    }
    const std::size_t frames = offsets.size() - 1;
    const std::size_t rows = offsets.back();
    // An empty list means one shared camera or none, so it is not held to the frame count.
    if (!batch.cameras.empty() && batch.cameras.size() != frames)
        throw py::value_error("camera: " + std::to_string(batch.cameras.size()) + " rows (fx, fy, cx, cy) for " +
                              std::to_string(frames) + " frames, expected one per frame");
    const unsigned threads = batch.threadsFor(frames);

    // Per point: (F, n) for stacked frames, (N,) for rows with offsets.
    std::vector<py::ssize_t> perPoint = {py::ssize_t(rows)};
    if (stacked)
        perPoint = {py::ssize_t(frames), points.shape(1)};
    py::dict answers;
    double* rotations = output(answers, "R", {py::ssize_t(frames), 3, 3});
    double* translations = output(answers, "t", {py::ssize_t(frames), 3});
    double* rms = output(answers, "rms", {py::ssize_t(frames)});
    double* distances = output(answers, "distances", perPoint);
    // A null pointer marks an output that was not asked for, and the loop tests it before writing.
    double* residuals = batch.residuals ? output(answers, "residuals", perPoint) : nullptr;
    double* covariances = batch.covariances ? output(answers, "covariance", {py::ssize_t(frames), 6, 6}) : nullptr;
    py::array_t<std::int8_t> statusArray({py::ssize_t(frames)});
    std::int8_t* status = statusArray.mutable_data();
    answers["status"] = statusArray;
    bool* inliers = nullptr;
    std::int64_t* inlierCounts = nullptr;
    if (batch.robust) {
        py::array_t<bool> inlierArray(perPoint);
        py::array_t<std::int64_t> countArray({py::ssize_t(frames)});
        inliers = inlierArray.mutable_data();
        inlierCounts = countArray.mutable_data();
        answers["inliers"] = inlierArray;
        answers["inlier_count"] = countArray;
    }
    // Written by the workers, each frame its own; made Python's once they are done.
    std::vector<std::vector<std::string>> warnings(batch.warnings ? frames : 0);
    const veltrane::SolveOptions solveOptions{batch.options, batch.robust};

    // Raw pointers, because the workers must not go through Python objects without the GIL; points
    // and measured keep the memory alive.
    const double* pointData = points.data();
    const double* measuredData = measured.data();
    const std::size_t framesPerSignalCheck = 32;
    std::atomic<bool> interrupted{false};
    // Needs no atomic, as a single thread counts.
    std::size_t callerFrames = 0;  // worker 0 is the caller's thread only
    {
        py::gil_scoped_release release;
        veltrane::parallelFor(frames, threads, 0, [&](std::size_t f, unsigned worker) {
            // After an interrupt the remaining frames return at once and leave their outputs
            // unwritten, which is harmless because the answers are then discarded.
            if (interrupted.load(std::memory_order_relaxed))
                return;
            // With offsets 0, 3, 3, 7, frame 2 has first = 3 and n = 4: its points start at double
            // 9 and its pixels at double 6.
            const std::size_t first = offsets[f], n = offsets[f + 1] - first;
            const double* p = pointData + 3 * first;
            const double* m = measuredData + std::size_t(width) * first;
            // A frame's own camera comes before the shared one; null means the measurements are
            // rays.
            const veltrane::CameraIntrinsics* camera =
                !batch.cameras.empty() ? &batch.cameras[f] : batch.camera ? &*batch.camera : nullptr;
            const veltrane::RobustPoseResult result = veltrane::solvePose(
                veltrane::PoseProblem::seenBy(n, p, m, batch.model ? &*batch.model : nullptr, camera), solveOptions);
            status[f] = statusCode(result.status);
            if (batch.warnings)
                warnings[f] = result.warnings;
            if (inliers) {
                inlierCounts[f] = std::int64_t(result.inlierCount);
                // The result's mask may be shorter than n; points beyond its end count as
                // outliers.
                for (std::size_t i = 0; i < n; ++i)
                    inliers[first + i] = i < result.inliers.size() && result.inliers[i];
            }
            // A pose is there when solved, and for a rejected fit that has one.
            const bool posed = result.distances.size() == n && n > 0;
            for (int k = 0; k < 9; ++k)
                rotations[9 * f + k] = posed ? result.rotation[k] : nan;
            for (int k = 0; k < 3; ++k)
                translations[3 * f + k] = posed ? result.translation[k] : nan;
            rms[f] = posed ? result.rms : nan;
            for (std::size_t i = 0; i < n; ++i) {
                distances[first + i] = posed ? result.distances[i] : nan;
                if (residuals)
                    residuals[first + i] = posed ? result.residuals[i] : nan;
            }
            if (covariances)
                for (int k = 0; k < 36; ++k)
                    covariances[36 * f + k] = posed ? result.covariance[k] : nan;
            // Python runs signal handlers on its main thread only, so just the caller's thread
            // checks, at its frames 32, 64 and so on, to take the GIL rarely. The order of the
            // tests keeps other workers from touching the counter.
            if (worker == 0 && batch.watchSignals && ++callerFrames % framesPerSignalCheck == 0) {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0)
                    interrupted = true;
            }
        });
    }
    // The signal's exception was set on this same thread, and raising it needs the GIL, which is
    // held again here.
    if (interrupted)
        throw py::error_already_set();
    if (batch.warnings)
        answers["warnings"] = py::cast(warnings);
    return answers;
}

}  // namespace veltrane_python
