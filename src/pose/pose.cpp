// The least-squares pose behind include/veltrane/pose.h: admission (admission.h), the
// observation model of the measurements (observations.h), candidates from the starting
// poses (starting_poses.h), the best candidate with every point in front described
// (result_description.h), and the verdict of its residuals on whether it is a solution at
// all, in the caller's units (fit_verdict.h).
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <Veltrane.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "camera/lens.h"
#include "pose/admission.h"
#include "pose/alignment.h"
#include "pose/distance_refinement.h"
#include "pose/fit_verdict.h"
#include "pose/focal/focal_pose.h"
#include "pose/observations.h"
#include "pose/pose_internal.h"
#include "pose/priors/prior_fit.h"
#include "pose/result_description.h"
#include "pose/starting_poses.h"
#include "pose/working_units.h"

namespace veltrane {

using namespace pose_detail;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Three points: every pose found, best first, underdetermined.
template <class Observations>
PoseResult threePointResult(const Observations& observations, std::vector<Candidate> candidates, PoseResult result)
{
    if (candidates.empty()) {
        PoseResult none = failure(PoseStatus::inconsistent,
                                  "inconsistent: no pose puts the three points in front of the camera along their rays");
        none.pixelUnits = result.pixelUnits;
        none.planar = result.planar;
        return none;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    static_cast<PoseEstimate&>(result) = describe(observations, candidates[0]);
    for (std::size_t c = 1; c < candidates.size(); ++c)
        result.alternatives.push_back(describe(observations, candidates[c]));
    result.status = PoseStatus::underdetermined;
    result.message = "underdetermined: three points do not determine the pose; " +
                     std::to_string(candidates.size()) + (candidates.size() == 1 ? " pose fits" : " poses fit") +
                     " them, best first";
    return result;
}

// No candidate: starts that all put some point behind the camera mean rays that no pose
// explains (the ones a real camera gives have starts near the truth).
PoseResult withoutCandidate(bool hadStarts, const PoseResult& result)
{
    PoseResult none = hadStarts ? failure(PoseStatus::inconsistent,
                                          "inconsistent: no pose found puts every point in front of "
                                          "the camera along its ray (wrong correspondences?)")
                                : failure(PoseStatus::notConverged, "not converged: no starting pose");
    none.linearDistances = result.linearDistances;
    none.planar = result.planar;
    none.pixelUnits = result.pixelUnits;
    return none;
}

// The best candidate described, and for a planar object the best other pose as the
// alternative when it fits nearly as well.
template <class Observations>
void describeBest(const Observations& observations, std::vector<Candidate>& candidates, double size,
                  PoseResult& result)
{
    // By cost, equals in their order: an insertion sort, stable as std::stable_sort is,
    // without its buffer (there are a few candidates).
    for (std::size_t k = 1; k < candidates.size(); ++k)
        for (std::size_t j = k; j > 0 && candidates[j].cost < candidates[j - 1].cost; --j)
            std::swap(candidates[j], candidates[j - 1]);
    static_cast<PoseEstimate&>(result) = describe(observations, candidates[0]);
    if (!result.planar)
        return;
    for (std::size_t c = 1; c < candidates.size(); ++c) {
        if (samePose(candidates[c].pose, candidates[0].pose, size))
            continue;
        PoseEstimate other = describe(observations, candidates[c]);
        if (other.rms <= 2.0 * result.rms)
            result.alternative = std::move(other);
        break;
    }
}

// The cold search over the starting poses and the description of its best candidate.
template <class Observations>
PoseResult searchAndDescribe(const Problem& problem, const Observations& observations, const PoseOptions& options,
                             bool pixelUnits, Candidate* described = nullptr)
{
    const PrincipalFrame frame = principalFrame(problem.n, problem.objectPoints.data());
    const ObjectSpread spread = objectSpread(frame);
    if (spread.degenerate)
        return failure(PoseStatus::degenerateGeometry, spread.degenerate);
    PoseResult result;
    result.pixelUnits = pixelUnits;
    result.planar = spread.flatness < options.planarityThreshold;
    result.linearDistances.assign(problem.n, nan);
    const double limit = pixelUnits ? options.maximumRmsPixels : options.maximumRmsRadians;
    StartingPoseSearch<Observations> search(problem, observations, options, frame, spread, limit);
    if (problem.n == 3) {
        search.runOnThreePoints();
        return threePointResult(observations, std::move(search.candidates), std::move(result));
    }
    search.run(result.linearDistances);
    if (search.candidates.empty())
        return withoutCandidate(search.hadStarts(), result);
    describeBest(observations, search.candidates, spread.largest, result);
    if (described)
        *described = search.candidates[0];
    judgeFit(result, limit);
    const Candidate& best = search.candidates[0];
    const char* undetermined = nullptr;
    if (result.status == PoseStatus::solved)
        undetermined = undeterminedRotation(best.JtJ.data(), pixelUnits);
    if (result.status == PoseStatus::solved && !undetermined)
        undetermined = imageTooSmall(problem.rays, pixelUnits ? problem.pixelsPerRadian : 0.0);
    if (undetermined) {
        PoseResult none = failure(PoseStatus::degenerateGeometry, undetermined);
        none.linearDistances = std::move(result.linearDistances);
        none.planar = result.planar;
        none.pixelUnits = result.pixelUnits;
        return none;
    }
    return result;
}

// The cold search, or the fit with what the caller knows (priors/prior_fit.h) around it.
template <class Observations>
// described, when given, receives the best candidate of a cold search (its normal
// equations serve the camera check); a fit with priors leaves it as it is.
PoseResult solveWith(const Problem& problem, const Observations& observations, const PoseOptions& options,
                     bool pixelUnits, Candidate* described = nullptr)
{
    if (!usesPriors(options.priors))
        return searchAndDescribe(problem, observations, options, pixelUnits, described);
    return solveWithPriors(problem, observations, options, pixelUnits,
                           [&](const auto& points, const PoseOptions& cold) {
                               return searchAndDescribe(problem, points, cold, pixelUnits);
                           });
}

// The fit of pixels (problem admitted from their rays), with the camera-misfit warnings
// when asked for, in the caller's units.
template <class Observations>
PoseResult solvePixels(const Problem& problem, const Observations& observations, const double* pixels,
                       const CameraGuess& guess, const PoseOptions& options)
{
    Candidate described;
    described.cost = nan;
    PoseResult result = solveWith(problem, observations, options, true, &described);
    if (options.checkCamera)
        addMisfitWarnings(result, observations, pixels, guess, std::isnan(described.cost) ? nullptr : &described);
    return inCallerUnits(std::move(result), problem);
}

// Poses in the caller's units as starts in working units.
std::vector<Pose> inWorkingUnits(const std::vector<Pose>& starts, int exponent)
{
    std::vector<Pose> scaled = starts;
    for (Pose& pose : scaled)
        pose.translation = scaledBy(pose.translation, -exponent);
    return scaled;
}

// The refusal of pixel i, which has no unique ray: the model folds back before it.
PoseResult withoutUniqueRay(std::size_t i, const double* pixels)
{
    return failure(PoseStatus::badInput,
                   "bad input: pixel " + std::to_string(i) + formatted(" (%.9g, %.9g)", pixels[2 * i], pixels[2 * i + 1]) +
                       " has no unique ray: the camera model folds back before it (distortion "
                       "beyond the calibrated field of view?)");
}

// The rays of the pixels through the model, into rays (3n), the pixels without a unique
// ray (the model folds back before them) listed in `folded`; a refusal of a pixel that is
// not finite.
std::optional<PoseResult> raysThroughCamera(const camera_detail::Lens& lens, std::size_t n, const double* pixels,
                                            std::vector<double>& rays, std::vector<std::size_t>& folded)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::array<double, 2> pixel = {pixels[2 * i], pixels[2 * i + 1]};
        if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
            return failure(PoseStatus::badInput, badPixel(i));
        std::array<double, 3> ray;
        if (!lens.unproject(pixel, ray)) {
            folded.push_back(i);
            ray = {0.0, 0.0, 1.0};
        }
        for (int a = 0; a < 3; ++a)
            rays[3 * i + std::size_t(a)] = ray[std::size_t(a)];
    }
    return std::nullopt;
}

