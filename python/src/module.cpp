// The extension veltrane._veltrane: converts numpy input, calls the libraries with the
// GIL released, and turns their answers into arrays and their refusals into exceptions.
// A char* message thrown inside a library becomes veltrane.LibraryError with its text,
// std::bad_alloc becomes MemoryError.
#include <Veltrane.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <exception>
#include <string>
#include <vector>

#include "arrays.h"

namespace py = pybind11;
using namespace veltrane_python;

namespace {

// The minimum of the exported solver, for the message of a refusal only.
const std::size_t minimumPoints = 5;

py::object errorClass(const char* name)
{
    return py::module_::import("veltrane._errors").attr(name);
}

[[noreturn]] void raiseSolveError(const std::string& message, const std::string& status,
                                  py::object pose = py::none())
{
    py::object error = errorClass("SolveError")(message, status, pose);
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
    throw py::error_already_set();
}

std::size_t commonCount(std::size_t objectCount, std::size_t otherCount, const char* otherName)
{
    if (objectCount != otherCount)
        throw py::value_error(std::string("object_points and ") + otherName + ": " +
                              std::to_string(objectCount) + " and " + std::to_string(otherCount) +
                              " rows, expected one row per object point");
    return objectCount;
}

py::array_t<double> findDistances(py::handle objectPointsArgument, py::handle imageRaysArgument)
{
    const std::vector<CVeltrane::point3d> objectPoints = readPoints(objectPointsArgument, "object_points");
    const std::vector<CVeltrane::point3d> imageRays = readPoints(imageRaysArgument, "image_rays");
    const std::size_t n = commonCount(objectPoints.size(), imageRays.size(), "image_rays");
    if (n < minimumPoints)
        raiseSolveError("at least " + std::to_string(minimumPoints) + " points are needed, got " + std::to_string(n),
                        "too few points");
    if (n > UINT_MAX)
        raiseSolveError(std::to_string(n) + " points are more than the solver takes", "bad input");

    std::vector<double> distances(n);
    bool solved = false;
    {
        py::gil_scoped_release release;
        solved = CVeltrane::findDistances(unsigned(n), objectPoints.data(), imageRays.data(), distances.data());
    }
    if (!solved)
        raiseSolveError("no distances: degenerate geometry (collinear or repeated points, the camera in the "
                        "plane of the points), a zero or non-finite ray, or non-finite object points",
                        "no solution");
    return toArray(distances.data(), {py::ssize_t(n)});
}

}  // namespace

PYBIND11_MODULE(_veltrane, module)
{
    module.doc() = "The compiled part of veltrane; use the package veltrane.";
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
}
