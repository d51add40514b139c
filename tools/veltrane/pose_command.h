// `veltrane pose` and `veltrane distances --refine` through the pose library: the pose
// refined against the pixels (with intrinsics) or the rays, its residuals and
// uncertainties; and the quality warning of plain `distances`.
#pragma once

#include <veltrane/camera.h>

#include <string>
#include <vector>

#include "correspondence_reader.h"

namespace veltrane_cli {

struct PoseCommandOptions {
    bool json = false;
    const Intrinsics* intrinsics = nullptr;  // pixels and intrinsics, else the rays
    const veltrane::Camera* camera = nullptr;  // pixels through a camera model, before intrinsics
    bool haveMaximumRms = false;
    double maximumRms = 0.0;  // pixels with intrinsics, radians without
    bool distancesOnly = false;  // `distances --refine`
};

// The text to print and the exit status: 0 solved; 1 with `text` the message for stderr
// (without the "veltrane: name: " prefix) when the pose is inconsistent with the input or
// not determined by it.
struct PoseCommandOutcome {
    int status = 0;
    std::string text;
    std::vector<std::string> warnings;  // for stderr, whatever the status
};

PoseCommandOutcome runPoseCommand(const Correspondences& input, const PoseCommandOptions& options);

// A one-line warning for stderr (empty when the distances fit): the RMS law-of-cosines
// residual of the distances relative to the squared sides, above 1 %.
std::string distanceFitWarning(const Correspondences& input, const std::vector<double>& distances);

// Parses the value of --max-rms: a positive finite number; throws InputError otherwise.
double parseMaximumRms(const std::string& text);

}  // namespace veltrane_cli
