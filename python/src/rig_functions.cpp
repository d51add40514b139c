/*
 * Builds a rig of calibrated cameras from Python values and estimates its pose from object points,
 * each paired with a pixel and the index of the camera that saw it. makeRig reads every camera
 * with its pose on the rig and then has rigProblem judge the whole, so a bad rig raises when it is
 * constructed. estimateRigPose borrows that rig, reads all other arguments while it holds the GIL,
 * releases it for the solve and takes it back to build the answer. Counts and camera indices are
 * checked before pointers to the data go to the solver.
 */
#include "rig_functions.h"

#include <veltrane/problem.h>
#include <veltrane/rig.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "calling.h"
#include "camera_type.h"
#include "options.h"
#include "pose_setting.h"

namespace veltrane_python {

namespace {

// A camera in any form estimate_pose takes: a veltrane.Camera, K or (fx, fy, cx, cy).
veltrane::Camera readRigCamera(py::handle value, const std::string& name)
{
    // The model form is tried first; only when that yields nothing is the value read as K or four
    // numbers, which become a pinhole camera with its parameters in the order fx, fy, cx, cy.
    if (std::optional<veltrane::Camera> model = readModelCamera(value, py::none()))
        return *model;
    const std::array<double, 4> k = readCamera(value, name);
    return {veltrane::CameraModel::pinhole, {k[0], k[1], k[2], k[3]}};
}

// cam_from_rig as an (R, t) pair or a 3 × 4 matrix [R | t].
void readCamFromRig(py::handle value, const std::string& name, veltrane::RigCamera& camera)
{
    const py::module_ numpy = py::module_::import("numpy");
    py::array rotation, translation;
    // Gives contiguous row-major float64, which the plain copies through data() at the end rely
    // on. Input that NumPy cannot convert raises NumPy's own error.
    const auto asDoubles = [&](py::handle array) {
        return py::array(numpy.attr("ascontiguousarray")(array, py::arg("dtype") = "float64"));
    };
    // Length tells the forms apart: a pair has 2 entries, while a 3 x 4 matrix, nested list or
    // array, has 3 rows.
    if (py::isinstance<py::sequence>(value) && py::len(value) == 2) {
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
        rotation = asDoubles(pair[0]);
        // Flattened so that a 3 x 1 column, the shape OpenCV returns for T, is taken as well as
        // (3,). R gets no such treatment and must be 3 x 3.
        translation = asDoubles(numpy.attr("ravel")(pair[1]));
    } else {
        const py::array whole = asDoubles(value);
        if (whole.ndim() != 2 || whole.shape(0) != 3 || whole.shape(1) != 4)
            throw py::value_error(name + ": expected an (R, t) pair or a 3 x 4 matrix [R | t]");
        // Both slices are views that step over the 4-column rows, so they go through asDoubles
        // again to be packed; without that, data()[3] would be the first entry of t and not
        // R[1][0].
        rotation = asDoubles(whole[py::make_tuple(py::slice(0, 3, 1), py::slice(0, 3, 1))]);
        translation = asDoubles(whole[py::make_tuple(py::slice(0, 3, 1), 3)]);
    }
    // Checked for both forms, since the copies below read exactly 9 and 3 values whatever the
    // arrays hold.
    if (rotation.ndim() != 2 || rotation.shape(0) != 3 || rotation.shape(1) != 3 || translation.ndim() != 1 ||
        translation.shape(0) != 3)
        throw py::value_error(name + ": expected R of shape (3, 3) and t of 3 values");
    const auto R = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(rotation);
    const auto t = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(translation);
    for (std::size_t k = 0; k < 9; ++k)
        camera.rotation[k] = R.data()[k];
    for (std::size_t k = 0; k < 3; ++k)
        camera.translation[k] = t.data()[k];
}

// The constructor behind Rig(...) in Python: an exception at any step means that no Rig object
// comes into being.
veltrane::Rig makeRig(const py::sequence& cameras, const py::sequence& camFromRig)
{
    // Compared first because the loop indexes both sequences by the camera count; 3 cameras with 2
    // poses would run past the second list.
    if (py::len(cameras) != py::len(camFromRig))
        throw py::value_error("cam_from_rig: " + std::to_string(py::len(camFromRig)) + " poses for " +
                              std::to_string(py::len(cameras)) + " cameras");
    veltrane::Rig rig;
    for (std::size_t k = 0; k < py::len(cameras); ++k) {
        veltrane::RigCamera camera;
        // The position goes into the name, so an error points at the entry, such as cameras[1].
        camera.camera = readRigCamera(cameras[k], "cameras[" + std::to_string(k) + "]");
        readCamFromRig(camFromRig[k], "cam_from_rig[" + std::to_string(k) + "]", camera);
        rig.cameras.push_back(camera);
    }
    // An empty string means no problem. The check waits for the full rig, and as the bindings
    // offer no setters, a rig that passed here is not changed from Python later.
    if (const std::string problem = veltrane::rigProblem(rig); !problem.empty())
        throw py::value_error("rig: " + problem);
    return rig;
}

// camera_index: n whole numbers, each naming a camera of the rig.
std::vector<std::uint32_t> readCameraIndex(py::handle value, std::size_t n, std::size_t cameras)
{
    const py::array given = py::module_::import("numpy").attr("asarray")(value);
    // The kind is tested before any conversion, so floats and booleans are refused and not rounded
    // or cast. An empty plain list becomes a float64 array in NumPy and is refused too.
    const char kind = given.dtype().kind();
    if (given.ndim() != 1 || (kind != 'i' && kind != 'u'))
        throw py::value_error("camera_index: expected a 1-d array of integers, one per object point");
    if (std::size_t(given.shape(0)) != n)
        throw py::value_error("camera_index: " + std::to_string(given.shape(0)) + " indices for " + std::to_string(n) +
                              " object points");
    const auto indices = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(given);
    std::vector<std::uint32_t> cameraOf(n);
    for (std::size_t i = 0; i < n; ++i) {
        const long long k = indices.data()[i];
        // Negative indices do not count from the end as in Python: with 3 cameras, 0 to 2 pass,
        // and -1 and 3 raise. A uint64 above 2^63 - 1 turns negative in the cast to long long and
        // is caught here as well.
        if (k < 0 || std::size_t(k) >= cameras)
            throw py::value_error("camera_index[" + std::to_string(i) + "] is " + std::to_string(k) + ": the rig has " +
                                  std::to_string(cameras) + " cameras");
        cameraOf[i] = std::uint32_t(k);
    }
    return cameraOf;
}

py::object estimateRigPose(py::handle objectPoints, py::handle imagePoints, py::handle cameraIndex,
                           const veltrane::Rig& rig, py::handle ransac, py::handle maxRms)
{
    // The rig's pixels are pixels: max_rms and the ransac threshold are read as such.
    Setting setting = readSetting(py::make_tuple(1.0, 1.0, 0.0, 0.0), maxRms);
    readRansac(ransac, setting);
    const Rows points = readRows(objectPoints, "object_points", 3);
    const Rows pixels = readRows(imagePoints, "image_points", 2);
    // The solver is given one count for both arrays and for the camera indices, so they have to
    // agree before it gets their pointers.
    commonCount(points.count, pixels.count, "", "image_points");
    const std::vector<std::uint32_t> cameraOf = readCameraIndex(cameraIndex, points.count, rig.cameras.size());
    veltrane::RobustPoseResult result;
    {
        // The problem is built from pointers into `points`, `pixels` and `cameraOf`, locals that
        // outlive this block. No Python object may be touched until the GIL is held again.
        py::gil_scoped_release release;
        result = veltrane::solvePose(
            veltrane::PoseProblem(points.count, points.values.data(), pixels.values.data(), cameraOf.data(), rig),
            setting.solve);
    }
    py::object answer = answerOf(std::move(result), setting);
    // A failed solve comes back from answerOf as an error object, which track_poses stores in its
    // list; a single call raises it.
    if (isError(answer))
        raise(answer);
    return answer;
}

}  // namespace

void bindRig(py::module_& module)
{
    // Registered before estimate_rig_pose, so that the signature pybind11 generates for that
    // function shows the Python name Rig and not the C++ type.
    py::class_<veltrane::Rig>(module, "Rig", R"doc(Rig(cameras, cam_from_rig)

Calibrated cameras fixed to one body. cameras: each in any form estimate_pose takes
(fx, fy, cx, cy), a 3 x 3 K or a veltrane.Camera; cam_from_rig: for each camera its pose
on the rig as an (R, t) pair or a 3 x 4 matrix [R | t], x_cam = R x_rig + t, with t in
the object points' unit (as cv2.stereoCalibrate's R, T give the second camera of a pair
when the first is the rig frame).)doc")
        .def(py::init(&makeRig), py::arg("cameras"), py::arg("cam_from_rig"))
        .def("__len__", [](const veltrane::Rig& rig) { return rig.cameras.size(); })
        .def_property_readonly(
            "cameras",
            [](const veltrane::Rig& rig) {
                // Copies, which pybind11/stl.h turns into a list, so editing that list leaves the
                // rig as it is. A camera given as K or four numbers reads back as a pinhole
                // Camera.
                std::vector<veltrane::Camera> cameras;
                for (const veltrane::RigCamera& camera : rig.cameras)
                    cameras.push_back(camera.camera);
                return cameras;
            },
            "The cameras, as veltrane.Camera.")
        .def_property_readonly(
            "cam_from_rig",
            [](const veltrane::Rig& rig) {
                // Poses come back as pairs with R of shape (3, 3) and t of shape (3,), also when
                // they were given as 3 x 4 matrices.
                py::list poses;
                for (const veltrane::RigCamera& camera : rig.cameras)
                    poses.append(py::make_tuple(toArray(camera.rotation.data(), {3, 3}),
                                                toArray(camera.translation.data(), {3})));
                return poses;
            },
            "Each camera's (R, t), x_cam = R x_rig + t.");

    module.def("estimate_rig_pose", &estimateRigPose, py::arg("object_points"), py::arg("image_points"),
               py::arg("camera_index"), py::arg("rig"), py::arg("ransac") = py::none(),
               py::arg("max_rms") = py::none(),
               R"doc(estimate_rig_pose(object_points, image_points, camera_index, rig, ransac=None, max_rms=None) -> Pose

The pose of a rig of cameras from the object points each camera sees: image_points (n, 2)
are pixels of camera camera_index[i] of the rig (raw through a Camera model, undistorted
through a pinhole), refined over every camera at once. R, t map the object frame to the
rig frame (x_rig = R X + t); covariance is that of the rig pose; per point the residual is
in its own camera's pixels and the distance from its own camera's centre. ransac as for
estimate_pose (a threshold in pixels): a RobustPose with inliers. Raises SolveError as
estimate_pose does; ValueError for a camera index beyond the rig.)doc");
    refuseOtherArguments(module, "estimate_rig_pose");
}

}  // namespace veltrane_python
