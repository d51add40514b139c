// `veltrane pose` and `veltrane distances --refine` through the pose library: the pose
// refined against the pixels (with intrinsics) or the rays, its residuals and
// uncertainties; and the quality warning of plain `distances`.
#pragma once

#include <veltrane/pose.h>

#include <string>
#include <vector>

#include "correspondence_reader.h"

namespace veltrane_cli {

struct PoseCommandOptions {
    bool json = false;
    const Intrinsics* intrinsics = nullptr;  // pixels and intrinsics, else the rays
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
};

PoseCommandOutcome runPoseCommand(const Correspondences& input, const PoseCommandOptions& options);

// What runPoseCommand prints for a result of the pose library.
PoseCommandOutcome describePose(const veltrane::PoseResult& result, const PoseCommandOptions& options);

// The pose library's options for the command's.
veltrane::PoseOptions poseOptionsFor(const PoseCommandOptions& options);

// x0, y0, z0, x1, ...: points as the pose library takes them.
std::vector<double> flattened(const std::vector<CVeltrane::point3d>& points);

// A one-line warning for stderr (empty when the distances fit): the RMS law-of-cosines
// residual of the distances relative to the squared sides, above 1 %.
std::string distanceFitWarning(const Correspondences& input, const std::vector<double>& distances);

// Parses the value of --max-rms: a positive finite number; throws InputError otherwise.
double parseMaximumRms(const std::string& text);

}  // namespace veltrane_cli
