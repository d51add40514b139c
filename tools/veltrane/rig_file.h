// Rig files for `veltrane pose --rig FILE`: JSON that lists the cameras of a rig, each with
// an optional name, its model ("model" and "params", or "calibration": a camera file the
// tool reads with --camera, relative to the rig file, and "camera_id" for a COLMAP file)
// and its "cam_from_rig" ({"R": 3 x 3, "t": 3 numbers} or a 3 x 4 matrix [R | t]). Every
// refusal is an InputError naming the file and the line of the value that is wrong. The
// sixth column of a correspondence line names its camera, by index or by name.
#pragma once

#include <veltrane/rig.h>

#include <string>
#include <vector>

#include "correspondence_reader.h"

namespace veltrane_cli {

struct RigFile {
    veltrane::Rig rig;
    std::vector<std::string> names;  // "" for a camera without one
};

RigFile readRigFile(const std::string& path);

// The same from the file's text; `name` is how messages refer to it, `directory` where its
// calibration files are looked for.
RigFile parseRigText(const std::string& text, const std::string& name, const std::string& directory);

// Each correspondence's camera from its label (input.cameraLabels), into
// input.cameraOfPoint; an InputError names the line of a label that is no camera of the rig.
void assignRigCameras(Correspondences& input, const RigFile& rig, const std::string& name);

}  // namespace veltrane_cli
