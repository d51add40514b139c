// The extension veltrane._veltrane: converts numpy input, calls the libraries with the
// GIL released, and turns their answers into arrays and their refusals into exceptions.
// A char* message thrown inside a library becomes veltrane.LibraryError with its text,
// std::bad_alloc becomes MemoryError.
#include <Veltrane.h>
#include <veltrane/distances.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arrays.h"
#include "camera_type.h"
#include "colmap_bindings.h"
#include "frame_arrays.h"
#include "options.h"
#include "parallel/parallel_for.h"
#include "pose_type.h"
#include "solver/distance_solver.h"

namespace py = pybind11;
using namespace veltrane_python;

namespace {

py::object errorClass(const char* name)
{
    return py::module_::import("veltrane._errors").attr(name);
}

py::object solveError(const std::string& message, const std::string& status, py::object pose = py::none())
{
    return errorClass("SolveError")(message, status, pose);
}

[[noreturn]] void raise(const py::object& error)
{
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
    throw py::error_already_set();
}

std::size_t commonCount(std::size_t objectCount, std::size_t otherCount, const std::string& prefix,
                        const char* otherName)
{
    if (objectCount != otherCount)
        throw py::value_error(prefix + "object_points and " + otherName + ": " + std::to_string(objectCount) +
                              " and " + std::to_string(otherCount) + " rows, expected one row per object point");
    return objectCount;
}

unsigned readThreads(py::handle threads, std::size_t frameCount);

py::array_t<double> findDistances(py::handle objectPointsArgument, py::handle imageRaysArgument,
                                  py::handle threadsArgument)
{
    const std::vector<CVeltrane::point3d> objectPoints = readPoints(objectPointsArgument, "object_points");
    const std::vector<CVeltrane::point3d> imageRays = readPoints(imageRaysArgument, "image_rays");
    const std::size_t n = commonCount(objectPoints.size(), imageRays.size(), "", "image_rays");
    if (n < veltrane::minimumPointCount)
        raise(solveError("at least " + std::to_string(veltrane::minimumPointCount) + " points are needed, got " + std::to_string(n),
                         "too few points"));
    if (n > UINT_MAX)
        raise(solveError(std::to_string(n) + " points are more than the solver takes", "bad input"));
    const unsigned threads = readThreads(threadsArgument, n);

    std::vector<double> distances(n);
    bool solved = false;
    {
        py::gil_scoped_release release;
        solved = veltrane::findDistances(unsigned(n), &objectPoints[0].x, &imageRays[0].x, distances.data(), threads);
    }
    if (!solved)
        raise(solveError("no distances: degenerate geometry (collinear or repeated points, the camera in the "
                         "plane of the points), a zero or non-finite ray, non-finite object points, or more "
                         "points than the solver's matrix holds",
                         "no solution"));
    return toArray(distances.data(), {py::ssize_t(n)});
}

// One problem for the pose library, converted while the GIL is held.
struct Frame {
    Rows objectPoints;
    Rows measurements;  // pixels with intrinsics, otherwise image rays
};

struct Setting {
    std::optional<veltrane::CameraIntrinsics> camera;  // with a model, its focal lengths and principal point
    std::optional<veltrane::Camera> model;             // a camera model, which the pose goes through
    veltrane::PoseOptions options;
    std::optional<veltrane::RobustPoseOptions> robust;  // ransac=...: the robust pose
};

// ransac: None or False for least squares, True for the robust pose with its default
// threshold, a positive number for the threshold (pixels with a camera, radians without).
void readRansac(py::handle ransac, Setting& setting)
{
    if (ransac.is_none() || ransac.ptr() == Py_False)
        return;
    veltrane::RobustPoseOptions robust;
    if (ransac.ptr() != Py_True) {
        const bool number = (PyFloat_Check(ransac.ptr()) || PyLong_Check(ransac.ptr())) && !PyBool_Check(ransac.ptr());
        const double threshold = number ? PyFloat_AsDouble(ransac.ptr()) : std::nan("");
        if (!(threshold > 0.0) || !std::isfinite(threshold))
            throw py::value_error("ransac: expected True or a positive threshold, got " +
                                  py::repr(ransac).cast<std::string>());
        (setting.camera ? robust.thresholdPixels : robust.thresholdRadians) = threshold;
    }
    robust.pose = setting.options;
    setting.robust = robust;
}

Setting readSetting(py::handle camera, py::handle maxRms, py::handle dist = py::none())
{
    Setting setting;
    setting.model = readModelCamera(camera, dist);
    if (setting.model) {
        const std::vector<double>& p = setting.model->parameters;
        const bool single = veltrane::cameraParameterNames(setting.model->model)[0] == "f";
        setting.camera = veltrane::CameraIntrinsics{p[0], single ? p[0] : p[1], p[single ? 1 : 2], p[single ? 2 : 3]};
    } else if (!camera.is_none()) {
        const std::array<double, 4> k = readCamera(camera, "camera");
        setting.camera = veltrane::CameraIntrinsics{k[0], k[1], k[2], k[3]};
    }
    if (!maxRms.is_none()) {
        const double limit = readPositiveNumber(maxRms, "max_rms");
        (setting.camera ? setting.options.maximumRmsPixels : setting.options.maximumRmsRadians) = limit;
    }
    return setting;
}

Frame readFrame(py::handle objectPoints, py::handle measurements, const Setting& setting, const std::string& prefix)
{
    const char* measurementName = setting.camera ? "pixels" : "image_rays";
    Frame frame;
    frame.objectPoints = readRows(objectPoints, prefix + "object_points", 3);
    frame.measurements = readRows(measurements, prefix + measurementName, setting.camera ? 2 : 3);
    commonCount(frame.objectPoints.count, frame.measurements.count, prefix, measurementName);
    return frame;
}

veltrane::PoseResult solve(const Frame& frame, const Setting& setting)
{
    const double* points = frame.objectPoints.values.data();
    const double* measured = frame.measurements.values.data();
    if (setting.model)
        return veltrane::estimatePose(frame.objectPoints.count, points, measured, *setting.model, setting.options);
    if (setting.camera)
        return veltrane::estimatePose(frame.objectPoints.count, points, measured, *setting.camera, setting.options);
    return veltrane::estimatePose(frame.objectPoints.count, points, measured, setting.options);
}

// The robust pose of the frame when asked for, otherwise the least-squares one in the
// PoseResult part of the result.
void solveInto(const Frame& frame, const Setting& setting, veltrane::RobustPoseResult& result)
{
    const double* points = frame.objectPoints.values.data();
    const double* measured = frame.measurements.values.data();
    const std::size_t n = frame.objectPoints.count;
    if (!setting.robust)
        static_cast<veltrane::PoseResult&>(result) = solve(frame, setting);
    else if (setting.model)
        result = veltrane::estimatePoseRobust(n, points, measured, *setting.model, *setting.robust);
    else if (setting.camera)
        result = veltrane::estimatePoseRobust(n, points, measured, *setting.camera, *setting.robust);
    else
        result = veltrane::estimatePoseRobust(n, points, measured, *setting.robust);
}

// The Pose of a solved problem, or the error that estimate_pose raises for it: MemoryError
// when storage ran out, otherwise SolveError; a rejected fit (status inconsistent) travels
// with the error.
py::object poseOrError(veltrane::PoseResult&& result)
{
    if (result.status == veltrane::PoseStatus::solved)
        return py::cast(std::move(result));
    if (result.status == veltrane::PoseStatus::outOfMemory)
        return py::reinterpret_borrow<py::object>(PyExc_MemoryError)(result.message);
    const std::string status = veltrane::statusName(result.status);
    const std::string message = result.message.empty() ? status : result.message;
    const bool fitted = (result.status == veltrane::PoseStatus::inconsistent && !result.distances.empty()) ||
                        result.status == veltrane::PoseStatus::underdetermined;
    py::object pose = fitted ? py::cast(std::move(result)) : py::object(py::none());
    return solveError(message, status, pose);
}

// poseOrError for a result of solveInto: a RobustPose when the robust pose was asked for.
py::object answerOf(veltrane::RobustPoseResult&& result, const Setting& setting)
{
    if (!setting.robust)
        return poseOrError(std::move(static_cast<veltrane::PoseResult&>(result)));
    if (result.status == veltrane::PoseStatus::solved)
        return py::cast(std::move(result));
    if (result.status == veltrane::PoseStatus::outOfMemory)
        return py::reinterpret_borrow<py::object>(PyExc_MemoryError)(result.message);
    const std::string status = veltrane::statusName(result.status);
    const std::string message = result.message.empty() ? status : result.message;
    const bool fitted = result.status == veltrane::PoseStatus::inconsistent && !result.distances.empty();
    py::object pose = fitted ? py::cast(std::move(result)) : py::object(py::none());
    return solveError(message, status, pose);
}

bool isError(const py::object& value)
{
    return PyExceptionInstance_Check(value.ptr());
}

// The measurements of estimate_pose: image_points is pixels when a camera is given and
// rays otherwise (cv2.solvePnP's order); image_rays= and pixels= say which they are.
py::object estimatePose(py::handle objectPoints, py::handle imagePoints, py::handle camera, py::handle imageRays,
                        py::handle pixels, py::handle maxRms, py::handle ransac, py::handle dist)
{
    const int given = !imagePoints.is_none() + !imageRays.is_none() + !pixels.is_none();
    if (given != 1)
        throw py::value_error("estimate_pose: give either image_rays or pixels (with camera), or image_points as the "
                              "second argument");
    if (!imagePoints.is_none())
        (camera.is_none() ? imageRays : pixels) = imagePoints;
    if (!pixels.is_none() && camera.is_none())
        throw py::value_error("pixels: a camera (fx, fy, cx, cy) is needed to turn pixels into rays");
    if (!imageRays.is_none() && !camera.is_none())
        throw py::value_error("camera: only used with pixels=...; the second argument is image_rays, which need no camera");
    Setting setting = readSetting(camera, maxRms, dist);
    readRansac(ransac, setting);
    const Frame frame = readFrame(objectPoints, pixels.is_none() ? imageRays : pixels, setting, "");

    veltrane::RobustPoseResult result;
    {
        py::gil_scoped_release release;
        solveInto(frame, setting, result);
    }
    py::object answer = answerOf(std::move(result), setting);
    if (isError(answer))
        raise(answer);
    return answer;
}

// Item i of estimate_poses' frames converted, with the GIL held; errors name it frames[i].
Frame readFrameOf(py::handle item, std::size_t i, const Setting& setting)
{
    const std::string prefix = "frames[" + std::to_string(i) + "] ";
    if (!py::isinstance<py::sequence>(item) || py::len(item) != 2)
        throw py::value_error(prefix.substr(0, prefix.size() - 1) + ": expected a pair (object_points, " +
                              (setting.camera ? "pixels)" : "image_rays)"));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    return readFrame(pair[0], pair[1], setting, prefix);
}

// The frames solved on `threads` threads in the background while the caller, holding
// the GIL, first converts the frames in order (each is solved as soon as it is
// converted) and then turns each result into its Pose or SolveError in input order as
// soon as it is ready: the work that needs the GIL overlaps the solving. A frame that
// cannot be converted raises its ValueError once the threads have stopped, and nothing
// is returned. What a frame throws in the solving is rethrown once the threads have
// stopped. When the caller is Python's main thread it looks for a pending signal every
// few frames, so that Ctrl-C stops a long batch.
py::list solveAndBuild(const py::list& items, const Setting& setting, unsigned threads, bool watchSignals)
{
    const std::size_t framesPerSignalCheck = 32;  // some milliseconds of work
    const std::size_t count = items.size();
    std::vector<Frame> frames(count);
    std::vector<veltrane::RobustPoseResult> results(count);
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[count]);
    for (std::size_t i = 0; i < count; ++i)
        ready[i] = false;
    std::atomic<std::size_t> converted{0};  // frames[0 .. converted-1] are in place
    std::mutex lock;
    std::condition_variable progress;
    bool solverDone = false;  // guarded by lock
    std::atomic<bool> stop{false};
    std::exception_ptr failure;

