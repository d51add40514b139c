// The tool's command line: the options of `distances`, `pose` and `demo` parsed and
// checked against each other, and the camera they name read (--camera, or --intrinsics
// with --distortion). A mistake is a UsageError, told with the command's help.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/priors.h>
#include <veltrane/focal.h>
#include <veltrane/pose.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "correspondence_reader.h"
#include "rig_file.h"

namespace veltrane_cli {

struct Options {
    bool json = false;
    bool help = false;
    bool haveIntrinsics = false;
    Intrinsics intrinsics;
    std::vector<double> distortion;  // --distortion
    std::string cameraFile;          // --camera
    std::string cameraId;            // --camera-id
    bool fisheye = false;            // --fisheye: four coefficients are cv::fisheye's
    std::string pixelOrigin;         // --pixel-origin, empty when not given
    std::string pixelOriginNote;     // what --pixel-origin did, for stderr
    bool haveCamera = false;         // a camera model, from --camera or --distortion
    veltrane::Camera camera;
    bool linear = false;  // pose: the solver's distances and their alignment only
    bool refine = false;  // distances: those of the refined pose
    bool haveMaximumRms = false;
    double maximumRms = 0.0;
    bool ransac = false;          // pose: the robust pose
    double ransacThreshold = 0.0;  // 0: the library's default
    unsigned threads = 0;  // 0: every core
    std::string file = "-";
    veltrane::PosePriors priors;  // pose: --initial-pose, --gravity, --position-prior
    bool pointSigmaColumn = false;  // pose --point-sigma: each line ends with the point's σ
    std::string rigFile;  // pose --rig: the cameras and their cam_from_rig
    bool haveRig = false;
    RigFile rig;
    bool haveImageSize = false;  // pose --image-size: the focal length unknown
    veltrane::ImageSize imageSize;
    veltrane::FreeIntrinsics freeIntrinsics;  // pose --refine focal,...
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options of `command` from argv[2] on.
Options parseOptions(const std::string& command, int argc, char** argv);

}  // namespace veltrane_cli
