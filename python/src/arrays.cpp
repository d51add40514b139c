/*
 * Turns Python arguments into plain C++ doubles, and results back into numpy arrays. The readers
 * obtain a numpy array from the argument, refuse an unsuitable dtype before any conversion could
 * hide it, and copy the values out of a dense C-ordered float64 form, so that what they return no
 * longer depends on the caller's memory. A wrong dtype or shape ends in a ValueError that starts
 * with the argument's name. Intrinsics given as four plain Python numbers bypass numpy.
 */
#include "arrays.h"

#include <cstring>
#include <sstream>

namespace veltrane_python {

namespace {

// Written as Python prints a tuple: (5, 3) for two axes, (5,) for one and () for a scalar.
std::string describeShape(const py::array& array)
{
    std::ostringstream text;
    text << '(';
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
        text << (axis ? ", " : "") << array.shape(axis);
    text << (array.ndim() == 1 ? ",)" : ")");
    return text.str();
}

std::string describeType(const py::dtype& type)
{
    return py::str(static_cast<const py::handle&>(type)).cast<std::string>();
}

[[noreturn]] void refuse(const std::string& name, const std::string& what)
{
    throw py::value_error(name + ": " + what);
}

// An existing array is borrowed without a copy, whatever its dtype or shape; the callers check
// both.
py::array asArray(py::handle value, const std::string& name)
{
    if (py::isinstance<py::array>(value))
        return py::reinterpret_borrow<py::array>(value);
    // Only ValueError and TypeError become a refusal under the argument's name. Others, such as
    // MemoryError, pass through unchanged because they don't describe a bad argument.
    try {
        return py::module_::import("numpy").attr("asarray")(value);
    } catch (py::error_already_set& error) {
        // Ragged nesting and the like: numpy's own reason, under the argument's name.
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError))
            throw;
        refuse(name, std::string("not an array of numbers (") + py::str(error.value()).cast<std::string>() + ")");
    }
}

// Integers convert to double exactly up to 2^53. float16 (three digits, too coarse for
// coordinates to be meant) and long double (which would be rounded) are refused.
bool acceptedType(const py::dtype& type)
{
    // Bool, complex and object arrays have kinds of their own ('b', 'c', 'O') and fail here,
    // before the readers' forcecast could convert them silently.
    const char kind = type.kind();
    return kind == 'i' || kind == 'u' || (kind == 'f' && (type.itemsize() == 4 || type.itemsize() == 8));
}

}  // namespace

Rows readRows(py::handle value, const std::string& name, py::ssize_t width)
{
    const py::array array = asArray(value, name);
    const py::dtype type = array.dtype();
    if (!acceptedType(type))
        refuse(name, "expected float32, float64 or integer values, got dtype " + describeType(type));
    const bool plainRows = array.ndim() == 2 && array.shape(1) == width;
    // (n, 1, w) as cv2.solvePnP takes points, (1, n, w) as cv2.aruco gives a marker's corners.
    const bool openCvRows = array.ndim() == 3 && array.shape(1) == 1 && array.shape(2) == width;
    // A (1, 1, w) array matches this form and the OpenCV one; either reading gives one row.
    const bool arucoRows = array.ndim() == 3 && array.shape(0) == 1 && array.shape(2) == width;
    if (!plainRows && !openCvRows && !arucoRows) {
        const std::string w = std::to_string(width);
        // Two columns where rays are expected are pixels given without a camera.
        const bool pixelsWithoutCamera = width == 3 && array.ndim() >= 2 && array.shape(array.ndim() - 1) == 2 &&
                                         name.size() >= 10 && name.compare(name.size() - 10, 10, "image_rays") == 0;
        refuse(name, "expected shape (n, " + w + "), (n, 1, " + w + ") or (1, n, " + w + "), got shape " +
                         describeShape(array) +
                         (pixelsWithoutCamera ? "; pixels (n, 2) need camera=(fx, fy, cx, cy) or camera=K" : ""));
    }
    // A C-ordered float64 copy (or the array itself when it is one already).
    const auto dense = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!dense)
        throw py::error_already_set();
    Rows rows;
    // Copied because dense may be the caller's own array, which can change or go away later.
    rows.values.assign(dense.data(), dense.data() + dense.size());
    // The row count is the axis that isn't the singleton: (1, 4, 2) gives 4 from axis 1, while (4,
    // 1, 2) and (4, 2) give 4 from axis 0. In C order all three forms lay their values out alike,
    // so no reshaping is needed.
    rows.count = std::size_t(arucoRows && !openCvRows ? array.shape(1) : array.shape(0));
    return rows;
}

