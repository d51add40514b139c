// image_size= and refine= of estimate_pose: an unknown focal length, or intrinsics fitted
// from the camera given.
#include <cmath>
#include <string>

#include "calling.h"
#include "options.h"
#include "pose_setting.h"

namespace veltrane_python {

namespace {

// Starts from the library's default flags and switches on the ones named. Order does not matter, a
// repeated name changes nothing, and an empty sequence leaves the defaults.
veltrane::FreeIntrinsics readRefine(py::handle refine)
{
    veltrane::FreeIntrinsics free;
    // A string is a sequence too: "focal" would be taken letter by letter and refused for its "f",
    // so it is turned away here with a clearer message.
    if (py::isinstance<py::str>(refine) || !py::isinstance<py::sequence>(refine))
        throw py::value_error("refine: expected a tuple of \"focal\", \"principal_point\" and \"k1\"");
    for (py::handle item : refine) {
        // "?" stands for an item that is not a string; it matches no name, so the item reaches the
        // error below, which shows its repr.
        const std::string name = py::isinstance<py::str>(item) ? item.cast<std::string>() : std::string("?");
        if (name == "focal")
            free.focal = true;
        else if (name == "principal_point")
            free.principalPoint = true;
        else if (name == "k1")
            free.k1 = true;
        else
            throw py::value_error("refine: expected \"focal\", \"principal_point\" or \"k1\", found " +
                                  py::repr(item).cast<std::string>());
    }
    return free;
}

}  // namespace

// Expects camera= to have been read into setting already, since the checks depend on whether one
// is there. Without image_size, only refine has an effect.
void readFocalSetting(py::handle imageSize, py::handle refine, py::handle maxRms, Setting& setting)
{
    if (!refine.is_none()) {
        setting.solve.pose.freeIntrinsics = readRefine(refine);
        if (!setting.camera && imageSize.is_none())
            throw py::value_error("refine: intrinsics are fitted from a camera: give camera=... or image_size=...");
    }
    if (imageSize.is_none())
        return;
    if (setting.camera)
        throw py::value_error("image_size: the focal length is then unknown: give no camera (or refine=(\"focal\",) "
                              "with one)");
    // The type is tested before the length, because asking a number for its length would raise a
    // different error.
    if (!py::isinstance<py::sequence>(imageSize) || py::isinstance<py::str>(imageSize) || py::len(imageSize) != 2)
        throw py::value_error("image_size: expected (width, height) in pixels");
    const py::sequence sides = py::reinterpret_borrow<py::sequence>(imageSize);
    const veltrane::ImageSize size = {readPositiveNumber(sides[0], "image_size"), readPositiveNumber(sides[1], "image_size")};
    if (const std::string problem = veltrane::imageSizeProblem(size); !problem.empty())
        throw py::value_error("image_size: " + problem);
    setting.imageSize = size;
    // Pixels are read as pixels, and thresholds and limits are in pixels.
    const veltrane::Camera centred = veltrane::centredCamera(size);
    // The first parameter serves as both fx and fy, one focal length for both axes; the other two
    // are the principal point.
    setting.camera = veltrane::CameraIntrinsics{centred.parameters[0], centred.parameters[0], centred.parameters[1],
                                                centred.parameters[2]};
    if (!maxRms.is_none()) {
        const veltrane::PoseOptions defaults;
        // With image_size, max_rms is in pixels, so the limit in radians goes back to the
        // library's default, replacing any value set earlier.
        setting.solve.pose.maximumRmsRadians = defaults.maximumRmsRadians;
        setting.solve.pose.maximumRmsPixels = readPositiveNumber(maxRms, "max_rms");
    }
}

}  // namespace veltrane_python
