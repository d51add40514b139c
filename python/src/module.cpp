// The extension veltrane._veltrane: converts numpy input, calls the libraries with the
// GIL released, and turns their answers into arrays and their refusals into exceptions.
// A char* message thrown inside a library becomes veltrane.LibraryError with its text,
// std::bad_alloc becomes MemoryError.
#include <Veltrane.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "arrays.h"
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

py::array_t<double> findDistances(py::handle objectPointsArgument, py::handle imageRaysArgument)
{
    const std::vector<CVeltrane::point3d> objectPoints = readPoints(objectPointsArgument, "object_points");
    const std::vector<CVeltrane::point3d> imageRays = readPoints(imageRaysArgument, "image_rays");
    const std::size_t n = commonCount(objectPoints.size(), imageRays.size(), "", "image_rays");
    if (n < veltrane::minimumPointCount)
        raise(solveError("at least " + std::to_string(veltrane::minimumPointCount) + " points are needed, got " + std::to_string(n),
                         "too few points"));
    if (n > UINT_MAX)
        raise(solveError(std::to_string(n) + " points are more than the solver takes", "bad input"));

    std::vector<double> distances(n);
    bool solved = false;
    {
        py::gil_scoped_release release;
        solved = CVeltrane::findDistances(unsigned(n), objectPoints.data(), imageRays.data(), distances.data());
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
    std::optional<veltrane::CameraIntrinsics> camera;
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

Setting readSetting(py::handle camera, py::handle maxRms)
{
    Setting setting;
    if (!camera.is_none()) {
        const std::array<double, 4> k = readCamera(camera, "camera");
        setting.camera = veltrane::CameraIntrinsics{k[0], k[1], k[2], k[3]};
    }
    if (!maxRms.is_none()) {
        const bool number = PyFloat_Check(maxRms.ptr()) || PyLong_Check(maxRms.ptr());
        const double limit = number ? PyFloat_AsDouble(maxRms.ptr()) : std::nan("");
        if (!(limit > 0.0))
            throw py::value_error("max_rms: expected a positive number, got " + py::repr(maxRms).cast<std::string>());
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
    else if (setting.camera)
        result = veltrane::estimatePoseRobust(n, points, measured, *setting.camera, *setting.robust);
    else
        result = veltrane::estimatePoseRobust(n, points, measured, *setting.robust);
}

// The Pose of a solved problem, or the SolveError that estimate_pose raises for it; a
// rejected fit (status inconsistent) travels with the error.
py::object poseOrError(veltrane::PoseResult&& result)
{
    if (result.status == veltrane::PoseStatus::solved)
        return py::cast(std::move(result));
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

py::object estimatePose(py::handle objectPoints, py::handle imageRays, py::handle pixels, py::handle camera,
                        py::handle maxRms, py::handle ransac)
{
    if (imageRays.is_none() == pixels.is_none())
        throw py::value_error("estimate_pose: give either image_rays or pixels (with camera)");
    if (!pixels.is_none() && camera.is_none())
        throw py::value_error("pixels: a camera (fx, fy, cx, cy) is needed to turn pixels into rays");
    if (!imageRays.is_none() && !camera.is_none())
        throw py::value_error("camera: only used with pixels=...; the second argument is image_rays, which need no camera");
    Setting setting = readSetting(camera, maxRms);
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

// Solves frames[i] into results[i] on `threads` threads, the caller's among them. A
// thread that cannot be started leaves its share to the others. What a frame throws
// is kept and rethrown for the first such frame in input order. When the caller is
// Python's main thread it looks for a pending signal every few frames, so that Ctrl-C
// stops a long batch: then the result is false and the Python error is set.
bool solveAll(const std::vector<Frame>& frames, const Setting& setting, unsigned threads, bool watchSignals,
              std::vector<veltrane::RobustPoseResult>& results)
{
    const std::size_t framesPerSignalCheck = 32;  // some milliseconds of work
    std::vector<std::exception_ptr> failures(frames.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> interrupted{false};
    auto work = [&](bool caller) {
        std::size_t solved = 0;
        for (std::size_t i = next++; i < frames.size() && !interrupted; i = next++) {
            try {
                solveInto(frames[i], setting, results[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
            if (caller && watchSignals && ++solved % framesPerSignalCheck == 0) {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0)
                    interrupted = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(work, false);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(true);
    for (std::thread& helper : helpers)
        helper.join();
    if (interrupted)
        return false;
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return true;
}

// The cores this process may run on (its affinity mask where the system has one).
std::size_t availableCores()
{
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return std::size_t(CPU_COUNT(&cores));
#endif
    return std::thread::hardware_concurrency();
}

unsigned readThreads(py::handle threads, std::size_t frameCount)
{
    std::size_t count = availableCores();
    if (!threads.is_none()) {
        const bool integer = PyLong_Check(threads.ptr()) && !PyBool_Check(threads.ptr());
        int overflow = 0;
        long long requested = integer ? PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow) : 0;
        if (overflow > 0)
            requested = LLONG_MAX;  // more than there are frames, which is the cap anyway
        if (!integer || requested < 1)
            throw py::value_error("threads: expected a positive count, got " + py::repr(threads).cast<std::string>());
        count = std::size_t(requested);
    }
    if (count > frameCount)
        count = frameCount;
    return unsigned(count < 1 ? 1 : count);
}

py::list estimatePoses(py::iterable framesArgument, py::handle camera, py::handle threadsArgument, py::handle maxRms,
                       py::handle ransac)
{
    Setting setting = readSetting(camera, maxRms);
    readRansac(ransac, setting);
    std::vector<Frame> frames;
    for (py::handle item : framesArgument) {
        const std::string prefix = "frames[" + std::to_string(frames.size()) + "] ";
        if (!py::isinstance<py::sequence>(item) || py::len(item) != 2)
            throw py::value_error(prefix.substr(0, prefix.size() - 1) + ": expected a pair (object_points, " +
                                  (setting.camera ? "pixels)" : "image_rays)"));
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
        frames.push_back(readFrame(pair[0], pair[1], setting, prefix));
    }
    const unsigned threads = readThreads(threadsArgument, frames.size());

    const py::module_ threading = py::module_::import("threading");
    const bool mainThread = threading.attr("current_thread")().is(threading.attr("main_thread")());

    std::vector<veltrane::RobustPoseResult> results(frames.size());
    bool finished = false;
    {
        py::gil_scoped_release release;
        finished = solveAll(frames, setting, threads, mainThread, results);
    }
    if (!finished)
        throw py::error_already_set();
    py::list answers(results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
        answers[i] = answerOf(std::move(results[i]), setting);
    return answers;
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

const char* const estimatePoseTemplate = R"doc(estimate_pose(object_points, image_rays=None, *, pixels=None, camera=None, max_rms=None, ransac=None) -> Pose

The camera pose and the distances to the object points, refined against the
measurements: a linear start from the N-point passes, refinement of the distances and
then of the pose by Levenberg-Marquardt on the image residuals.

object_points: (n, 3) or (n, 1, 3), n >= 4, in the object's frame (any unit); three
    points raise SolveError "underdetermined" with the best of the poses that fit them.
image_rays: (n, 3) or (n, 1, 3), ray directions in the camera frame (any non-zero length);
    residuals are then angles in radians.
pixels: (n, 2) or (n, 1, 2), undistorted pixel coordinates, instead of image_rays;
    needs camera. Residuals are then in pixels.
camera: (fx, fy, cx, cy) in pixels or a 3 x 3 camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]].
max_rms: above this RMS residual the fit is rejected as inconsistent (pixels with a
    camera, radians without); by default DEFAULT_PIXELS px or DEFAULT_RADIANS rad.
ransac: True (threshold DEFAULT_RANSAC_PIXELS px or DEFAULT_RANSAC_RADIANS rad) or an inlier
    threshold (pixels with a camera, radians without) for the robust pose, n >= 4: the
    least-squares pose of the points within the threshold of the best RANSAC model,
    returned as a RobustPose whose inliers are a boolean array.

Raises ValueError for arrays of another shape or dtype or unequal row counts,
SolveError with a status ("too few points", "bad input", "degenerate geometry",
"not converged", "inconsistent") and a message when there is no pose; for an
inconsistent fit the rejected Pose is the error's pose.)doc";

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
    module.def("_raise_inside", &raiseInside, py::arg("kind"));

    module.def("find_distances", &findDistances, py::arg("object_points"), py::arg("image_rays"),
               R"doc(find_distances(object_points, image_rays) -> ndarray of shape (n,)

The distance from the camera centre to every object point, by the library's linear
N-point method: bit for bit the result of the C++ call CVeltrane::findDistances.

object_points: (n, 3) or (n, 1, 3), n >= 5, in the object's frame (any unit).
image_rays: (n, 3) or (n, 1, 3), the direction of the ray from the camera centre through
    the image of each point, in the camera frame, of any non-zero length.
Returns float64 distances in the units of the object points.

Raises ValueError for arrays of another shape or dtype or unequal row counts,
SolveError (status "too few points" or "no solution") when the solver refuses the
problem or finds no distances, LibraryError for a message thrown inside the library.)doc");

    static const std::string estimatePoseDoc = withDefaultLimits(estimatePoseTemplate);
    module.def("estimate_pose", &estimatePose, py::arg("object_points"), py::arg("image_rays") = py::none(),
               py::kw_only(), py::arg("pixels") = py::none(), py::arg("camera") = py::none(),
               py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(),
               estimatePoseDoc.c_str());

    module.def("estimate_poses", &estimatePoses, py::arg("frames"), py::kw_only(), py::arg("camera") = py::none(),
               py::arg("threads") = py::none(), py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(),
               R"doc(estimate_poses(frames, *, camera=None, threads=None, max_rms=None, ransac=None) -> list

estimate_pose for a batch of frames, solved on a pool of threads with the GIL released.

frames: an iterable of pairs (object_points, pixels) when camera is given, otherwise
    (object_points, image_rays), each as estimate_pose takes them.
camera, max_rms, ransac: as for estimate_pose, the same for every frame.
threads: how many threads solve (the caller's among them); by default one per core
    this process may use.
Returns a list in input order: for each frame the Pose that estimate_pose returns, or
the SolveError that it raises (not raised here, so that one bad frame does not lose the
batch); bit for bit the results of estimate_pose one frame at a time. Bad arrays raise
ValueError naming the frame before anything is solved.)doc");
}