// The robust pose of the pixels through the camera when it takes every point for an
// inlier: a start for least squares where rays from the pixels mislead it, as a pixel
// beyond the model's fold has none or the wrong one.
std::optional<Pose> robustPoseOfEveryPoint(std::size_t n, const double* objectPoints, const double* pixels,
                                           const Camera& camera, const PoseOptions& options)
{
    RobustPoseOptions robustOptions;
    robustOptions.pose = options;
    robustOptions.pose.checkCamera = false;
    const RobustPoseResult robust = estimatePoseRobust(n, objectPoints, pixels, camera, robustOptions);
    if (robust.status != PoseStatus::solved || robust.inlierCount != n)
        return std::nullopt;
    return Pose{robust.rotation, robust.translation};
}

// Whether a fit through a camera found no pose at all (none in front, none sound), which
// rays on the wrong side of a fold cause.
bool withoutAPose(const PoseResult& result)
{
    return result.status == PoseStatus::notConverged ||
           (result.status == PoseStatus::inconsistent && result.distances.empty()) ||
           (result.status == PoseStatus::degenerateGeometry && result.message == poseBeyondDoublePrecision);
}

// n × K values as one flat array.
template <std::size_t K>
std::vector<double> flattened(const std::vector<std::array<double, K>>& values)
{
    std::vector<double> flat(K * values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        for (std::size_t a = 0; a < K; ++a)
            flat[K * i + a] = values[i][a];
    return flat;
}

// The vector forms of the overloads: the same call on flat arrays, with the camera (none
// for rays) as given; `what` names the measurements.
template <std::size_t K, class... CameraKind>
PoseResult estimateFromVectors(const std::vector<Vector3>& objectPoints,
                               const std::vector<std::array<double, K>>& measured, const char* what,
                               const PoseOptions& options, const CameraKind&... camera)
{
    return withoutExceptions<PoseResult>(objectPoints.size(), [&]() -> PoseResult {
        if (objectPoints.size() != measured.size())
            return failure(PoseStatus::badInput, "bad input: " + std::to_string(objectPoints.size()) +
                                                     " object points but " + std::to_string(measured.size()) + " " +
                                                     what);
        const std::vector<double> points = flattened(objectPoints), flat = flattened(measured);
        return estimatePose(objectPoints.size(), points.data(), flat.data(), camera..., options);
    });
}

}  // namespace