// The width check in readRows guarantees whole triples, so the division has no remainder.
std::vector<CVeltrane::point3d> readPoints(py::handle value, const std::string& name)
{
    const std::vector<double> values = readRows(value, name, 3).values;
    std::vector<CVeltrane::point3d> points(values.size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = CVeltrane::point3d(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
    return points;
}

std::array<double, 4> readCamera(py::handle value, const std::string& name)
{
    // (fx, fy, cx, cy) as a tuple or list of four Python numbers, read without the array
    // that numpy would make of them first (a small call's largest cost here).
    if ((PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) && PySequence_Fast_GET_SIZE(value.ptr()) == 4) {
        std::array<double, 4> k;
        bool numbers = true;
        for (std::size_t a = 0; a < 4 && numbers; ++a) {
            PyObject* item = PySequence_Fast_GET_ITEM(value.ptr(), Py_ssize_t(a));
            // The exact checks send bools, which are a subclass of int, and numpy scalars to the
            // slower numpy path instead of taking them here.
            numbers = PyFloat_CheckExact(item) || (PyLong_CheckExact(item));
            if (numbers)
                k[a] = PyFloat_AsDouble(item);
        }
        // An int too large for a double sets a Python error without ending the loop, so it is
        // looked for here. It must be cleared before the numpy path runs, as Python calls must not
        // start with an error pending.
        if (numbers && !PyErr_Occurred())
            return k;
        PyErr_Clear();
    }
    const py::array array = asArray(value, name);
    if (!acceptedType(array.dtype()))
        refuse(name, "expected float32, float64 or integer values, got dtype " + describeType(array.dtype()));
    const auto dense = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!dense)
        throw py::error_already_set();
    const double* k = dense.data();
    if (array.ndim() == 1 && array.shape(0) == 4)
        return {k[0], k[1], k[2], k[3]};
    if (array.ndim() == 2 && array.shape(0) == 3 && array.shape(1) == 3) {
        // Four numbers can't carry skew or another last row, so such a matrix is refused rather
        // than cut down. The comparison is exact: a skew of 1e-12 is refused too.
        if (k[1] != 0.0 || k[3] != 0.0 || k[6] != 0.0 || k[7] != 0.0 || k[8] != 1.0)
            refuse(name, "expected a camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] without skew");
        // Row-major positions: [[800, 0, 320], [0, 810, 240], [0, 0, 1]] gives (800, 810, 320,
        // 240).
        return {k[0], k[4], k[2], k[5]};
    }
    refuse(name, "expected (fx, fy, cx, cy) or a 3 x 3 camera matrix, got shape " + describeShape(array));
}

std::vector<double> readVector(py::handle value, const std::string& name)
{
    const py::array array = asArray(value, name);
    if (!acceptedType(array.dtype()))
        refuse(name, "expected float32, float64 or integer values, got dtype " + describeType(array.dtype()));
    // (5,), (1, 5) and (5, 1) all give the same five values in C order. A scalar has no axis and
    // is refused.
    const bool vector = array.ndim() == 1 || (array.ndim() == 2 && (array.shape(0) == 1 || array.shape(1) == 1));
    if (!vector)
        refuse(name, "expected a vector of shape (k,), (1, k) or (k, 1), got shape " + describeShape(array));
    const auto dense = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!dense)
        throw py::error_already_set();
    return std::vector<double>(dense.data(), dense.data() + dense.size());
}

// The number of doubles read comes from shape alone, so values must point to at least its product:
// 12 for {4, 3}.
py::array_t<double> toArray(const double* values, std::vector<py::ssize_t> shape)
{
    py::array_t<double> array(shape);
    std::memcpy(array.mutable_data(), values, std::size_t(array.size()) * sizeof(double));
    return array;
}

}  // namespace veltrane_python
