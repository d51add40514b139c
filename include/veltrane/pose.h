// Camera pose and distances under image noise: a linear start from the N-point passes,
// then refinement against the image measurements. Convention: x_camera = R·X + t, R
// row-major; the camera centre in the object frame is −Rᵀ·t. Arrays of points are n × 3
// row-major doubles, pixels n × 2. Thread-safe and re-entrant: no state between calls,
// and no exception leaves estimatePose (failures, bad input and exhausted memory
// included, are a status with a message).
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <veltrane/camera.h>
#include <veltrane/export.h>
#include <veltrane/priors.h>

namespace veltrane {

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<double, 9>;   // row-major
using Matrix6 = std::array<double, 36>;  // row-major

// Pinhole intrinsics in pixels: pixel = (fx·x/z + cx, fy·y/z + cy).
struct CameraIntrinsics {
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
};

enum class PoseStatus {
    solved,
    tooFewPoints,        // fewer than 3 correspondences
    badInput,            // a count mismatch, a null array, a non-finite value, a zero ray
    degenerateGeometry,  // the points do not determine a pose (all equal, collinear or nearly
                         // so for the noise, an image that is a point or a line; see
                         // docs/statuses.md)
    notConverged,        // no stage produced a starting pose
    inconsistent,        // the best pose fits far worse than noise allows, or none has
                         // every point in front (for the robust pose also: the inliers are
                         // too few, or the measurements fit a mirrored image)
    outOfMemory,         // storage for the working arrays could not be had
    underdetermined,     // three points: every pose that fits them is given, best first
};

// "solved", "too few points", "bad input", "degenerate geometry", "not converged",
// "inconsistent", "out of memory", "underdetermined".
VELTRANE_POSE_API const char* statusName(PoseStatus status);

// Which intrinsics a pixel fit estimates beside the pose, starting from the camera given
// (docs/focal.md). Square pixels are kept: one focal length f scales fx and fy alike, their
// ratio as given; k1 is the first radial coefficient of SIMPLE_RADIAL / RADIAL (k2, if the
// model has one, stays as given).
struct FreeIntrinsics {
    bool focal = false;
    bool principalPoint = false;
    bool k1 = false;
    // A focal length whose standard deviation is above this share of itself is not
    // determined by the points (a plane seen nearly face-on, where f trades against the
    // distance): the status is then underdetermined, and the message says so.
    double largestRelativeFocalSigma = 0.1;

