/*
 * Takes a pose call from Python arguments to a Python answer. readSetting comes first, because
 * whether a camera is set decides the units, names and column counts that readRansac and readFrame
 * use. solveInto then works on the converted arrays without touching Python objects, and answerOf
 * turns its result into a Pose, a RobustPose or an exception object. Bad arguments throw at once,
 * whereas a failed solve comes back as a value, which isError tells apart from a pose.
 */
#include "pose_setting.h"

#include <cmath>
#include <utility>

#include "calling.h"
#include "camera_type.h"
#include "options.h"
#include "pose_type.h"

namespace veltrane_python {

namespace {

// The Pose (a RobustPose for a robust result) of a solved problem, or the error that
// estimate_pose raises for it: MemoryError when storage ran out, otherwise SolveError; a
// rejected fit (status inconsistent) and the poses of three points travel with the error.
template <class Result>
py::object poseOrError(Result&& result)
{
    if (result.status == veltrane::PoseStatus::solved)
        return py::cast(std::move(result));
    // Calling the exception type only creates the instance; nothing is raised here.
    if (result.status == veltrane::PoseStatus::outOfMemory)
        return py::reinterpret_borrow<py::object>(PyExc_MemoryError)(result.message);
    // Status and message are copied out now, since the cast below may move the result away.
    const std::string status = veltrane::statusName(result.status);
    std::string message = result.message.empty() ? status : result.message;
    if (!result.suspectedOutliers.empty()) {
        message += "; the points of indices";
        // Indices 3 and 7 give "; the points of indices 3, 7 fit far worse ...".
        for (std::size_t k = 0; k < result.suspectedOutliers.size(); ++k)
            message += (k == 0 ? " " : ", ") + std::to_string(result.suspectedOutliers[k]);
        message += " fit far worse than the others (wrong correspondences?): estimate_pose(..., ransac=True) "
                   "leaves such points out";
    }
    // An inconsistent result without distances holds no fit to show, so its error carries None.
    const bool fitted = (result.status == veltrane::PoseStatus::inconsistent && !result.distances.empty()) ||
                        result.status == veltrane::PoseStatus::underdetermined;
    py::object pose = fitted ? py::cast(std::move(result)) : py::object(py::none());
    return solveError(message, status, pose);
}

}  // namespace

void readRansac(py::handle ransac, Setting& setting)
{
    // True and False are matched by identity before any number is read, so neither reaches
    // readRansacThreshold.
    if (ransac.is_none() || ransac.ptr() == Py_False)
        return;
    veltrane::RobustPoseOptions robust;
    if (ransac.ptr() != Py_True) {
        const double threshold = readRansacThreshold(ransac, setting.camera.has_value());
        (setting.camera ? robust.thresholdPixels : robust.thresholdRadians) = threshold;
    }
    // This is a copy: a change to setting.solve.pose after this point does not reach the robust
    // options.
    robust.pose = setting.solve.pose;
    setting.solve.robust = robust;
}

Setting readSetting(py::handle camera, py::handle maxRms, py::handle dist, bool fisheye)
{
    Setting setting;
    setting.model = readModelCamera(camera, dist, fisheye);
    if (setting.model) {
        const std::vector<double>& p = setting.model->parameters;
        // A model whose first parameter is "f" has one focal length for both axes, which shifts
        // the principal point down by one: [800, 320, 240] becomes {800, 800, 320, 240}, while
        // [800, 810, 320, 240] is taken as it stands.
        const bool single = veltrane::cameraParameterNames(setting.model->model)[0] == "f";
        setting.camera = veltrane::CameraIntrinsics{p[0], single ? p[0] : p[1], p[single ? 1 : 2], p[single ? 2 : 3]};
    } else if (!camera.is_none()) {
        const std::array<double, 4> k = readCamera(camera, "camera");
        setting.camera = veltrane::CameraIntrinsics{k[0], k[1], k[2], k[3]};
    }
    if (!maxRms.is_none()) {
        // The limit goes to the field of the unit in use, so the camera has to be settled above.
        const double limit = readPositiveNumber(maxRms, "max_rms");
        (setting.camera ? setting.solve.pose.maximumRmsPixels : setting.solve.pose.maximumRmsRadians) = limit;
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

void solveInto(const Frame& frame, const Setting& setting, veltrane::RobustPoseResult& result)
{
    // An image size takes precedence over camera and model, which are not passed on in this
    // branch.
    if (setting.imageSize) {
        result = veltrane::solvePose(veltrane::PoseProblem(frame.objectPoints.count, frame.objectPoints.values.data(),
                                                           frame.measurements.values.data(), *setting.imageSize),
                                     setting.solve);
        return;
    }
    // The problem is given pointers into frame and setting, so both must stay alive and unchanged
    // until solvePose returns.
    const veltrane::PoseProblem problem = veltrane::PoseProblem::seenBy(
        frame.objectPoints.count, frame.objectPoints.values.data(), frame.measurements.values.data(),
        setting.model ? &*setting.model : nullptr, setting.camera ? &*setting.camera : nullptr);
    result = veltrane::solvePose(problem, setting.solve);
}

py::object answerOf(veltrane::RobustPoseResult&& result, const Setting& setting)
{
    // The cast to the base picks the PoseResult instance of the template, so a least-squares
    // answer becomes a Pose and not a RobustPose.
    if (!setting.solve.robust)
        return poseOrError(std::move(static_cast<veltrane::PoseResult&>(result)));
    return poseOrError(std::move(result));
}

bool isError(const py::object& value)
{
    return PyExceptionInstance_Check(value.ptr());
}
Frame readFrameOf(py::handle item, std::size_t i, const Setting& setting)
{
    // The trailing space joins the prefix to an array's name, as in "frames[3] pixels"; the
    // message below cuts it off to give "frames[3]: expected a pair".
    const std::string prefix = "frames[" + std::to_string(i) + "] ";
    if (!py::isinstance<py::sequence>(item) || py::len(item) != 2)
        throw py::value_error(prefix.substr(0, prefix.size() - 1) + ": expected a pair (object_points, " +
                              (setting.camera ? "pixels)" : "image_rays)"));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    return readFrame(pair[0], pair[1], setting, prefix);
}

}  // namespace veltrane_python
