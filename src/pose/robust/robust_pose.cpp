// The robust pose behind include/veltrane/robust.h: admission, the RANSAC loop over the
// absolute-pose estimator, least squares on the inliers until they settle, the final fit by
// the least-squares pipeline on the inliers from that pose, and a status that says whether
// the inliers determine the pose beyond what chance would give.
#include <veltrane/robust.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "camera/lens.h"
#include "pose/admission.h"
#include "pose/fit_verdict.h"
#include "pose/focal/focal_pose.h"
#include "pose/levenberg_marquardt.h"
#include "pose/observations.h"
#include "pose/pose_internal.h"
#include "pose/principal_frame.h"
#include "pose/result_description.h"
#include "pose/working_units.h"
#include "pose/robust/absolute_pose_estimator.h"
#include "pose/robust/ransac.h"
#include "pose/robust/robust_verdict.h"

namespace veltrane {

using namespace pose_detail;

namespace {

// Below this probability the inliers are not taken for chance (see chanceTail).
const double chanceProbability = 1e-6;

// ‖v‖ without overflow or underflow of the squares, for lengths near the ends of double.
double length(const Vector3& v)
{
    const double largest = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
    return largest > 0.0 && std::isfinite(largest) ? largest * norm((1.0 / largest) * v) : largest;
}

// P(X >= k) for X ~ Poisson(λ): how likely chance alone puts k points within the threshold.
// log k! is summed here: std::lgamma writes the global signgam, which threads would share.
double chanceTail(double lambda, std::size_t k)
{
    if (k == 0 || lambda >= double(k))
        return 1.0;
    if (!(lambda > 0.0))
        return 0.0;
    double logFactorial = 0.0;
    for (std::size_t j = 2; j <= k; ++j)
        logFactorial += std::log(double(j));
    double term = std::exp(-lambda + double(k) * std::log(lambda) - logFactorial);
    double sum = 0.0;
    for (int j = 0; j < 200 && term > 1e-300; ++j) {
        sum += term;
        term *= lambda / (double(k) + j + 1.0);
    }
    return std::fmin(sum, 1.0);
}

// The share of the measured region that one point's threshold disc covers: π·τ² over the
// bounding box of the measurements (pixels, or rays on the tangent plane of their mean).
double thresholdCoverage(std::size_t n, const double* pixels, const Vector3* unitRays, double threshold)
{
    double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
    Matrix3 basis = identity3();
    if (!pixels) {
        Vector3 mean = {0, 0, 0};
        for (std::size_t i = 0; i < n; ++i)
            mean = mean + unitRays[i];
        if (!(norm(mean) > 0.0))
            return 1.0;
        basis = tangentBasis(mean);
    }
    for (std::size_t i = 0; i < n; ++i) {
        double p[2];
        if (pixels) {
            p[0] = pixels[2 * i], p[1] = pixels[2 * i + 1];
        } else {
            const Vector3 z = multiply(basis, unitRays[i]);
            if (!(z[2] > 0.1))
                return 1.0;  // rays over a hemisphere: no plane holds them
            p[0] = z[0] / z[2], p[1] = z[1] / z[2];
        }
        for (int a = 0; a < 2; ++a)
            low[a] = std::fmin(low[a], p[a]), high[a] = std::fmax(high[a], p[a]);
    }
    const double area = (high[0] - low[0]) * (high[1] - low[1]);
    const double pi = 3.14159265358979323846;
    return area > 0.0 ? std::fmin(1.0, pi * threshold * threshold / area) : 1.0;
}

std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

struct Measurements {
    std::size_t n = 0;
    const double* objectPoints = nullptr;  // n × 3, the caller's
    const double* rays = nullptr;          // n × 3 for the ray form
    const double* pixels = nullptr;        // n × 2 for the pixel form
    CameraIntrinsics intrinsics;           // a pinhole's
    const camera_detail::Lens* lens = nullptr;  // a distorting model's, raw pixels
    std::vector<Vector3> points;  // in units of 2^unitExponent of the caller's
    int unitExponent = 0;
    std::vector<Vector3> unitRays;
};

// The lengths of the result back in the caller's units, where a pose is given only when
// it is one in double precision (soundPose, with a finite RMS).
RobustPoseResult inCallerUnits(RobustPoseResult result, int exponent)
{
    if (result.distances.empty())
        return result;
    scaleLengths(result, exponent);
    if (soundPose(result) && std::isfinite(result.rms))
        return result;
    RobustPoseResult none = failure<RobustPoseResult>(PoseStatus::degenerateGeometry, poseBeyondDoublePrecision);
    none.pixelUnits = result.pixelUnits;
    none.samples = result.samples;
    none.stop = result.stop;
    return none;
}

// The least-squares fit on the subset's points from the pose (the loop has searched
// already), with its description: covariance, residuals, status.
PoseResult fitSubset(const Measurements& m, const std::vector<std::size_t>& subset, const Pose& start,
                     const PoseOptions& options)
{
    std::vector<double> points, measured;
    for (std::size_t i : subset) {
        points.insert(points.end(), m.points[i].begin(), m.points[i].end());
        if (m.pixels)
            measured.insert(measured.end(), m.pixels + 2 * i, m.pixels + 2 * i + 2);
        else
            measured.insert(measured.end(), m.rays + 3 * i, m.rays + 3 * i + 3);
    }
    const std::vector<Pose> starts = {start};
    return m.pixels ? estimatePoseFrom(subset.size(), points.data(), measured.data(), m.intrinsics, options, starts, false)
                    : estimatePoseFrom(subset.size(), points.data(), measured.data(), options, starts, false);
}

// The least-squares fit through a camera model on the subset's points from the pose, in
// raw pixels: Levenberg–Marquardt on the reprojection error in the distorted image, and
// σ̂²·(JᵀJ)⁻¹ with σ̂² = Σ‖rᵢ‖² / (2k − 6) for its covariance, as estimatePose describes a fit.
PoseResult fitSubsetThroughCamera(const Measurements& m, const CameraObservations& observations,
                                  const std::vector<std::size_t>& subset, const Pose& start, const PoseOptions& options)
{
    PoseResult fit;
    fit.pixelUnits = true;
    fit.covariance.fill(std::numeric_limits<double>::quiet_NaN());
    std::vector<Vector3> points;
    for (std::size_t i : subset)
        points.push_back(m.points[i]);
    const std::size_t k = subset.size();
    const ObjectSpread spread = objectSpread(principalFrame(k, points.data()));
    if (k < 4 || spread.degenerate) {
        fit.status = PoseStatus::degenerateGeometry;
        return fit;
    }
    fit.planar = spread.flatness < options.planarityThreshold;
    const SubsetObservations<CameraObservations> inliers(observations, subset.data(), k);
    Pose pose = start;
    const RefinementStats stats = refinePose(inliers, pose, refinementOf(options));
    if (!std::isfinite(stats.finalCost)) {
        fit.status = PoseStatus::inconsistent;
        return fit;
    }
    fit.rotation = pose.rotation;
    fit.translation = pose.translation;
    fit.iterations = stats.iterations;
    fit.distances.assign(k, 0.0);
    fit.rms = std::sqrt(stats.finalCost / double(k));
    fit.status = fit.rms <= options.maximumRmsPixels ? PoseStatus::solved : PoseStatus::inconsistent;
    double JtJ[36], Jtr[6];
    if (normalEquations(inliers, pose, JtJ, Jtr))
        fit.covariance = poseCovariance(JtJ, stats.finalCost, k);
    return fit;
}

PoseResult fitInliers(const Measurements& m, const PinholeObservations&, const std::vector<std::size_t>& subset,
                      const Pose& start, const PoseOptions& options)
{
    return fitSubset(m, subset, start, options);
}

PoseResult fitInliers(const Measurements& m, const RayObservations&, const std::vector<std::size_t>& subset,
                      const Pose& start, const PoseOptions& options)
{
    return fitSubset(m, subset, start, options);
}

PoseResult fitInliers(const Measurements& m, const CameraObservations& observations, const std::vector<std::size_t>& subset,
                      const Pose& start, const PoseOptions& options)
{
    return fitSubsetThroughCamera(m, observations, subset, start, options);
}

// The RANSAC loop's best pose, polished on the points near it; false when no sample gave
// a hypothesis.
template <class Observations>
bool searchPose(const AbsolutePoseEstimator<Observations>& estimator, const RobustPoseOptions& options, Pose& pose,
                RobustPoseResult& result)
{
    const RansacStats stats =
        ransac<AbsolutePoseEstimator<Observations>, Pose, maximumP3PSolutions>(estimator, ransacSettingsOf(options), pose);
    result.samples = stats.iterations;
    result.stop = stats.stop;
    if (stats.stop == RobustStop::noHypothesis)
        return false;
    estimator.polish(pose, polishRefinementOf(options));
    return true;
}

// The final fit on the inliers of the pose, again if it moves the inlier set; the pose
// becomes the fit's. Without a fit (too few inliers, or ones that fix no pose) there is no
// covariance.
template <class Observations>
PoseResult fitOnInliers(const Measurements& m, const Observations& observations,
                        const AbsolutePoseEstimator<Observations>& estimator, const RobustPoseOptions& options,
                        Pose& pose)
{
    PoseOptions fitOptions = options.pose;
    fitOptions.maximumRmsPixels = std::fmax(fitOptions.maximumRmsPixels, options.thresholdPixels);
    fitOptions.maximumRmsRadians = std::fmax(fitOptions.maximumRmsRadians, options.thresholdRadians);
    PoseResult fit;
    bool fitted = false;
    for (int pass = 0; pass < 2; ++pass) {
        estimator.collectInliers(pose);
        const std::vector<std::size_t> subset = estimator.inliers();
        fit = fitInliers(m, observations, subset, pose, fitOptions);
        fitted = fit.status == PoseStatus::solved || (fit.status == PoseStatus::inconsistent && !fit.distances.empty());
        if (!fitted)
            break;
        pose.rotation = fit.rotation;
        pose.translation = fit.translation;
        estimator.collectInliers(pose);
        if (estimator.inliers() == subset)
            break;
    }
    if (!fitted)
        fit.covariance.fill(std::numeric_limits<double>::quiet_NaN());
    return fit;
}

// Every point at the final pose: distances, residuals, their standard deviations under
// the fit's covariance, inliers and the RMS over them.
template <class Observations>
void describeAtPose(const Measurements& m, const Observations& observations,
                    const AbsolutePoseEstimator<Observations>& estimator, const PoseResult& fit, const Pose& pose,
                    RobustPoseResult& result)
{
    const std::size_t n = m.n;
    const std::size_t count = estimator.collectInliers(pose);
    result.rotation = pose.rotation;
    result.translation = pose.translation;
    result.centre = -1.0 * multiplyTransposed(pose.rotation, pose.translation);
    result.iterations = fit.iterations;
    result.covariance = fit.covariance;
    result.planar = fit.planar;
    result.distances.resize(n);
    result.residuals.resize(n);
    result.distanceSigma.resize(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = cameraPoint(pose, m.points[i]);
        result.distances[i] = length(x);
        result.residuals[i] = observations.pointResidual(i, x);
        result.distanceSigma[i] = distanceSigma(fit.covariance, pose, m.points[i]);
        result.inliers[i] = estimator.isInlier(i, pose);
        if (result.inliers[i])
            sum += result.residuals[i] * result.residuals[i];
    }
    result.inlierCount = count;
    result.rms = count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

// Whether the inliers determine the pose beyond what chance would give: enough of them,
// and more than the threshold's share of the measured region would catch at random.
void judgeInliers(const Measurements& m, const RobustPoseOptions& options, double threshold,
                  PoseStatus fitStatus, RobustPoseResult& result)
{
    const bool pixelUnits = m.pixels != nullptr;
    const char* unit = pixelUnits ? "px" : "rad";
    const double shownThreshold = pixelUnits ? options.thresholdPixels : options.thresholdRadians;
    const std::size_t n = m.n, count = result.inlierCount;
    const std::size_t needed = std::max<std::size_t>(6, std::size_t(std::ceil(options.minimumInlierShare * double(n))));
    // Three points fit any pose exactly, and a pose fitted to a few more can reach about
    // three others: those are not evidence.
    const double chance = chanceTail(double(n) * thresholdCoverage(n, m.pixels, m.unitRays.data(), threshold),
                                     count > 3 ? count - 3 : 0);
    const std::string counted = std::to_string(count) + " of " + std::to_string(n) + " points";
    const std::string within = " within " + shortNumber(shownThreshold) + " " + unit + " of the best pose";
    if (fitStatus == PoseStatus::degenerateGeometry) {
        result.status = PoseStatus::degenerateGeometry;
        result.message = "degenerate geometry: " + counted + " are inliers, and they do not determine a pose";
    } else if (count < needed) {
        result.status = PoseStatus::inconsistent;
        result.message = "inconsistent: " + counted + within + ", at least " + std::to_string(needed) + " needed";
    } else if (chance > chanceProbability) {
        result.status = PoseStatus::inconsistent;
        result.message = "inconsistent: " + counted + within + ", as many as chance would put there";
    } else {
        result.status = PoseStatus::solved;
        result.message = "solved: " + counted + " are inliers, RMS " + shortNumber(result.rms) + " " + unit + " over them";
    }
}

// The camera-misfit test of least squares on the inliers at the final pose: a wrong focal
// length or a distortion left out shows in their residuals as it does in a fit of all
// points. Warnings only.
template <class Observations>
void addInlierMisfitWarnings(const Measurements& m, const Observations& observations, RobustPoseResult& result)
{
    std::vector<std::size_t> inliers;
    for (std::size_t i = 0; i < m.n; ++i)
        if (result.inliers[i])
            inliers.push_back(i);
    if (inliers.size() < 6)
        return;
    PoseResult fit;
    fit.rotation = result.rotation;
    fit.translation = result.translation;
    fit.planar = result.planar;
    std::vector<double> pixels;
    for (std::size_t i : inliers) {
        fit.residuals.push_back(result.residuals[i]);
        fit.distances.push_back(result.distances[i]);
        pixels.insert(pixels.end(), m.pixels + 2 * i, m.pixels + 2 * i + 2);
    }
    // The subset's k-th point is the caller's inliers[k], its pixel the k-th of `pixels`.
    const SubsetObservations<Observations> subset(observations, inliers.data(), inliers.size());
    const CameraIntrinsics& k = m.intrinsics;
    addMisfitWarnings(fit, subset, pixels.data(), {k.fx, k.fy, k.cx, k.cy});
    result.warnings = std::move(fit.warnings);
}

template <class Observations>
RobustPoseResult solveRobust(const Measurements& m, const Observations& observations, const RobustPoseOptions& options)
{
    const bool pixelUnits = m.pixels != nullptr;
    const double threshold = pixelUnits ? options.thresholdPixels : std::tan(options.thresholdRadians);
    RobustPoseResult result;
    result.pixelUnits = pixelUnits;
    result.inliers.assign(m.n, false);
    const AbsolutePoseEstimator<Observations> estimator(observations, m.unitRays.data(), threshold);
    Pose pose;
    if (!searchPose(estimator, options, pose, result)) {
        result.status = PoseStatus::inconsistent;
        result.message = "inconsistent: 0 of " + std::to_string(m.n) +
                         " points are inliers: no sample of three gave a pose that the points confirm";
        return result;
    }
    const PoseResult fit = fitOnInliers(m, observations, estimator, options, pose);
    describeAtPose(m, observations, estimator, fit, pose, result);
    judgeInliers(m, options, threshold, fit.status, result);
    if (pixelUnits && options.pose.checkCamera)
        addInlierMisfitWarnings(m, observations, result);
    return result;
}

// Admission: the counts, null arrays, finite values and rays that are not zero.
RobustPoseResult admit(Measurements& m)
{
    if (m.n < 4)
        return failure<RobustPoseResult>(PoseStatus::tooFewPoints,
                       "too few points: " + std::to_string(m.n) + " given, at least 4 needed for the robust pose");
    if (!m.objectPoints || (!m.rays && !m.pixels))
        return failure<RobustPoseResult>(PoseStatus::badInput, "bad input: a null array");
    m.points.resize(m.n);
    m.unitRays.resize(m.n);
    for (std::size_t i = 0; i < m.n; ++i) {
        m.points[i] = {m.objectPoints[3 * i], m.objectPoints[3 * i + 1], m.objectPoints[3 * i + 2]};
        if (!finite3(m.points[i]))
            return failure<RobustPoseResult>(PoseStatus::badInput, badObjectPoint(i));
        Vector3 ray;
        if (m.pixels) {
            const CameraIntrinsics& k = m.intrinsics;
            if (!std::isfinite(m.pixels[2 * i]) || !std::isfinite(m.pixels[2 * i + 1]))
                return failure<RobustPoseResult>(PoseStatus::badInput, badPixel(i));
            if (m.lens) {
                // Where the model folds back the pixel is no evidence of a ray: the point is
                // never sampled, and its projection decides whether it is an inlier.
                if (!m.lens->unproject({m.pixels[2 * i], m.pixels[2 * i + 1]}, ray)) {
                    const double nan = std::numeric_limits<double>::quiet_NaN();
                    m.unitRays[i] = {nan, nan, nan};
                    continue;
                }
            } else {
                ray = {(m.pixels[2 * i] - k.cx) / k.fx, (m.pixels[2 * i + 1] - k.cy) / k.fy, 1.0};
            }
        } else {
            ray = {m.rays[3 * i], m.rays[3 * i + 1], m.rays[3 * i + 2]};
        }
        // A ray's length does not matter: its largest coordinate is brought to 1 first.
        const double largest = std::fmax(std::fabs(ray[0]), std::fmax(std::fabs(ray[1]), std::fabs(ray[2])));
        if (!finite3(ray) || !(largest > 0.0) || !std::isfinite(largest))
            return failure<RobustPoseResult>(PoseStatus::badInput, badRay(i));
        ray = (1.0 / largest) * ray;
        m.unitRays[i] = (1.0 / norm(ray)) * ray;
    }
    m.unitExponent = bringToWorkingUnits(m.points);
    RobustPoseResult passed;
    passed.status = PoseStatus::solved;
    return passed;
}

// Which option is out of its range, named with its value, range and unit; empty when
// none is. An angle of 1.5 rad (86°) or more would take any ray for an inlier.
std::string optionsProblem(const RobustPoseOptions& options)
{
    const auto shown = [](const char* name, double value, const char* expected) {
        char text[200];
        std::snprintf(text, sizeof text, "bad input: the robust option %s is %.6g: expected %s", name, value, expected);
        return std::string(text);
    };
    if (!(options.thresholdPixels > 0.0 && std::isfinite(options.thresholdPixels)))
        return shown("thresholdPixels", options.thresholdPixels, "an inlier threshold in pixels above 0");
    if (!(options.thresholdRadians > 0.0 && options.thresholdRadians < 1.5))
        return shown("thresholdRadians", options.thresholdRadians,
                     "an inlier threshold for rays in radians, above 0 and below 1.5 rad");
    if (!(options.confidence > 0.0 && options.confidence < 1.0))
        return shown("confidence", options.confidence, "a probability above 0 and below 1");
    if (!(options.minimumInlierShare >= 0.0 && options.minimumInlierShare <= 1.0))
        return shown("minimumInlierShare", options.minimumInlierShare, "a share from 0 to 1");
    return std::string();
}

}  // namespace

RansacSettings pose_detail::ransacSettingsOf(const RobustPoseOptions& options)
{
    RansacSettings settings;
    settings.confidence = options.confidence;
    settings.minimumIterations = options.minimumIterations;
    settings.maximumIterations = options.maximumIterations;
    settings.ordered = options.ordered;
    settings.seed = options.seed;
    return settings;
}

// The inlier set settles at the precision of the local optimisation; the final fit reaches
// the optimum.
RefinementOptions pose_detail::polishRefinementOf(const RobustPoseOptions& options)
{
    RefinementOptions refinement;
    refinement.maximumIterations = options.pose.refine ? std::min(options.pose.maximumIterations, 10u) : 0;
    refinement.relativeCostDecrease = std::fmax(options.pose.relativeCostDecrease, 1e-6);
    return refinement;
}

std::string pose_detail::robustOptionsProblem(const RobustPoseOptions& options)
{
    return optionsProblem(options);
}

void pose_detail::judgePixelInliers(std::size_t n, const double* pixels, const RobustPoseOptions& options,
                                    PoseStatus fitStatus, RobustPoseResult& result)
{
    Measurements m;
    m.n = n, m.pixels = pixels;
    judgeInliers(m, options, options.thresholdPixels, fitStatus, result);
}

const char* robustStopName(RobustStop stop)
{
    switch (stop) {
    case RobustStop::confident: return "confident";
    case RobustStop::iterationLimit: return "iteration limit";
    case RobustStop::noHypothesis: return "no hypothesis";
    }
    return "unknown";
}

RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints, const double* imageRays,
                                    const RobustPoseOptions& options)
{
    return withoutExceptions<RobustPoseResult>(n, [&]() -> RobustPoseResult {
        if (const std::string problem = optionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        Measurements m;
        m.n = n, m.objectPoints = objectPoints, m.rays = imageRays;
        RobustPoseResult admitted = admit(m);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        std::vector<Matrix3> bases(n);
        for (std::size_t i = 0; i < n; ++i)
            bases[i] = tangentBasis(m.unitRays[i]);
        const RayObservations observations(n, m.points.data(), bases.data());
        return inCallerUnits(solveRobust(m, observations, options), m.unitExponent);
    });
}

RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints, const double* pixels,
                                    const CameraIntrinsics& intrinsics, const RobustPoseOptions& options)
{
    return withoutExceptions<RobustPoseResult>(n, [&]() -> RobustPoseResult {
        const CameraIntrinsics& k = intrinsics;
        if (const std::string problem = intrinsicsProblem(k); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        if (options.pose.freeIntrinsics.any())
            return estimatePoseRobust(n, objectPoints, pixels, Camera{CameraModel::pinhole, {k.fx, k.fy, k.cx, k.cy}},
                                      options);
        if (const std::string problem = optionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        Measurements m;
        m.n = n, m.objectPoints = objectPoints, m.pixels = pixels, m.intrinsics = intrinsics;
        RobustPoseResult admitted = admit(m);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const PinholeObservations observations(n, m.points.data(), pixels, intrinsics);
        return inCallerUnits(solveRobust(m, observations, options), m.unitExponent);
    });
}

RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints, const double* pixels,
                                    const Camera& camera, const RobustPoseOptions& options)
{
    return withoutExceptions<RobustPoseResult>(n, [&]() -> RobustPoseResult {
        const std::string problemWithCamera = cameraProblem(camera);
        if (!problemWithCamera.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, "bad input: camera: " + problemWithCamera);
        if (options.pose.freeIntrinsics.any()) {
            std::string error;
            const IntrinsicsStart start = intrinsicsStartOf(camera, options.pose.freeIntrinsics, error);
            if (!error.empty())
                return failure<RobustPoseResult>(PoseStatus::badInput, error);
            return estimatePoseRobustWithIntrinsics(n, objectPoints, pixels, start, options, 0.0);
        }
        const camera_detail::Lens lens(camera);
        if (!lens.distorted())
            return estimatePoseRobust(n, objectPoints, pixels,
                                      CameraIntrinsics{lens.fx(), lens.fy(), lens.cx(), lens.cy()}, options);
        if (const std::string problem = optionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        Measurements m;
        m.n = n, m.objectPoints = objectPoints, m.pixels = pixels, m.lens = &lens;
        m.intrinsics = CameraIntrinsics{lens.fx(), lens.fy(), lens.cx(), lens.cy()};
        RobustPoseResult admitted = admit(m);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const CameraObservations observations(n, m.points.data(), pixels, lens);
        return inCallerUnits(solveRobust(m, observations, options), m.unitExponent);
    });
}

}  // namespace veltrane