const char* statusName(PoseStatus status)
{
    switch (status) {
    case PoseStatus::solved: return "solved";
    case PoseStatus::tooFewPoints: return "too few points";
    case PoseStatus::badInput: return "bad input";
    case PoseStatus::degenerateGeometry: return "degenerate geometry";
    case PoseStatus::notConverged: return "not converged";
    case PoseStatus::inconsistent: return "inconsistent";
    case PoseStatus::outOfMemory: return "out of memory";
    case PoseStatus::underdetermined: return "underdetermined";
    }
    return "unknown";
}

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* imageRays,
                        const PoseOptions& options)
{
    return estimatePoseFrom(n, objectPoints, imageRays, options, {}, true);
}

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels,
                        const CameraIntrinsics& intrinsics, const PoseOptions& options)
{
    if (options.freeIntrinsics.any()) {
        if (const std::string problem = intrinsicsProblem(intrinsics); !problem.empty())
            return failure(PoseStatus::badInput, problem);
        return estimatePose(n, objectPoints, pixels,
                            Camera{CameraModel::pinhole, {intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy}},
                            options);
    }
    return estimatePoseFrom(n, objectPoints, pixels, intrinsics, options, {}, true);
}

PoseResult pose_detail::estimatePoseFrom(std::size_t n, const double* objectPoints, const double* imageRays,
                                         const PoseOptions& options, const std::vector<Pose>& starts,
                                         bool ownStarts)
{
    return withoutExceptions<PoseResult>(n, [&]() -> PoseResult {
        Problem problem;
        PoseResult admitted = admit(n, objectPoints, imageRays, problem);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        problem.extraStarts = inWorkingUnits(starts, problem.unitExponent);
        problem.ownStarts = ownStarts;
        const std::vector<Matrix3> bases = tangentBases(n, problem.rays.data());
        const RayObservations observations(n, problem.objectPoints.data(), bases.data());
        return inCallerUnits(solveWith(problem, observations, options, false), problem);
    });
}