    bool any() const { return focal || principalPoint || k1; }
};

struct PoseOptions {
    // Levenberg–Marquardt on the image residuals; false stops after the initial pose.
    bool refine = true;
    unsigned maximumIterations = 50;
    // Stop when the cost falls by less than this fraction of itself in one step.
    double relativeCostDecrease = 1e-12;
    // Above this RMS residual the status is `inconsistent`: pixels with intrinsics,
    // radians without (6e-3 rad is about 5 px at a focal length of 800 px; the 2-D
    // residual of σ px noise per axis has an RMS of about 1.4·σ).
    double maximumRmsPixels = 5.0;
    double maximumRmsRadians = 6e-3;
    // The linear stage runs on this many well-spread points (at least 5; its cost grows
    // with the cube of the count, and more points give no better final pose, only a start
    // that refinement no longer needs); every later stage uses all points.
    unsigned linearPointCount = 5;
    // The linear stage runs first on every object. Otherwise an object that spans depth
    // (not nearly planar) starts from the best three-point pose of a few well-spread
    // triples, and the linear stage and the other starts run only when its refinement
    // leaves doubt (a fit worse than half the RMS limit, or a poorly determined rotation);
    // four points on a plane start from the plane's two poses, the other starts running
    // only when those do not give two optima within the noise. linearDistances are then
    // NaN. Both find the same optimum on ordinary data.
    bool linearStart = false;
    // A planar object also gets the poses of a homography; see PoseResult::planar.
    double planarityThreshold = 1e-3;
    // With pixels, test the residuals for the patterns of a wrong camera and say so in
    // PoseResult::warnings (two small fits after the pose; false skips them).
    bool checkCamera = true;
    // What is known beforehand: a starting pose, gravity, position, fixed parts, per-point
    // σs (veltrane/priors.h). None by default: the call is then as without them, bit for bit.
    PosePriors priors;
    // Intrinsics fitted with the pose (none by default): see FreeIntrinsics.
    FreeIntrinsics freeIntrinsics;
};

// One pose with what is known about it.
struct PoseEstimate {
    Matrix3 rotation{};  // object frame to camera frame
    Vector3 translation{};
    Vector3 centre{};               // camera centre in the object frame
    std::vector<double> distances;  // ‖R·Xᵢ + t‖
    // Per point: the reprojection error in pixels with intrinsics, otherwise the angle in
    // radians between the measured ray and R·Xᵢ + t.
    std::vector<double> residuals;
    double rms = 0.0;  // root mean square of the residuals
    unsigned iterations = 0;
    // Covariance σ̂²·(JᵀJ)⁻¹ of the pose parameters (ω, τ), where the true pose is
    // R = exp([ω]×)·R̂ and t = t̂ + τ; σ̂² is the residual sum of squares over 2n − 6.
    Matrix6 covariance{};
    std::vector<double> distanceSigma;  // standard deviation of each distance, propagated
};

// The pose fields are filled when the status is solved or underdetermined, and for
// inconsistent when a pose with every point in front was found (its residuals say how
// badly it fits). Four points or more can be solved; three are underdetermined.
struct PoseResult : PoseEstimate {
    PoseStatus status = PoseStatus::badInput;
    std::string message;
    // Whether residuals, rms and maximum-RMS are in pixels (true) or radians.
    bool pixelUnits = false;
    // The object's smallest principal spread is below planarityThreshold times its
    // largest: a plane has a second pose that may fit nearly as well.
    bool planar = false;
    // For planar objects, the other pose when its RMS is within 2 × the best one's.
    std::optional<PoseEstimate> alternative;
    // Distances of the linear stage, before any refinement (empty if it failed; NaN where
    // it did not run: see PoseOptions::linearStart).
    std::vector<double> linearDistances;
    // For three points (status underdetermined), the other poses that fit them, best
    // first; the covariances are NaN, as three points leave nothing to estimate noise from.
    std::vector<PoseEstimate> alternatives;
    // Points (indices, ascending) whose residuals lie far beyond the others' (beyond both
    // √(2 ln(1000 n)) robust standard deviations, from the median residual, and the RMS
    // limit itself): likely wrong correspondences that least squares has averaged in;
    // estimatePoseRobust leaves them out. Empty below six points.
    std::vector<std::size_t> suspectedOutliers;
    // With pixels: what the pattern of the residuals says about the camera (a distortion
    // missing, a principal point or focal length off), one sentence each. They change
    // neither the pose nor the status.
    std::vector<std::string> warnings;
    // When intrinsics were fitted (PoseOptions::freeIntrinsics, or the image-size entry of
    // focal.h): the fitted camera, in the form cameraFromColmap and makeCamera read
    // (SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL or RADIAL, as the fit needs); the free
    // parameters' names (of "f", "cx", "cy", "k1", in that order) and their covariance
    // (row-major, over those parameters, from the same fit as `covariance`, which is then
    // the pose's block of it); the focal length and its standard deviation. Otherwise the
    // camera has no parameters and the focal values are NaN.
    Camera camera{CameraModel::simplePinhole, {}};
    std::vector<std::string> intrinsicsNames;
    std::vector<double> intrinsicsCovariance;
    double focal = std::numeric_limits<double>::quiet_NaN();
    double focalSigma = std::numeric_limits<double>::quiet_NaN();
};

// objectPoints and imageRays: n × 3 (rays in the camera frame, any non-zero length).
VELTRANE_POSE_API PoseResult estimatePose(std::size_t n, const double* objectPoints,
                                          const double* imageRays,
                                          const PoseOptions& options = PoseOptions());

// objectPoints: n × 3; pixels: n × 2, undistorted.
VELTRANE_POSE_API PoseResult estimatePose(std::size_t n, const double* objectPoints,
                                          const double* pixels, const CameraIntrinsics& intrinsics,
                                          const PoseOptions& options = PoseOptions());

VELTRANE_POSE_API PoseResult estimatePose(const std::vector<Vector3>& objectPoints,
                                          const std::vector<Vector3>& imageRays,
                                          const PoseOptions& options = PoseOptions());

VELTRANE_POSE_API PoseResult estimatePose(const std::vector<Vector3>& objectPoints,
                                          const std::vector<std::array<double, 2>>& pixels,
                                          const CameraIntrinsics& intrinsics,
                                          const PoseOptions& options = PoseOptions());

// objectPoints: n × 3; pixels: n × 2 as the camera gives them (distorted). The pose is
// refined against these pixels through the model; residuals, RMS and maximumRmsPixels are
// in them. A camera without distortion gives the CameraIntrinsics form's pose bit for bit.
VELTRANE_POSE_API PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels,
                                          const Camera& camera, const PoseOptions& options = PoseOptions());

VELTRANE_POSE_API PoseResult estimatePose(const std::vector<Vector3>& objectPoints,
                                          const std::vector<std::array<double, 2>>& pixels, const Camera& camera,
                                          const PoseOptions& options = PoseOptions());

// The least-squares rigid motion that carries the object points onto the camera points
// dᵢ·rᵢ/‖rᵢ‖ (Kabsch/Umeyama, reflections excluded), all points weighted alike; no
// refinement. False when n < 3, an array is null, or the points do not fix a rotation.
VELTRANE_POSE_API bool alignToDistances(std::size_t n, const double* objectPoints,
                                        const double* imageRays, const double* distances,
                                        Matrix3& rotation, Vector3& translation);

// How well distances fit the object by the law of cosines: the root mean square over
// all pairs of (dᵢ² + dⱼ² − 2dᵢdⱼcᵢⱼ − Dᵢⱼ²) / Dᵢⱼ², a relative figure (about 1e-3 per
// pixel of noise at a focal length of 800 px). Computed at working scale (rays, object
// points and distances brought near unit size by exact powers of two, as estimatePose
// does), so it is finite wherever the inputs and the fit are. NaN for bad input.
VELTRANE_POSE_API double distanceFitResidual(std::size_t n, const double* objectPoints,
                                             const double* imageRays, const double* distances);

}  // namespace veltrane
