// What the module's functions share: the exceptions of veltrane._errors (raised from C++
// as Python raises them), the check that an array has one row per object point, and the
// threads argument. Everything here runs with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace veltrane_python {

namespace py = pybind11;

// The class veltrane._errors.<name>.
py::object errorClass(const char* name);

// veltrane.SolveError(message, status, pose).
py::object solveError(const std::string& message, const std::string& status, py::object pose = py::none());

[[noreturn]] void raise(const py::object& error);

// The row count both arrays share, or ValueError naming them (prefix: "frames[i] " or "").
std::size_t commonCount(std::size_t objectCount, std::size_t otherCount, const std::string& prefix,
                        const char* otherName);

// The threads for frameCount items: one per core this process may use, or `threads`;
// never more than the cores or the items.
unsigned readThreads(py::handle threads, std::size_t frameCount);

}  // namespace veltrane_python
