// find_distances: the solver's distances of numpy arrays, on the pose library's threads.
#pragma once

#include <pybind11/pybind11.h>

namespace veltrane_python {

void bindDistanceFunctions(pybind11::module_& module);

}  // namespace veltrane_python