PoseResult pose_detail::estimatePoseFrom(std::size_t n, const double* objectPoints, const double* pixels,
                                         const CameraIntrinsics& intrinsics, const PoseOptions& options,
                                         const std::vector<Pose>& starts, bool ownStarts)
{
    return withoutExceptions<PoseResult>(n, [&]() -> PoseResult {
        const CameraIntrinsics& k = intrinsics;
        if (const std::string problem = intrinsicsProblem(k); !problem.empty())
            return failure(PoseStatus::badInput, problem);
        if (std::optional<PoseResult> refused = refusedCount(n))
            return *refused;
        Problem problem;
        PoseResult admitted = admitPixels(n, objectPoints, pixels, k, problem);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        problem.intrinsics = intrinsics;
        problem.pixelsPerRadian = std::sqrt(k.fx * k.fy);
        problem.extraStarts = inWorkingUnits(starts, problem.unitExponent);
        problem.ownStarts = ownStarts;
        const PinholeObservations observations(n, problem.objectPoints.data(), pixels, intrinsics);
        return solvePixels(problem, observations, pixels, {k.fx, k.fy, k.cx, k.cy}, options);
    });
}

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels, const Camera& camera,
                        const PoseOptions& options)
{
    return withoutExceptions<PoseResult>(n, [&]() -> PoseResult {
        const std::string problemWithCamera = cameraProblem(camera);
        if (!problemWithCamera.empty())
            return failure(PoseStatus::badInput, "bad input: camera: " + problemWithCamera);
        if (options.freeIntrinsics.any()) {
            std::string error;
            const IntrinsicsStart start = intrinsicsStartOf(camera, options.freeIntrinsics, error);
            if (!error.empty())
                return failure(PoseStatus::badInput, error);
            return estimatePoseWithIntrinsics(n, objectPoints, pixels, start, options);
        }
        const camera_detail::Lens lens(camera);
        const CameraGuess guess = {lens.fx(), lens.fy(), lens.cx(), lens.cy(), camera.model == CameraModel::opencv};
        if (!lens.distorted())
            return estimatePose(n, objectPoints, pixels, CameraIntrinsics{guess.fx, guess.fy, guess.cx, guess.cy},
                                options);
        if (std::optional<PoseResult> refused = refusedCount(n))
            return *refused;
        if (!pixels || !objectPoints)
            return failure(PoseStatus::badInput, "bad input: a null array");
        std::vector<double> rays(3 * n);
        std::vector<std::size_t> folded;
        if (std::optional<PoseResult> refused = raysThroughCamera(lens, n, pixels, rays, folded))
            return *refused;
        const auto fit = [&](const std::vector<Pose>& starts) {
            Problem problem;
            PoseResult admitted = admit(n, objectPoints, rays.data(), problem);
            if (admitted.status != PoseStatus::solved)
                return admitted;
            problem.extraStarts = inWorkingUnits(starts, problem.unitExponent);
            // problem.pixels stays null: whether a point is in front is told along its ray.
            problem.pixelsPerRadian = std::sqrt(guess.fx * guess.fy);
            const CameraObservations observations(n, problem.objectPoints.data(), pixels, lens);
            return solvePixels(problem, observations, pixels, guess, options);
        };
        PoseResult result;
        if (folded.empty()) {
            result = fit({});
            if (!withoutAPose(result))
                return result;
        }
        // A pixel beyond the fold is fitted where its residual is formed, by projection; only
        // its ray is ambiguous. From the robust pose, where it takes every point, the rays
        // far from their points' directions (no ray, or one on the fold's other side) become
        // those directions: they serve the starts and the test of being in front.
        const std::optional<Pose> start = robustPoseOfEveryPoint(n, objectPoints, pixels, camera, options);
        if (!start)
            return folded.empty() ? result : withoutUniqueRay(folded[0], pixels);
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3 X = {objectPoints[3 * i], objectPoints[3 * i + 1], objectPoints[3 * i + 2]};
            const Vector3 x = cameraPoint(*start, X), ray = {rays[3 * i], rays[3 * i + 1], rays[3 * i + 2]};
            if (!(dot(x, ray) > 0.99 * norm(x) * norm(ray)))
                for (int a = 0; a < 3; ++a)
                    rays[3 * i + std::size_t(a)] = x[std::size_t(a)];
        }
        return fit({*start});
    });
}

