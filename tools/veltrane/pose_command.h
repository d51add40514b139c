// `veltrane pose` and `veltrane distances --refine` through the pose library: the pose
// refined against the pixels (with intrinsics) or the rays, its residuals and
// uncertainties; and the quality warning of plain `distances`.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/focal.h>
#include <veltrane/pose.h>
#include <veltrane/problem.h>
#include <veltrane/rig.h>
#include <veltrane/robust.h>

#include <cstdint>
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
    bool ransac = false;         // the robust pose (`pose --ransac[=T]`)
    double ransacThreshold = 0.0;  // its inlier threshold, 0 for the library's default
    veltrane::PosePriors priors;   // --initial-pose, --gravity, --position-prior
    const veltrane::Rig* rig = nullptr;  // pixels of the rig's cameras (pose --rig)
    const veltrane::ImageSize* imageSize = nullptr;  // --image-size: the focal length unknown
    veltrane::FreeIntrinsics freeIntrinsics;         // --refine
};

// The text to print and the exit status: 0 solved; otherwise `text` is the message for
// stderr (without the "veltrane: name: " prefix) and the status 2 for input the pose
// library calls bad, 1 when the pose is inconsistent with the input or not determined
// by it. What goes to stdout all the same is `unsolvedOutput`: with --json an inconsistent
// fit, and in either form every pose that fits three points.
struct PoseCommandOutcome {
    int status = 0;
    std::string text;
    std::string unsolvedOutput;
    std::string hint;  // a line for stderr beside a solved pose (points that fit far worse)
    std::vector<std::string> warnings;  // for stderr, whatever the status
};

PoseCommandOutcome runPoseCommand(const Correspondences& input, const PoseCommandOptions& options);

// The printed forms of a result, solved or rejected.
std::string resultAsText(const veltrane::PoseResult& result, const PoseCommandOptions& options,
                         const veltrane::RobustPoseResult* robust = nullptr);
std::string resultAsJson(const veltrane::PoseResult& result, const PoseCommandOptions& options,
                         const veltrane::RobustPoseResult* robust = nullptr);
// What runPoseCommand prints for a result of the pose library.
PoseCommandOutcome describePose(const veltrane::PoseResult& result, const PoseCommandOptions& options,
                                const veltrane::RobustPoseResult* robust = nullptr);

// The pose library's options for the command's: least squares, or the robust pose
// with --ransac.
veltrane::PoseOptions poseOptionsFor(const PoseCommandOptions& options);
veltrane::RobustPoseOptions robustOptionsFor(const PoseCommandOptions& options);
veltrane::SolveOptions solveOptionsFor(const PoseCommandOptions& options);

// What the pose library is given of one frame: its pixels (x0, y0, x1, ...) with a
// camera, otherwise its rays flattened; and the problem of those arrays, seen by the
// options' camera model, their pinhole (`pinhole`, made by pinholeOf) or as rays.
std::vector<double> measurementsOf(const Correspondences& input, const PoseCommandOptions& options);
veltrane::CameraIntrinsics pinholeOf(const PoseCommandOptions& options);
// With a rig, cameraOfPoint gives each point's camera.
veltrane::PoseProblem problemFor(const PoseCommandOptions& options, const veltrane::CameraIntrinsics& pinhole,
                                 std::size_t n, const double* points, const double* measured,
                                 const std::uint32_t* cameraOfPoint = nullptr);

// x0, y0, z0, x1, ...: points as the pose library takes them.
std::vector<double> flattened(const std::vector<CVeltrane::point3d>& points);

// A one-line warning for stderr (empty when the distances fit): the RMS law-of-cosines
// residual of the distances relative to the squared sides, above 1 %.
std::string distanceFitWarning(const Correspondences& input, const std::vector<double>& distances);

// Parses the value of --max-rms: a positive finite number; throws InputError otherwise.
double parseMaximumRms(const std::string& text);

// Parses the value of --ransac=T: a positive finite number; throws InputError otherwise.
double parseRansacThreshold(const std::string& text);

}  // namespace veltrane_cli
