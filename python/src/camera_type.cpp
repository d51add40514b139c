/*
 * Exposes the camera model to Python as the Camera class and decides which model, if any, a call's
 * camera, dist and fisheye arguments mean. A camera is built from a model name, OpenCV
 * coefficients or a COLMAP line; each route lets the library fill a Camera and report an error
 * text, and a failure becomes a ValueError. Projection and unprojection work row by row on copied
 * arrays and give either a full result or an exception.
 */
#include "camera_type.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "arrays.h"

namespace veltrane_python {

namespace {

namespace py = pybind11;
using veltrane::Camera;

// The callers fill camera and error inside the expression passed as made. Both must stay
// references: taken by value, they could be copied before that call has run, since the order in
// which arguments are evaluated isn't fixed.
Camera checked(bool made, const Camera& camera, const std::string& name, const std::string& error)
{
    if (!made)
        throw py::value_error(name + ": " + error);
    return camera;
}

Camera fromName(const std::string& model, py::handle parameters)
{
    Camera camera;
    std::string error;
    return checked(veltrane::makeCamera(model, readVector(parameters, "params"), camera, error), camera, "Camera",
                   error);
}

// K may be anything readCamera takes, so four numbers work as well as a 3 x 3 matrix. The name is
// the argument's name in the Python call, for error messages.
Camera fromOpenCV(py::handle K, py::handle D, bool fisheye, const std::string& name)
{
    const std::array<double, 4> k = readCamera(K, name);
    // Rebuilt in row-major order from (fx, fy, cx, cy), hence k[2] before k[1]: (800, 810, 320,
    // 240) becomes 800, 0, 320, 0, 810, 240, 0, 0, 1.
    const double matrix[9] = {k[0], 0.0, k[2], 0.0, k[1], k[3], 0.0, 0.0, 1.0};
    // None means no distortion and is passed on as zero coefficients.
    const std::vector<double> coefficients = D.is_none() ? std::vector<double>() : readVector(D, "dist");
    Camera camera;
    std::string error;
    return checked(veltrane::cameraFromOpenCV(matrix, coefficients.data(), coefficients.size(), fisheye, camera, error),
                   camera, D.is_none() ? name : "dist", error);
}

Camera fromColmap(const std::string& line)
{
    Camera camera;
    std::string error;
    return checked(veltrane::cameraFromColmap(line, camera, error), camera, "Camera.from_colmap", error);
}

// The first point without a pixel stops the whole call and is named by its row, counted from 0; no
// partial array is returned.
py::array_t<double> project(const Camera& camera, py::handle pointsArgument)
{
    const Rows points = readRows(pointsArgument, "points", 3);
    std::vector<double> pixels(2 * points.count);
    for (std::size_t i = 0; i < points.count; ++i) {
        std::array<double, 2> pixel;
        const std::array<double, 3> x = {points.values[3 * i], points.values[3 * i + 1], points.values[3 * i + 2]};
        if (!veltrane::projectPoint(camera, x, pixel))
            throw py::value_error("points: row " + std::to_string(i) + " has no pixel in this camera (behind it)");
        pixels[2 * i] = pixel[0];
        pixels[2 * i + 1] = pixel[1];
    }
    return toArray(pixels.data(), {py::ssize_t(points.count), 2});
}

// The counterpart of project, with the same rule: one pixel without a ray fails the call, so row i
// of the result belongs to row i of the input.
py::array_t<double> unproject(const Camera& camera, py::handle pixelsArgument)
{
    const Rows pixels = readRows(pixelsArgument, "pixels", 2);
    std::vector<double> rays(3 * pixels.count);
    for (std::size_t i = 0; i < pixels.count; ++i) {
        std::array<double, 3> ray;
        if (!veltrane::unprojectPixel(camera, {pixels.values[2 * i], pixels.values[2 * i + 1]}, ray))
            throw py::value_error("pixels: row " + std::to_string(i) +
                                  " has no unique ray (the model folds back before it, or it is not finite)");
        for (std::size_t a = 0; a < 3; ++a)
            rays[3 * i + a] = ray[a];
    }
    return toArray(rays.data(), {py::ssize_t(pixels.count), 3});
}

}  // namespace

// Returns a model for a Camera object or for K with dist. An empty result means no distortion
// model was asked for, and camera may then be None or plain intrinsics, which are not checked
// here.
std::optional<Camera> readModelCamera(py::handle camera, py::handle dist, bool fisheye)
{
    // Tested first, so fisheye=True can't be ignored silently. Together with the next check it
    // also means that a Camera object is refused with fisheye=True, whether or not dist is given.
    if (fisheye && dist.is_none())
        throw py::value_error("fisheye: goes with dist=, the four coefficients k1..k4 of cv2.fisheye");
    // Must come before the test for a missing dist: a Camera normally arrives without dist and
    // would otherwise be reported as no model.
    if (py::isinstance<Camera>(camera)) {
        if (!dist.is_none())
            throw py::value_error("dist: the veltrane.Camera given as camera has its distortion already");
        return camera.cast<Camera>();
    }
    if (dist.is_none())
        return std::nullopt;
    if (camera.is_none())
        throw py::value_error("dist: distortion coefficients need camera=K");
    return fromOpenCV(camera, dist, fisheye, "camera");
}

void bindCamera(py::module_& module)
{
    // The two static constructors and the named one end in the same checked helper. The params
    // property copies into a new array at each access, so writing to that array leaves the camera
    // unchanged.
    py::class_<Camera>(module, "Camera", R"doc(Camera(model, params)

A camera model by COLMAP's name and parameter order: SIMPLE_PINHOLE (f, cx, cy), PINHOLE
(fx, fy, cx, cy), SIMPLE_RADIAL (f, cx, cy, k), RADIAL (f, cx, cy, k1, k2), OPENCV (fx, fy,
cx, cy, k1, k2, p1, p2), FULL_OPENCV (... k3, k4, k5, k6), OPENCV_THIN_PRISM (... s1, s2,
s3, s4) and OPENCV_FISHEYE (fx, fy, cx, cy, k1, k2, k3, k4). Pixels are as the camera
gives them (distorted); estimate_pose refines the pose against them through the model.)doc")
        .def(py::init(&fromName), py::arg("model"), py::arg("params"))
        .def_static(
            "from_opencv", [](py::handle K, py::handle D, bool fisheye) { return fromOpenCV(K, D, fisheye, "K"); },
            py::arg("K"), py::arg("D") = py::none(), py::arg("fisheye") = false,
            "Camera.from_opencv(K, D=None, fisheye=False): OpenCV's 3 x 3 camera matrix and distortion "
            "coefficients as cv2.calibrateCamera returns them (4, 5, 8 or 12 values), or cv2.fisheye's 4 "
            "with fisheye=True.")
        .def_static("from_colmap", &fromColmap, py::arg("line"),
                    "Camera.from_colmap(line): one line of COLMAP's cameras.txt, "
                    "'CAMERA_ID MODEL WIDTH HEIGHT PARAMS...'. Its principal point is COLMAP's, whose "
                    "top-left pixel is centred at (0.5, 0.5): for pixels measured as OpenCV measures them "
                    "(centred at (0, 0)), subtract 0.5 from cx and cy.")
        .def_property_readonly(
            "model", [](const Camera& c) { return std::string(veltrane::cameraModelName(c.model)); },
            "The model's name, e.g. 'OPENCV'.")
        .def_property_readonly(
            "params", [](const Camera& c) { return toArray(c.parameters.data(), {py::ssize_t(c.parameters.size())}); },
            "The parameters, in the order of parameter_names.")
        .def_property_readonly(
            "parameter_names", [](const Camera& c) { return veltrane::cameraParameterNames(c.model); },
            "The names of the parameters, e.g. ['fx', 'fy', 'cx', 'cy', 'k1', ...].")
        .def("project", &project, py::arg("points"),
             "project(points) -> (n, 2): the pixels of camera-frame points (n, 3); ValueError for a point "
             "the camera has no pixel for.")
        .def("unproject", &unproject, py::arg("pixels"),
             "unproject(pixels) -> (n, 3): the unit rays of pixels (n, 2); ValueError for a pixel beyond a "
             "fold of the distortion.")
        .def("__repr__", [](const Camera& c) {
            std::string text = std::string("veltrane.Camera('") + veltrane::cameraModelName(c.model) + "', [";
            // Python's own float repr gives the shortest text that reads back to the same double,
            // so the printed parameters lose no digits.
            for (std::size_t k = 0; k < c.parameters.size(); ++k)
                text += (k ? ", " : "") + py::repr(py::float_(c.parameters[k])).cast<std::string>();
            return text + "])";
        })
        .def(py::pickle([](const Camera& c) { return py::make_tuple(int(c.model), c.parameters); },
                        [](const py::tuple& state) {
                            Camera camera;
                            // The model is pickled as its enumerator's integer, so renumbering
                            // CameraModel would make stored pickles load as a different model.
                            camera.model = veltrane::CameraModel(state[0].cast<int>());
                            camera.parameters = state[1].cast<std::vector<double>>();
                            // The state is set directly, without the checks of the named
                            // constructor, so the camera is validated here before Python receives
                            // it.
                            const std::string problem = veltrane::cameraProblem(camera);
                            if (!problem.empty())
                                throw py::value_error("Camera: not a pickled camera (" + problem + ")");
                            return camera;
                        }));
}

}  // namespace veltrane_python
