// A pose problem as one value: object points with what the camera saw of them (image rays,
// pixels through pinhole intrinsics, or raw pixels through a camera model), and the one
// entry that solves it by least squares or robustly. Every overload of estimatePose,
// estimatePoseRobust and the batches means the same as solvePose on the matching problem.
// Arrays are borrowed, as in pose.h (n × 3 row-major points, n × 2 pixels).
#pragma once

#include <veltrane/camera.h>
#include <veltrane/export.h>
#include <veltrane/focal.h>
#include <veltrane/pose.h>
#include <veltrane/rig.h>
#include <veltrane/robust.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace veltrane {

// What a measurement is: the kind decides the residual (an angle for rays, pixels for
// the others) and how the pose is refined.
enum class ObservationKind {
    rays,           // n × 3 rays in the camera frame, any non-zero length
    pinholePixels,  // n × 2 undistorted pixels of CameraIntrinsics
    cameraPixels,   // n × 2 raw pixels of a Camera model
    rigPixels,      // n × 2 raw pixels, each of its own camera of a Rig (rig.h)
    unknownFocal,   // n × 2 undistorted pixels of an image of known size, f unknown (focal.h)
};

// One frame's correspondences with how they were observed. Everything is borrowed: the
// arrays and the camera must outlive the solve. A new way of observing (a camera of a
// rig, an unknown focal length, weights) is a new kind with its constructor here, so
// that every front end reaches it through the same solvePose.
struct PoseProblem {
    PoseProblem() = default;
    PoseProblem(std::size_t n, const double* objectPoints, const double* imageRays)
        : count(n), objectPoints(objectPoints), measurements(imageRays)
    {
    }
    PoseProblem(std::size_t n, const double* objectPoints, const double* pixels, const CameraIntrinsics& intrinsics)
        : kind(ObservationKind::pinholePixels), count(n), objectPoints(objectPoints), measurements(pixels),
          intrinsics(&intrinsics)
    {
    }
    PoseProblem(std::size_t n, const double* objectPoints, const double* pixels, const Camera& camera)
        : kind(ObservationKind::cameraPixels), count(n), objectPoints(objectPoints), measurements(pixels),
          camera(&camera)
    {
    }

    PoseProblem(std::size_t n, const double* objectPoints, const double* pixels, const std::uint32_t* cameraOfPoint,
                const Rig& rig)
        : kind(ObservationKind::rigPixels), count(n), objectPoints(objectPoints), measurements(pixels), rig(&rig),
          cameraOfPoint(cameraOfPoint)
    {
    }
    PoseProblem(std::size_t n, const double* objectPoints, const double* pixels, const ImageSize& imageSize)
        : kind(ObservationKind::unknownFocal), count(n), objectPoints(objectPoints), measurements(pixels),
          imageSize(&imageSize)
    {
    }

    // The problem of whichever camera is given: the model if any, otherwise the pinhole,
    // otherwise rays (the measurements are then rays).
    static PoseProblem seenBy(std::size_t n, const double* objectPoints, const double* measurements,
                              const Camera* camera, const CameraIntrinsics* intrinsics)
    {
        if (camera)
            return {n, objectPoints, measurements, *camera};
        if (intrinsics)
            return {n, objectPoints, measurements, *intrinsics};
        return {n, objectPoints, measurements};
    }

    ObservationKind kind = ObservationKind::rays;
    std::size_t count = 0;
    const double* objectPoints = nullptr;  // count × 3
    const double* measurements = nullptr;  // count × 3 rays or count × 2 pixels, by kind
    const CameraIntrinsics* intrinsics = nullptr;  // pinholePixels
    const Camera* camera = nullptr;                // cameraPixels
    // Per-point uncertainty of the measurements, borrowed: count σs or count row-major 2 × 2
    // covariances (veltrane/priors.h's pointSigmas / pointCovariances). When given they
    // replace the options' own, so that frames of one batch share options but not σs.
    const double* pointSigmas = nullptr;
    const double* pointCovariances = nullptr;
    const Rig* rig = nullptr;                      // rigPixels
    const std::uint32_t* cameraOfPoint = nullptr;  // rigPixels: count camera indices
    const ImageSize* imageSize = nullptr;          // unknownFocal
};

// Least squares, or the robust pose when `robust` is given (whose own `pose` options then
// govern the final fit; `pose` is not used).
struct SolveOptions {
    PoseOptions pose;
    std::optional<RobustPoseOptions> robust;
};

// estimatePose of the problem's kind, bit for bit.
VELTRANE_POSE_API PoseResult solvePose(const PoseProblem& problem, const PoseOptions& options = PoseOptions());

// estimatePoseRobust of the problem's kind, bit for bit.
VELTRANE_POSE_API RobustPoseResult solvePoseRobust(const PoseProblem& problem,
                                                   const RobustPoseOptions& options = RobustPoseOptions());

// The one of the two that the options ask for. For least squares the PoseResult part is
// solvePose's and the robust fields keep their defaults (no inliers, no samples).
VELTRANE_POSE_API RobustPoseResult solvePose(const PoseProblem& problem, const SolveOptions& options);

}  // namespace veltrane
