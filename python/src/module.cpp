// The extension veltrane._veltrane: converts numpy input, calls the libraries with the
// GIL released, and turns their answers into arrays and their refusals into exceptions.
// A char* message thrown inside a library becomes veltrane.LibraryError with its text,
// std::bad_alloc becomes MemoryError. This file makes the module of the functions and
// types bound in the others.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <string>

#include "calling.h"
#include "camera_type.h"
#include "colmap_bindings.h"
#include "distances_function.h"
#include "options.h"
#include "pose_functions.h"
#include "pose_type.h"
#include "prior_arguments.h"
#include "rig_functions.h"

namespace py = pybind11;
using namespace veltrane_python;

namespace {

// Throws as the libraries do, with the GIL released, so that the tests can see what
// reaches Python: "text" a char* message, "memory" std::bad_alloc.
void raiseInside(const std::string& kind)
{
    py::gil_scoped_release release;
    // A string literal has static storage, so the pointer is still valid when the translator reads
    // it after unwinding.
    if (kind == "text")
        throw "Cluster Class Error : InvalidIndex() const";
    if (kind == "memory")
        throw std::bad_alloc();
}

}  // namespace

PYBIND11_MODULE(_veltrane, module)
{
    module.doc() = "The compiled part of veltrane; use the package veltrane.";
    // The docstrings open with signatures in Python's terms, written by hand.
    py::options options;
    options.disable_function_signatures();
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

    bindPose(module);
    bindCamera(module);
    bindColmap(module);
    module.def("_raise_inside", &raiseInside, py::arg("kind"));

    bindDistanceFunctions(module);

    bindPoseFunctions(module);
    bindTracking(module);

    bindRig(module);

    for (const char* name : {"find_distances", "estimate_pose", "estimate_poses", "estimate_pose_arrays", "track_poses"})
        refuseOtherArguments(module, name);
}
