/*
 * Presents solver results to Python as the read-only classes Pose and RobustPose. The getters
 * convert C++ fields to arrays, lists or plain values when they are read, and build the poses
 * nested in a result as separate Pose objects. Pickling uses nested tuples: robustState wraps
 * poseState, which wraps estimateState, and the restore functions read the same positions back.
 * Equality goes through the sameBits overloads, which follow the same nesting. A new result field
 * therefore has to be added to the state function, its restore function and the comparison
 * together, or it is lost in a pickle or ignored by ==.
 */
#include "pose_type.h"

#include <algorithm>
#include <cstdint>

#include <veltrane/robust.h>
#include <veltrane/rotation.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"

namespace veltrane_python {

namespace {

using veltrane::PoseEstimate;
using veltrane::PoseResult;

// An empty vector gives an array of length 0, not None; a getter for which empty means absent has
// to test for that itself, as linear_distances does.
py::object vectorArray(const std::vector<double>& values)
{
    return toArray(values.data(), {py::ssize_t(values.size())});
}

// The alternative of a planar pose as a Pose of its own, with the status, units and
// linear distances of the result it belongs to.
PoseResult alternativeOf(const PoseResult& pose)
{
    // The caller must have checked that pose.alternative holds a value. Only the PoseEstimate part
    // is assigned from it, so the new pose has no alternative of its own, and fields not copied
    // below, such as the warnings and the fitted camera, stay as PoseResult constructs them.
    PoseResult alternative;
    static_cast<PoseEstimate&>(alternative) = *pose.alternative;
    alternative.status = pose.status;
    alternative.message = pose.message;
    alternative.pixelUnits = pose.pixelUnits;
    alternative.planar = pose.planar;
    alternative.linearDistances = pose.linearDistances;
    return alternative;
}

// Pickled state: the fields of an estimate as plain Python values, exactly (doubles
// travel as floats, bit for bit).
py::tuple estimateState(const PoseEstimate& pose)
{
    // The order of these nine values is the format that restoreEstimate reads by index. The same
    // tuple serves the main pose, its planar alternative and each entry of alternatives, so a
    // change here affects all three.
    return py::make_tuple(pose.rotation, pose.translation, pose.centre, pose.distances, pose.residuals, pose.rms,
                          pose.iterations, pose.covariance, pose.distanceSigma);
}

void restoreEstimate(const py::tuple& state, PoseEstimate& pose)
{
    // The count is checked before any index is used. A value of the wrong type is caught later, by
    // the cast of its own element, which throws.
    if (state.size() != 9)
        throw py::value_error("Pose: not a pickled pose");
    pose.rotation = state[0].cast<veltrane::Matrix3>();
    pose.translation = state[1].cast<veltrane::Vector3>();
    pose.centre = state[2].cast<veltrane::Vector3>();
    pose.distances = state[3].cast<std::vector<double>>();
    pose.residuals = state[4].cast<std::vector<double>>();
    pose.rms = state[5].cast<double>();
    pose.iterations = state[6].cast<unsigned>();
    pose.covariance = state[7].cast<veltrane::Matrix6>();
    pose.distanceSigma = state[8].cast<std::vector<double>>();
}

// The fitted intrinsics (focal.h), or None when none were fitted.
py::object fittedCameraState(const PoseResult& pose)
{
    // Empty camera parameters are the mark of a pose without fitted intrinsics, the same test that
    // the camera, focal and focal_sigma getters use.
    if (pose.camera.parameters.empty())
        return py::none();
    // The model travels as its enumerator's number, so renumbering CameraModel would change what
    // existing pickles mean.
    return py::make_tuple(int(pose.camera.model), pose.camera.parameters, pose.intrinsicsNames,
                          pose.intrinsicsCovariance, pose.focal, pose.focalSigma);
}

void restoreFittedCamera(const py::handle& state, PoseResult& pose)
{
    // None leaves the camera as PoseResult constructed it, which mirrors what fittedCameraState
    // writes when nothing was fitted.
    if (state.is_none())
        return;
    const py::tuple fitted = state.cast<py::tuple>();
    if (fitted.size() != 6)
        throw py::value_error("Pose: not a pickled pose");
    pose.camera.model = veltrane::CameraModel(fitted[0].cast<int>());
    pose.camera.parameters = fitted[1].cast<std::vector<double>>();
    pose.intrinsicsNames = fitted[2].cast<std::vector<std::string>>();
    pose.intrinsicsCovariance = fitted[3].cast<std::vector<double>>();
    pose.focal = fitted[4].cast<double>();
    pose.focalSigma = fitted[5].cast<double>();
}

// Another pose of three points (alternatives[k]) as a Pose of its own, as alternativeOf.
PoseResult otherPoseOf(const PoseResult& pose, std::size_t k)
{
    // Unlike alternativeOf, this leaves linearDistances out, so they are not reported for the
    // other poses. k must be below pose.alternatives.size(). The new pose's own alternatives list
    // is not filled either, so the poses do not nest.
    PoseResult other;
    static_cast<PoseEstimate&>(other) = pose.alternatives[k];
    other.status = pose.status;
    other.message = pose.message;
    other.pixelUnits = pose.pixelUnits;
    other.planar = pose.planar;
    return other;
}

// Writes eleven elements, the estimate first and the fitted camera last. restorePose finds them by
// position, so a new element belongs at the end, with the upper limit there raised to match.
py::tuple poseState(const PoseResult& pose)
{
    py::list alternatives;
    for (const PoseEstimate& other : pose.alternatives)
        alternatives.append(estimateState(other));
    // Both branches of the conditional are wrapped in py::object because a tuple and None have
    // different C++ types.
    return py::make_tuple(estimateState(pose), int(pose.status), pose.message, pose.pixelUnits, pose.planar,
                          pose.alternative ? py::object(estimateState(*pose.alternative)) : py::object(py::none()),
                          pose.linearDistances, pose.warnings, pose.suspectedOutliers, alternatives,
                          fittedCameraState(pose));
}

PoseResult restorePose(const py::tuple& state)
{
    // Elements 0 to 6 are required and 7 to 10 are optional. A state of eight elements, for
    // example, restores the warnings but leaves the suspected outliers, the alternatives and the
    // fitted camera as PoseResult constructs them.
    if (state.size() < 7 || state.size() > 11)
        throw py::value_error("Pose: not a pickled pose");
    PoseResult pose;
    restoreEstimate(state[0].cast<py::tuple>(), pose);
    // The reverse of int(pose.status) in poseState: the stored number is the enumerator's value,
    // so the enumerators of PoseStatus must keep their numbers for pickles to keep their meaning.
    pose.status = veltrane::PoseStatus(state[1].cast<int>());
    pose.message = state[2].cast<std::string>();
    pose.pixelUnits = state[3].cast<bool>();
    pose.planar = state[4].cast<bool>();
    if (!state[5].is_none()) {
        // The optional needs a value before restoreEstimate can fill it through a reference.
        pose.alternative.emplace();
        restoreEstimate(state[5].cast<py::tuple>(), *pose.alternative);
    }
    pose.linearDistances = state[6].cast<std::vector<double>>();
    if (state.size() >= 8)
        pose.warnings = state[7].cast<std::vector<std::string>>();
    if (state.size() >= 9)
        pose.suspectedOutliers = state[8].cast<std::vector<std::size_t>>();
    if (state.size() >= 10)
        for (py::handle other : state[9].cast<py::list>()) {
            // Each estimate is appended empty and filled in place, which keeps the order of the
            // pickled list and so the ranking of the poses.
            pose.alternatives.emplace_back();
            restoreEstimate(py::reinterpret_borrow<py::tuple>(other), pose.alternatives.back());
        }
    if (state.size() >= 11)
        restoreFittedCamera(state[10], pose);
    return pose;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    // The sizes are compared first so that memcmp stays within both buffers, and empty vectors
    // skip it because their data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The fixed-size counterpart for rotation, translation, centre and covariance; the size is part of
// the type, so there is no length to compare.
template <std::size_t size>
bool sameBits(const std::array<double, size>& a, const std::array<double, size>& b)
{
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// The iteration count takes part too, so two fits that reach identical numbers in a different
// number of iterations are unequal.
bool sameBits(const PoseEstimate& a, const PoseEstimate& b)
{
    return sameBits(a.rotation, b.rotation) && sameBits(a.translation, b.translation) &&
           sameBits(a.centre, b.centre) && sameBits(a.distances, b.distances) &&
           sameBits(a.residuals, b.residuals) && std::memcmp(&a.rms, &b.rms, sizeof a.rms) == 0 &&
           a.iterations == b.iterations && sameBits(a.covariance, b.covariance) &&
           sameBits(a.distanceSigma, b.distanceSigma);
}

// The casts to PoseEstimate select the overload above; without them the call would pick this
// function again and recurse without end. The order of the tests matters as well: has_value() must
// agree before *b.alternative is read, and the sizes of alternatives must agree before std::equal,
// which reads as many elements from b as a holds. The lambda is there because an overloaded name
// cannot be passed to std::equal directly.
bool sameBits(const PoseResult& a, const PoseResult& b)
{
    return sameBits(static_cast<const PoseEstimate&>(a), static_cast<const PoseEstimate&>(b)) &&
           a.status == b.status && a.message == b.message && a.pixelUnits == b.pixelUnits && a.planar == b.planar &&
           a.alternative.has_value() == b.alternative.has_value() &&
           (!a.alternative || sameBits(*a.alternative, *b.alternative)) &&
           sameBits(a.linearDistances, b.linearDistances) && a.warnings == b.warnings &&
           a.suspectedOutliers == b.suspectedOutliers && a.alternatives.size() == b.alternatives.size() &&
           std::equal(a.alternatives.begin(), a.alternatives.end(), b.alternatives.begin(),
                      [](const PoseEstimate& x, const PoseEstimate& y) { return sameBits(x, y); }) &&
           a.camera.model == b.camera.model && sameBits(a.camera.parameters, b.camera.parameters) &&
           a.intrinsicsNames == b.intrinsicsNames && sameBits(a.intrinsicsCovariance, b.intrinsicsCovariance) &&
           std::memcmp(&a.focal, &b.focal, sizeof a.focal) == 0 &&
           std::memcmp(&a.focalSigma, &b.focalSigma, sizeof a.focalSigma) == 0;
}

// "rms 0.1234 px" of a repr.
std::string rmsText(const PoseResult& pose)
{
    char text[48];
    // Four significant digits, so an rms of 0.123456 in pixels reads "rms 0.1235 px". snprintf
    // never writes past the buffer, and %.4g changes to an exponent for very small or large
    // values, which keeps the text short.
    std::snprintf(text, sizeof text, "rms %.4g %s", pose.rms, pose.pixelUnits ? "px" : "rad");
    return text;
}

// std::vector<bool> packs its elements and offers no pointer to plain bools, so the mask is copied
// one element at a time instead of going through toArray.
py::array_t<bool> maskArray(const std::vector<bool>& mask)
{
    py::array_t<bool> array(py::ssize_t(mask.size()));
    bool* data = array.mutable_data();
    for (std::size_t i = 0; i < mask.size(); ++i)
        data[i] = mask[i];
    return array;
}

py::tuple robustState(const veltrane::RobustPoseResult& pose)
{
    // The whole Pose state is nested as element 0, so the fields of the base can grow without
    // moving the four that follow. The stop reason is stored as its enumerator's number, like the
    // status.
    return py::make_tuple(poseState(pose), std::vector<bool>(pose.inliers), pose.inlierCount, pose.samples, int(pose.stop));
}

veltrane::RobustPoseResult restoreRobust(const py::tuple& state)
{
    if (state.size() != 5)
        throw py::value_error("RobustPose: not a pickled pose");
    veltrane::RobustPoseResult pose;
    // Assigns the base part only; the fields of RobustPoseResult itself are filled from elements 1
    // to 4 below.
    static_cast<PoseResult&>(pose) = restorePose(state[0].cast<py::tuple>());
    pose.inliers = state[1].cast<std::vector<bool>>();
    pose.inlierCount = state[2].cast<std::size_t>();
    pose.samples = state[3].cast<unsigned>();
    pose.stop = veltrane::RobustStop(state[4].cast<int>());
    return pose;
}

}  // namespace

// Pose has to be registered before RobustPose, which names it as its base and inherits its
// getters. In both classes the typed __eq__ must come before the one that takes any handle,
// because pybind11 tries overloads in the order of their definition and the second would accept
// every operand. Its NotImplemented leaves a comparison with an unrelated type to Python, where ==
// then ends as False instead of raising TypeError.
void bindPose(py::module_& module)
{
    py::class_<PoseResult>(module, "Pose", R"doc(A camera pose estimated from object points and their image measurements.

Convention: x_camera = R @ X + t for an object point X (object frame); the camera
centre in the object frame is -R.T @ t. Lengths are in the units of the object points;
residuals in pixels when a camera was given, otherwise in radians.)doc")
        .def_property_readonly(
            "R", [](const PoseResult& p) { return toArray(p.rotation.data(), {3, 3}); },
            "(3, 3) rotation from the object frame to the camera frame.")
        .def_property_readonly(
            "rvec",
            [](const PoseResult& p) {
                // Derived from R at each read and not stored, so it cannot disagree with R. w
                // lives only during this call, so the returned array must own its data.
                const veltrane::Vector3 w = veltrane::rotationVector(p.rotation);
                return toArray(w.data(), {3});
            },
            "(3,) the rotation R as a rotation vector (axis times angle in radians, |rvec| <= pi), "
            "R = expm(skew(rvec)): the rvec of cv2.Rodrigues and cv2.solvePnP.")
        .def_property_readonly(
            "t", [](const PoseResult& p) { return toArray(p.translation.data(), {3}); },
            "(3,) translation: the object frame's origin in the camera frame.")
        .def_property_readonly(
            "centre", [](const PoseResult& p) { return toArray(p.centre.data(), {3}); },
            "(3,) camera centre in the object frame, -R.T @ t.")
        .def_property_readonly(
            "distances", [](const PoseResult& p) { return vectorArray(p.distances); },
            "(n,) distance from the camera centre to each object point, |R @ X_i + t|.")
        .def_property_readonly(
            "residuals", [](const PoseResult& p) { return vectorArray(p.residuals); },
            "(n,) per point: reprojection error in pixels with a camera, otherwise the angle in radians "
            "between the measured ray and R @ X_i + t.")
        .def_property_readonly(
            "rms", [](const PoseResult& p) { return p.rms; }, "Root mean square of the residuals.")
        .def_property_readonly(
            "residual_unit", [](const PoseResult& p) { return p.pixelUnits ? "pixels" : "radians"; },
            "\"pixels\" or \"radians\": the unit of residuals and rms.")
        .def_property_readonly(
            "iterations", [](const PoseResult& p) { return p.iterations; },
            "Levenberg-Marquardt iterations of the refinement.")
        .def_property_readonly(
            "covariance", [](const PoseResult& p) { return toArray(p.covariance.data(), {6, 6}); },
            "(6, 6) covariance of the pose parameters (omega, tau), where the true pose is "
            "R = expm(skew(omega)) @ R_hat and t = t_hat + tau: sigma^2 (J^T J)^-1, sigma^2 from the "
            "residuals with 2n - 6 degrees of freedom.")
        .def_property_readonly(
            "distance_sigma", [](const PoseResult& p) { return vectorArray(p.distanceSigma); },
            "(n,) standard deviation of each distance, propagated from the covariance.")
        .def_property_readonly(
            "status", [](const PoseResult& p) { return veltrane::statusName(p.status); },
            "\"solved\" for a returned pose; the reason of a SolveError's pose (\"inconsistent\").")
        .def_property_readonly(
            "message", [](const PoseResult& p) { return p.message; }, "What the solver says about the result.")
        .def_property_readonly(
            "planar", [](const PoseResult& p) { return p.planar; },
            "True when the object points lie (nearly) in a plane.")
        .def_property_readonly(
            "alternative",
            [](const PoseResult& p) { return p.alternative ? py::cast(alternativeOf(p)) : py::object(py::none()); },
            "For a planar object, the other pose of the plane when its RMS is within 2 x this one's "
            "(a Pose without an alternative of its own), otherwise None.")
        .def_property_readonly(
            "linear_distances",
            [](const PoseResult& p) {
                // An empty vector stands for a linear stage that found nothing, and is reported as
                // None instead of an array of length 0.
                return p.linearDistances.empty() ? py::object(py::none()) : vectorArray(p.linearDistances);
            },
            "(n,) distances of the linear stage before refinement, or None when it found none. The linear "
            "stage solves on a few well-spread points only (5 by default, as its cost grows with the cube of "
            "the count), so every other point is NaN, as is a point it left out, and all are NaN when a "
            "three-point start settled the pose without it; the refined distances are in distances.")
        .def_property_readonly(
            "warnings", [](const PoseResult& p) { return p.warnings; },
            "What the pattern of the pixel residuals says about the camera (a distortion left out, a "
            "principal point or focal length off), one sentence each; empty when nothing.")
        .def_property_readonly(
            "suspected_outliers",
            [](const PoseResult& p) {
                // Indices are widened or converted one by one from std::size_t to a signed 64-bit
                // integer, so the dtype is the same on every platform. With no suspects the result
                // is an empty array, not None.
                py::array_t<std::int64_t> indices(py::ssize_t(p.suspectedOutliers.size()));
                for (std::size_t k = 0; k < p.suspectedOutliers.size(); ++k)
                    indices.mutable_data()[k] = std::int64_t(p.suspectedOutliers[k]);
                return indices;
            },
            "(k,) int: indices, ascending, of the points whose residuals lie far beyond the others' (beyond "
            "both the bound clean noise passes once in 1,000 fits and max_rms): likely wrong correspondences "
            "that least squares has averaged in, which ransac= leaves out. Empty below six points.")
        .def_property_readonly(
            "alternatives",
            [](const PoseResult& p) {
                // A new list of new Pose objects is made at each read, so a caller who changes the
                // list does not change this pose.
                py::list others;
                for (std::size_t k = 0; k < p.alternatives.size(); ++k)
                    others.append(py::cast(otherPoseOf(p, k)));
                return others;
            },
            "For three points (status \"underdetermined\", the pose of SolveError.pose): the other poses that "
            "fit them, best first, as Poses; [this pose] + alternatives is every pose. Empty otherwise.")
        .def_property_readonly(
            "camera",
            [](const PoseResult& p) { return p.camera.parameters.empty() ? py::object(py::none()) : py::cast(p.camera); },
            "The fitted veltrane.Camera when intrinsics were fitted (image_size=, or refine=), "
            "otherwise None.")
        .def_property_readonly(
            "focal",
            [](const PoseResult& p) { return p.camera.parameters.empty() ? py::object(py::none()) : py::cast(p.focal); },
            "The fitted focal length in pixels (image_size=, or refine=), otherwise None.")
        .def_property_readonly(
            "focal_sigma",
            [](const PoseResult& p) {
                // The test is on the camera's parameters and not on the sigma, since 0 is a
                // meaningful sigma for a focal length that was held fixed.
                return p.camera.parameters.empty() ? py::object(py::none()) : py::cast(p.focalSigma);
            },
            "The standard deviation of the fitted focal length in pixels, from the covariance over the pose and "
            "the free intrinsics (0 when f was not free); None when no intrinsics were fitted.")
        .def_property_readonly(
            "intrinsics_covariance",
            [](const PoseResult& p) {
                // The side of the matrix comes from the number of names: with "f" and "k1" free, m
                // is 2 and the flat vector of 4 values becomes a (2, 2) array. The vector must
                // therefore hold m * m values.
                const std::size_t m = p.intrinsicsNames.size();
                if (m == 0)
                    return py::object(py::none());
                // Wrapped in py::object so that both return statements of the lambda have the same
                // type, as its deduced return type requires.
                return py::object(toArray(p.intrinsicsCovariance.data(), {py::ssize_t(m), py::ssize_t(m)}));
            },
            "(k, k) covariance of the free intrinsics, in the order of intrinsics_names, or None.")
        .def_property_readonly(
            "intrinsics_names", [](const PoseResult& p) { return p.intrinsicsNames; },
            "The free intrinsics, of \"f\", \"cx\", \"cy\", \"k1\" in that order; empty when none.")
        .def("__eq__", [](const PoseResult& a, const PoseResult& b) { return sameBits(a, b); })
        .def("__eq__", [](const PoseResult&, py::handle) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); })
        .def("__repr__",
             [](const PoseResult& p) {
                 // The point count is taken from distances, which has one entry per point. A
                 // solved pose of six points reads, for example, "<veltrane.Pose solved, 6 points,
                 // rms 0.1235 px>".
                 return "<veltrane.Pose " + std::string(veltrane::statusName(p.status)) + ", " +
                        std::to_string(p.distances.size()) + " points, " + rmsText(p) +
                        (p.alternative ? ", with an alternative" : "") + ">";
             })
        .def_property_readonly(
            "inliers", [](const PoseResult&) { return py::none(); },
            "None: a least-squares pose uses every point (see RobustPose.inliers).")
        .def(py::pickle([](const PoseResult& p) { return poseState(p); },
                        [](const py::tuple& state) { return restorePose(state); }));

