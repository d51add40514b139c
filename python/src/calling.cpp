/*
 * Builds and raises the package's Python exceptions from C++, checks that paired arrays have equal
 * row counts, and settles how many threads a call gets.
 */
#include "calling.h"

#include <veltrane/parallel.h>

#include <algorithm>

#include "options.h"

namespace veltrane_python {

py::object errorClass(const char* name)
{
    return py::module_::import("veltrane._errors").attr(name);
}

py::object solveError(const std::string& message, const std::string& status, py::object pose)
{
    return errorClass("SolveError")(message, status, pose);
}

// Sets the instance itself as the pending error, so Python code catches this very object with the
// fields its constructor gave it.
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

unsigned readThreads(py::handle threads, std::size_t frameCount)
{
    // The smallest of cores, request and frames, but at least 1: with 8 cores, threads=16 and 3
    // frames give 3, and no frames give 1.
    std::size_t count = veltrane::availableCores();
    if (!threads.is_none())
        count = std::min(count, readPositiveCount(threads, "threads"));  // beyond the cores is the cap anyway
    if (count > frameCount)
        count = frameCount;
    return unsigned(count < 1 ? 1 : count);
}

}  // namespace veltrane_python