    std::thread solver([&] {
        try {
            veltrane::parallelFor(count, threads, 0, [&](std::size_t i, unsigned) {
                // A worker ahead of the conversion waits for its frame, politely: the
                // converting thread needs a core.
                for (unsigned spins = 0; converted.load(std::memory_order_acquire) <= i; ++spins) {
                    if (stop.load(std::memory_order_relaxed))
                        return;
                    if (spins < 64)
                        std::this_thread::yield();
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                if (stop.load(std::memory_order_relaxed))
                    return;
                solveInto(frames[i], setting, results[i]);
                ready[i].store(true, std::memory_order_release);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> guard(lock);
            solverDone = true;
        }
        progress.notify_one();
    });
    const auto finish = [&] {
        stop = true;
        py::gil_scoped_release release;
        solver.join();
    };

    py::list answers(count);
    bool interrupted = false;
    try {
        for (std::size_t i = 0; i < count && !interrupted; ++i) {
            frames[i] = readFrameOf(items[i], i, setting);
            converted.store(i + 1, std::memory_order_release);
            interrupted = watchSignals && (i + 1) % framesPerSignalCheck == 0 && PyErr_CheckSignals() != 0;
        }
        for (std::size_t i = 0; i < count && !interrupted; ++i) {
            if (!ready[i].load(std::memory_order_acquire)) {
                // Polled every 100 us rather than told of each frame: a wake-up a frame
                // would cost more than the frame's Pose.
                py::gil_scoped_release release;
                std::unique_lock<std::mutex> guard(lock);
                while (!ready[i].load(std::memory_order_acquire) && !solverDone)
                    progress.wait_for(guard, std::chrono::microseconds(100));
            }
            if (!ready[i].load(std::memory_order_acquire))
                break;  // the frame threw; the solver has stopped
            answers[i] = answerOf(std::move(results[i]), setting);
            interrupted = watchSignals && (i + 1) % framesPerSignalCheck == 0 && PyErr_CheckSignals() != 0;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (interrupted)
        throw py::error_already_set();
    if (failure)
        std::rethrow_exception(failure);
    return answers;
}

// The threads for frameCount items: one per core this process may use, or `threads`;
// never more than the cores or the items.
unsigned readThreads(py::handle threads, std::size_t frameCount)
{
    std::size_t count = veltrane::availableCores();
    if (!threads.is_none())
        count = std::min(count, readPositiveCount(threads, "threads"));  // beyond the cores is the cap anyway
    if (count > frameCount)
        count = frameCount;
    return unsigned(count < 1 ? 1 : count);
}

py::list estimatePoses(py::iterable framesArgument, py::handle camera, py::handle threadsArgument, py::handle maxRms,
                       py::handle ransac, py::handle dist)
{
    Setting setting = readSetting(camera, maxRms, dist);
    readRansac(ransac, setting);
    const py::list items = py::reinterpret_steal<py::list>(PySequence_List(framesArgument.ptr()));
    if (!items)
        throw py::error_already_set();
    const unsigned threads = readThreads(threadsArgument, items.size());

    const py::module_ threading = py::module_::import("threading");
    const bool mainThread = threading.attr("current_thread")().is(threading.attr("main_thread")());

    return solveAndBuild(items, setting, threads, mainThread);
}

py::dict estimatePoseArrays(py::handle objectPoints, py::handle imageRays, py::handle pixels, py::handle camera,
                            py::handle offsets, py::handle threads, py::handle maxRms, bool residuals,
                            bool covariances, py::handle dist)
{
    if (imageRays.is_none() == pixels.is_none())
        throw py::value_error("estimate_pose_arrays: give either image_rays or pixels (with camera)");
    if (!pixels.is_none() && camera.is_none())
        throw py::value_error("pixels: a camera (fx, fy, cx, cy) is needed to turn pixels into rays");
    if (!imageRays.is_none() && !camera.is_none())
        throw py::value_error("camera: only used with pixels=...; the second argument is image_rays, which need no camera");
    // (F, 4): a camera (fx, fy, cx, cy) for each frame; its first row sets the units.
    std::vector<veltrane::CameraIntrinsics> cameras;
    py::object firstCamera = py::reinterpret_borrow<py::object>(camera);
    if (!camera.is_none()) {
        const py::array given = py::module_::import("numpy").attr("asarray")(camera);
        if (given.ndim() == 2 && given.shape(1) == 4) {
            const auto rows = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
            if (!rows)
                throw py::error_already_set();
            for (py::ssize_t f = 0; f < rows.shape(0); ++f) {
                const double* k = rows.data() + 4 * f;
                cameras.push_back({k[0], k[1], k[2], k[3]});
            }
            if (cameras.empty())
                throw py::value_error("camera: expected (fx, fy, cx, cy), a 3 x 3 camera matrix or one row (fx, fy, cx, cy) per frame, got none");
            firstCamera = py::make_tuple(cameras[0].fx, cameras[0].fy, cameras[0].cx, cameras[0].cy);
            if (!dist.is_none())
                throw py::value_error("dist: goes with one camera K for every frame, not with a camera for each frame");
        }
    }
    const Setting setting = readSetting(firstCamera, maxRms, dist);
    ArrayBatch batch;
    batch.model = setting.model;
    batch.cameras = cameras;
    batch.objectPoints = objectPoints;
    batch.measurements = pixels.is_none() ? imageRays : pixels;
    batch.offsets = offsets;
    batch.camera = setting.camera;
    batch.options = setting.options;
    batch.threadsFor = [threads](std::size_t frames) { return readThreads(threads, frames); };
    batch.residuals = residuals;
    batch.covariances = covariances;
    const py::module_ threading = py::module_::import("threading");
    batch.watchSignals = threading.attr("current_thread")().is(threading.attr("main_thread")());
    return estimateFrameArrays(batch);
}

// Throws as the libraries do, with the GIL released, so that the tests can see what
// reaches Python: "text" a char* message, "memory" std::bad_alloc.
void raiseInside(const std::string& kind)
{
    py::gil_scoped_release release;
    if (kind == "text")
        throw "Cluster Class Error : InvalidIndex() const";
    if (kind == "memory")
        throw std::bad_alloc();
}

const char* const estimatePoseTemplate = R"doc(estimate_pose(object_points, image_points=None, camera=None, *, image_rays=None, pixels=None, max_rms=None, ransac=None, dist=None) -> Pose

The camera pose and the distances to the object points, refined against the
measurements: a linear start from the N-point passes, refinement of the distances and
then of the pose by Levenberg-Marquardt on the image residuals.

    pose = veltrane.estimate_pose(object_points, corners, K)   # as cv2.solvePnP takes them

object_points: (n, 3) or (n, 1, 3), n >= 4, in the object's frame (any unit); three
    points raise SolveError "underdetermined" with the best of the poses that fit them.
image_points: pixels when camera is given, otherwise image rays.
camera: (fx, fy, cx, cy) in pixels or a 3 x 3 camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]],
    or a veltrane.Camera.
image_rays: (n, 3) or (n, 1, 3), ray directions in the camera frame (any non-zero length);
    residuals are then angles in radians.
pixels: (n, 2) or (n, 1, 2), pixel coordinates, instead of image_rays; needs camera.
    Undistorted with a pinhole camera, or raw with a camera model or dist. Residuals are
    then in pixels of the image as given.
dist: OpenCV's distortion coefficients for camera as cv2.calibrateCamera returns them
    (4, 5, 8 or 12 values): the pose is then refined against the raw pixels.
max_rms: above this RMS residual the fit is rejected as inconsistent (pixels with a
    camera, radians without); by default DEFAULT_PIXELS px or DEFAULT_RADIANS rad.
Give the measurements once: as image_points, image_rays= or pixels=.
ransac: True (threshold DEFAULT_RANSAC_PIXELS px or DEFAULT_RANSAC_RADIANS rad) or an inlier
    threshold (pixels with a camera, raw pixels through a camera model or dist; radians
    without) for the robust pose, n >= 4: the
    least-squares pose of the points within the threshold of the best RANSAC model,
    returned as a RobustPose whose inliers are a boolean array.

Raises ValueError for arrays of another shape or dtype or unequal row counts,
SolveError with a status ("too few points", "bad input", "degenerate geometry",
"not converged", "inconsistent", "underdetermined") and a message when there is no pose
(for an inconsistent fit the rejected Pose is the error's pose; for three points,
"underdetermined", the best of the poses that fit them), MemoryError when storage runs
out.)doc";

// The pose library's default limits of the RMS residual, written into a docstring.
std::string withDefaultLimits(std::string text)
{
    const veltrane::PoseOptions defaults;
    const auto put = [&text](const std::string& mark, double value) {
        const std::size_t at = text.find(mark);
        if (at != std::string::npos)
            text.replace(at, mark.size(), py::repr(py::float_(value)).cast<std::string>());
    };
    put("DEFAULT_PIXELS", defaults.maximumRmsPixels);
    put("DEFAULT_RADIANS", defaults.maximumRmsRadians);
    const veltrane::RobustPoseOptions robust;
    put("DEFAULT_RANSAC_PIXELS", robust.thresholdPixels);
    put("DEFAULT_RANSAC_RADIANS", robust.thresholdRadians);
    return text;
}

}  // namespace

PYBIND11_MODULE(_veltrane, module)
{
    module.doc() = "The compiled part of veltrane; use the package veltrane.";
    // The docstrings open with signatures in Python's terms, written by hand.
    py::options options;
    options.disable_function_signatures();
#ifdef VELTRANE_VERSION
    module.attr("__version__") = VELTRANE_VERSION;
#endif

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const char* text) {
            PyErr_SetString(errorClass("LibraryError").ptr(), text);
        }
    });

    bindPose(module);
    bindCamera(module);
    bindColmap(module);
    module.def("_raise_inside", &raiseInside, py::arg("kind"));

    module.def("find_distances", &findDistances, py::arg("object_points"), py::arg("image_rays"), py::kw_only(),
               py::arg("threads") = py::none(),
               R"doc(find_distances(object_points, image_rays, *, threads=None) -> ndarray of shape (n,)

The distance from the camera centre to every object point, by the library's linear
N-point method: bit for bit the result of the C++ call CVeltrane::findDistances, its
passes (one per point) spread over threads from 50 points on.

object_points: (n, 3) or (n, 1, 3), n >= 5, in the object's frame (any unit).
image_rays: (n, 3) or (n, 1, 3), the direction of the ray from the camera centre through
    the image of each point, in the camera frame, of any non-zero length.
threads: how many threads solve; by default one per core this process may use, and
    never more than the cores or n.
Returns float64 distances in the units of the object points.

Raises ValueError for arrays of another shape or dtype or unequal row counts,
SolveError (status "too few points" or "no solution") when the solver refuses the
problem or finds no distances, LibraryError for a message thrown inside the library.)doc");

    static const std::string estimatePoseDoc = withDefaultLimits(estimatePoseTemplate);
    module.def("estimate_pose", &estimatePose, py::arg("object_points"), py::arg("image_points") = py::none(),
               py::arg("camera") = py::none(), py::kw_only(), py::arg("image_rays") = py::none(),
               py::arg("pixels") = py::none(), py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(),
               py::arg("dist") = py::none(),
               estimatePoseDoc.c_str());

    module.def("estimate_poses", &estimatePoses, py::arg("frames"), py::kw_only(), py::arg("camera") = py::none(),
               py::arg("threads") = py::none(), py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(),
               py::arg("dist") = py::none(),
               R"doc(estimate_poses(frames, *, camera=None, threads=None, max_rms=None, ransac=None, dist=None) -> list

estimate_pose for a batch of frames, solved on a pool of threads with the GIL released.

frames: an iterable of pairs (object_points, pixels) when camera is given, otherwise
    (object_points, image_rays), each as estimate_pose takes them.
camera, max_rms, ransac, dist: as for estimate_pose, the same for every frame.
threads: how many threads solve; by default one per core this process may use, and
    never more than the cores or the frames. The caller's thread converts the frames and
    turns the results into Poses while they solve.
Returns a list in input order: for each frame the Pose that estimate_pose returns, or
the SolveError (or MemoryError) that it raises (not raised here, so that one bad frame
does not lose the batch); bit for bit the results of estimate_pose one frame at a time.
Bad arrays raise ValueError naming the frame, and nothing is returned.)doc");

    module.attr("STATUSES") = statusNames();
    module.def("estimate_pose_arrays", &estimatePoseArrays, py::arg("object_points"),
               py::arg("image_rays") = py::none(), py::kw_only(), py::arg("pixels") = py::none(),
               py::arg("camera") = py::none(), py::arg("offsets") = py::none(), py::arg("threads") = py::none(),
               py::arg("max_rms") = py::none(), py::arg("residuals") = false, py::arg("covariances") = false,
               py::arg("dist") = py::none(),
               R"doc(estimate_pose_arrays(object_points, image_rays=None, *, pixels=None, camera=None, offsets=None, threads=None, max_rms=None, residuals=False, covariances=False, dist=None) -> dict

estimate_pose for many frames given as arrays, with the answers as arrays: the frames
are read and the answers written by the worker threads, with the GIL released.

object_points: (F, n, 3), frames of n points each; or, with offsets, (N, 3), the rows of
    every frame one after the other.
image_rays: (F, n, 3) or (N, 3); or pixels: (F, n, 2) or (N, 2) with camera.
offsets: None for stacked frames, otherwise F + 1 integers: 0, where each later frame's
    rows begin, and N (frames of different n).
camera: as for estimate_pose (a pinhole, K with dist, or a veltrane.Camera), the same
    for every frame, or (F, 4), one row (fx, fy, cx, cy) for each frame.
dist: OpenCV's distortion coefficients for camera=K, as for estimate_pose; the pixels
    are then raw.
max_rms: as for estimate_pose.
threads: as for estimate_poses.
residuals, covariances: also return the per-point residuals and the 6 x 6 covariances.
Returns a dict of float64 arrays "R" (F, 3, 3), "t" (F, 3), "rms" (F,), "distances"
((F, n) or (N,)), optionally "residuals" (as distances) and "covariance" (F, 6, 6),
and "status" (F,) int8: an index into veltrane.STATUSES ("solved", "too few points",
"bad input", "degenerate geometry", "not converged", "inconsistent", "out of memory",
"underdetermined"). A frame without a
pose has NaN in its rows; an inconsistent frame keeps its rejected fit. Bit for bit the
results of estimate_pose one frame at a time.)doc");

    for (const char* name : {"find_distances", "estimate_pose", "estimate_poses", "estimate_pose_arrays"})
        refuseOtherArguments(module, name);
}
