// Conversion of numpy input into the libraries' plain arrays. Accepted: any array-like
// of shape (n, w), (n, 1, w) (as OpenCV passes points) or (1, n, w) (as cv2.aruco gives
// a marker's corners), of float32, float64 or integer
// values, in any memory order or stride. Anything else raises ValueError naming the
// argument and the shape or dtype it got.
#pragma once

#include <Veltrane.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <vector>

namespace veltrane_python {

namespace py = pybind11;

// n rows of `width` values, row-major, as the libraries take them.
struct Rows {
    std::vector<double> values;
    std::size_t count = 0;
};

// Rows of three values (object points, image rays) or two (pixels).
Rows readRows(py::handle value, const std::string& name, py::ssize_t width);

// Rows of three values as the exported solver's points.
std::vector<CVeltrane::point3d> readPoints(py::handle value, const std::string& name);

// Pinhole intrinsics fx, fy, cx, cy from (fx, fy, cx, cy) or a 3 x 3 camera matrix
// [[fx, 0, cx], [0, fy, cy], [0, 0, 1]].
std::array<double, 4> readCamera(py::handle value, const std::string& name);

// The values of a vector: shape (k,), or (1, k) and (k, 1) as OpenCV returns coefficients.
std::vector<double> readVector(py::handle value, const std::string& name);

// A copy of values as a new float64 array of the given shape.
py::array_t<double> toArray(const double* values, std::vector<py::ssize_t> shape);

}  // namespace veltrane_python