PoseResult estimatePose(const std::vector<Vector3>& objectPoints, const std::vector<std::array<double, 2>>& pixels,
                        const Camera& camera, const PoseOptions& options)
{
    return estimateFromVectors(objectPoints, pixels, "pixels", options, camera);
}

PoseResult estimatePose(const std::vector<Vector3>& objectPoints, const std::vector<Vector3>& imageRays,
                        const PoseOptions& options)
{
    return estimateFromVectors(objectPoints, imageRays, "rays", options);
}

PoseResult estimatePose(const std::vector<Vector3>& objectPoints, const std::vector<std::array<double, 2>>& pixels,
                        const CameraIntrinsics& intrinsics, const PoseOptions& options)
{
    return estimateFromVectors(objectPoints, pixels, "pixels", options, intrinsics);
}

bool alignToDistances(std::size_t n, const double* objectPoints, const double* imageRays,
                      const double* distances, Matrix3& rotation, Vector3& translation)
{
    try {
        if (n < 3 || !objectPoints || !imageRays || !distances)
            return false;
        std::vector<Vector3> object(n), camera(n);
        for (std::size_t i = 0; i < n; ++i) {
            object[i] = {objectPoints[3 * i], objectPoints[3 * i + 1], objectPoints[3 * i + 2]};
            // The camera point at distance d along the ray, scaled as d / ‖r‖ with the
            // solver's length (its order of additions).
            const CVeltrane::point3d ray(imageRays[3 * i], imageRays[3 * i + 1], imageRays[3 * i + 2]);
            const double scale = distances[i] / ray.length();
            camera[i] = {ray.x * scale, ray.y * scale, ray.z * scale};
        }
        return alignPoints(n, object.data(), camera.data(), nullptr, rotation, translation);
    } catch (...) {
        return false;
    }
}

double distanceFitResidual(std::size_t n, const double* objectPoints, const double* imageRays,
                           const double* distances)
{
    try {
        if (n < 2 || !objectPoints || !imageRays || !distances)
            return nan;
        // The figure is relative and the cosines do not depend on the rays' lengths, so
        // scaling the object and the distances by one power of two, and each ray by its
        // own, leaves it as it is while keeping the squares and norms finite.
        std::vector<Vector3> object(n), rays(n);
        for (std::size_t i = 0; i < n; ++i) {
            object[i] = {objectPoints[3 * i], objectPoints[3 * i + 1], objectPoints[3 * i + 2]};
            rays[i] = {imageRays[3 * i], imageRays[3 * i + 1], imageRays[3 * i + 2]};
            bringToWorkingSize(rays[i]);
        }
        const int exponent = bringToWorkingUnits(object);
        std::vector<double> scaled(distances, distances + n);
        for (double& d : scaled)
            d = timesPowerOfTwo(d, -exponent);
        return lawOfCosinesResidual(n, object.data(), rays.data(), scaled.data());
    } catch (...) {
        return nan;
    }
}

}  // namespace veltrane
