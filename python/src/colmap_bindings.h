// veltrane.colmap's compiled part (_veltrane._colmap): COLMAP models read into numpy
// arrays, and the localisation of photographs in them, over include/veltrane/colmap.h.
// Pixels are the library's (top-left pixel's centre at 0, 0), half a pixel from COLMAP's.
#pragma once

#include <pybind11/pybind11.h>

namespace veltrane_python {

void bindColmap(pybind11::module_& module);

}  // namespace veltrane_python