    using veltrane::RobustPoseResult;
    // Getters defined here hide those of Pose with the same name: inliers is a mask here but None
    // on a Pose. The class also needs a pickle of its own, since the inherited state would hold
    // only the Pose part and drop the inliers, the sample count and the stop reason.
    py::class_<RobustPoseResult, PoseResult>(module, "RobustPose", R"doc(The pose of estimate_pose(..., ransac=...).

A Pose fitted to the inliers only: residuals and distances of every point, rms and
covariance over the inliers.)doc")
        .def_property_readonly(
            "inliers", [](const RobustPoseResult& p) { return maskArray(p.inliers); },
            "(n,) bool: the points within the threshold of the pose.")
        .def_property_readonly(
            "inlier_count", [](const RobustPoseResult& p) { return p.inlierCount; }, "How many inliers.")
        .def_property_readonly(
            "samples", [](const RobustPoseResult& p) { return p.samples; }, "RANSAC iterations run.")
        .def_property_readonly(
            "stop", [](const RobustPoseResult& p) { return veltrane::robustStopName(p.stop); },
            "Why sampling stopped: \"confident\", \"iteration limit\" or \"no hypothesis\".")
        .def("__repr__",
             [](const RobustPoseResult& p) {
                 // The total is the length of the mask, which has one flag per point whether or
                 // not it is an inlier, as in "18 of 20 points inliers".
                 return "<veltrane.RobustPose " + std::string(veltrane::statusName(p.status)) + ", " +
                        std::to_string(p.inlierCount) + " of " + std::to_string(p.inliers.size()) +
                        " points inliers, " + rmsText(p) + " over them" +
                        (p.alternative ? ", with an alternative" : "") + ">";
             })
        .def("__eq__",
             [](const RobustPoseResult& a, const RobustPoseResult& b) {
                 // Here sameBits resolves to the PoseResult overload, the nearest base, so the
                 // whole Pose part is compared before the mask and the sample count.
                 return sameBits(a, b) && a.inliers == b.inliers && a.samples == b.samples;
             })
        .def("__eq__", [](const RobustPoseResult&, py::handle) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); })
        .def(py::pickle([](const RobustPoseResult& p) { return robustState(p); },
                        [](const py::tuple& state) { return restoreRobust(state); }));
}

}  // namespace veltrane_python
