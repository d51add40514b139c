// Many frames at once: each frame solved by estimatePose (or estimatePoseRobust), on a pool
// of threads that take blocks of frames from a shared counter. The results are in input
// order and bit for bit those of one call per frame, with the same options (the robust
// pose's seed too), at any thread count. Arrays as in pose.h.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/pose.h>
#include <veltrane/problem.h>
#include <veltrane/robust.h>

#include <cstddef>
#include <vector>

namespace veltrane {

// One frame's correspondences, borrowed for the length of the call.
struct PoseFrame {
    std::size_t n = 0;
    const double* objectPoints = nullptr;  // n × 3
    // n × 2 pixels when the frame has a camera (its own or the batch's): undistorted with a
    // pinhole, raw with a camera model; otherwise n × 3 image rays.
    const double* measurements = nullptr;
    // The frame's own pinhole camera; null for the batch's, if it has one.
    const CameraIntrinsics* camera = nullptr;
    // The frame's own camera model, which takes raw pixels; it comes before `camera`.
    const Camera* cameraModel = nullptr;
};

struct BatchOptions {
    PoseOptions pose;
    // 0 for one thread per core this process may use; never more than the cores or than
    // the frames. The caller's thread is one of them; each call starts the others.
    unsigned threads = 0;
};

// Frames of image rays, or of pixels with their own cameras.
VELTRANE_POSE_API std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames,
                                                        const BatchOptions& options = BatchOptions());

// Frames of pixels; those without a camera of their own are seen by `camera`.
VELTRANE_POSE_API std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames,
                                                        const CameraIntrinsics& camera,
                                                        const BatchOptions& options = BatchOptions());

// Frames of raw pixels; those without a camera of their own are seen through `camera`.
VELTRANE_POSE_API std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames, const Camera& camera,
                                                        const BatchOptions& options = BatchOptions());

struct RobustBatchOptions {
    RobustPoseOptions robust;  // every frame's RANSAC starts from robust.seed
    unsigned threads = 0;      // as BatchOptions::threads
};

// The robust pose of each frame, with the cameras chosen as by estimatePoses.
VELTRANE_POSE_API std::vector<RobustPoseResult> estimatePosesRobust(const std::vector<PoseFrame>& frames,
                                                                    const RobustBatchOptions& options = RobustBatchOptions());
VELTRANE_POSE_API std::vector<RobustPoseResult> estimatePosesRobust(const std::vector<PoseFrame>& frames,
                                                                    const CameraIntrinsics& camera,
                                                                    const RobustBatchOptions& options = RobustBatchOptions());
VELTRANE_POSE_API std::vector<RobustPoseResult> estimatePosesRobust(const std::vector<PoseFrame>& frames,
                                                                    const Camera& camera,
                                                                    const RobustBatchOptions& options = RobustBatchOptions());

// Problems of any kind, each solved as solvePose solves it: least squares, or the robust
// pose when options.robust is given. The frame forms above mean the same as these on the
// problems their frames and cameras make.
VELTRANE_POSE_API std::vector<RobustPoseResult> solvePoses(const std::vector<PoseProblem>& problems,
                                                           const SolveOptions& options, unsigned threads = 0);

// The threads a batch of `frameCount` frames runs on when `requested` are asked for.
VELTRANE_POSE_API unsigned batchThreadCount(std::size_t frameCount, unsigned requested);

}  // namespace veltrane
