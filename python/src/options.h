// Numeric options from Python values and the TypeError of a call that fits no signature.
// A number is a Python int or float or a numpy scalar (what numbers.Real registers);
// a bool is refused, since True would otherwise count as 1.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace veltrane_python {

namespace py = pybind11;

// A finite number above zero, or ValueError "name: expected a positive number, got ...".
double readPositiveNumber(py::handle value, const char* name);

// The threshold of ransac=: a number above zero (a numpy scalar too), in pixels with a
// camera or in radians below 1.5 without; ValueError naming the option, range and unit.
double readRansacThreshold(py::handle value, bool pixels);

// A whole number of at least one (a huge one saturates at SIZE_MAX), or ValueError
// "name: expected a positive count, got ...".
std::size_t readPositiveCount(py::handle value, const char* name);

// Adds to the module function `name` an overload that takes any arguments the others
// refuse and raises a one-line TypeError with the signature on the first line of the
// function's docstring and what was wrong, never the arguments' values (arrays would
// fill pages).
void refuseOtherArguments(py::module_& module, const char* name);

}  // namespace veltrane_python
