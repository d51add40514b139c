// `veltrane localize`: the pose of a photograph in a COLMAP reconstruction from the
// features COLMAP extracted (its database.db), or of a registered image from its own
// keypoints' 3D points (--registered, a check of the model). Printed as `pose --ransac`
// prints, with the image's name and its matches.
#pragma once

namespace veltrane_cli {

// argv[1] is "localize". The exit status: 0 every image posed, 1 one had no pose, 2 bad
// input or usage.
int runLocalizeCommand(int argc, char** argv);

}  // namespace veltrane_cli
