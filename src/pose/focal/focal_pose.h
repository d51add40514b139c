// The pose fitted with free intrinsics (pose.h's FreeIntrinsics, focal.h): the starts (the
// caller's camera through the least-squares pipeline, the linear camera matrix, four-point
// poses with their focal length), Levenberg–Marquardt over the pose and the free
// intrinsics (intrinsics_residuals.h), and the description of the fit with the covariance
// over all its parameters. Lengths in the caller's units at the entries, working units
// inside.
#pragma once

#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pose/focal/intrinsics_residuals.h"

namespace veltrane {
namespace pose_detail {

// The camera a fit with free intrinsics starts from, and which of its intrinsics are free.
struct IntrinsicsStart {
    RadialPinhole camera;
    int free = freeFocal;
    // The caller gave the camera (refine): its pose is a start; otherwise only the image's
    // centre and size are known and the focal length is a placeholder.
    bool given = false;
    // A pose (in the caller's units) to refine from, in place of the starts' search: the
    // robust loop's, which has searched already.
    bool hasPose = false;
    Pose pose;
};

// The start of a camera and the options' free intrinsics; empty `error` when the model can
// be fitted (SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL).
IntrinsicsStart intrinsicsStartOf(const Camera& camera, const FreeIntrinsics& free, std::string& error);

// The camera of fitted intrinsics in the model they need (SIMPLE_PINHOLE, PINHOLE,
// SIMPLE_RADIAL, RADIAL, or OPENCV for a radial term with fx ≠ fy).
Camera cameraOf(const RadialPinhole& camera);

// The pinhole of the camera's f, aspect and principal point.
inline CameraIntrinsics pinholeOf(const RadialPinhole& camera)
{
    return {camera.f, camera.aspect * camera.f, camera.cx, camera.cy};
}

// The free parameters' names in the order of the term's columns.
std::vector<std::string> freeIntrinsicNames(int free);

// The least-squares fit of the pose and the free intrinsics, in the caller's units.
PoseResult estimatePoseWithIntrinsics(std::size_t n, const double* objectPoints, const double* pixels,
                                      const IntrinsicsStart& start, const PoseOptions& options);

// The robust form: four-point hypotheses with their focal length (or three-point ones at
// the given focal length when it is not free), local optimisation and the final fit with
// the intrinsics free. halfSide: half the image's larger side, for the field of view of a
// focal length (0: the measured pixels' extent about the principal point stands for it).
RobustPoseResult estimatePoseRobustWithIntrinsics(std::size_t n, const double* objectPoints, const double* pixels,
                                                  const IntrinsicsStart& start, const RobustPoseOptions& options,
                                                  double halfSide);

// The intrinsics' part of a described fit: camera, names, covariance, f and σ_f, and the
// status underdetermined when σ_f is above the options' share of f.
struct IntrinsicsFit {
    PoseAndIntrinsics parameters;
    int free = freeFocal;
    double cost = 0.0;
    std::size_t count = 0;  // points in the fit
    unsigned iterations = 0;
    std::vector<double> JtJ;  // N × N at the parameters
};

// σ̂²·(JᵀJ)⁻¹ over the N parameters of a fit of n points, σ̂² = cost / (2n − N); NaN where
// JᵀJ is singular or 2n ≤ N.
std::vector<double> jointCovariance(const std::vector<double>& JtJ, int N, double cost, std::size_t n);

// The pose's block into result.covariance and the intrinsics' fields, and when f is free
// and its σ above the share of itself, the status underdetermined with a message naming
// σ_f (only over a status of solved).
void describeIntrinsics(const IntrinsicsFit& fit, double largestRelativeFocalSigma, PoseResult& result);

// The status underdetermined, with a message naming f and σ_f, for a solved fit whose σ_f
// (f free) is above the share of f.
void judgeFocalSigma(double largestRelativeFocalSigma, PoseResult& result);

// The factor by which the variance σ̂² of residuals truncated at the inlier threshold falls
// short of the noise's: for 2-D Gaussian residuals of σ per axis kept within τ, the mean of
// ‖r‖² is 2σ²·g(a), g(a) = (1 − (1 + a)e⁻ᵃ)/(1 − e⁻ᵃ), a = τ²/(2σ²); a is solved for from the
// inliers' mean ‖r‖² and 1/g(a) returned (1 when τ is far beyond the noise, at most 1/g(0.1)
// when the residuals fill the threshold's disc).
double truncatedVarianceFactor(double meanSquare, double threshold);

}  // namespace pose_detail
}  // namespace veltrane
