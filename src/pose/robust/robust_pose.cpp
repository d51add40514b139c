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
#include "pose/focal/focal_pose.h"
#include "pose/levenberg_marquardt.h"
#include "pose/observations.h"
#include "pose/pose_internal.h"
#include "pose/principal_frame.h"
#include "pose/result_description.h"
#include "pose/starting_poses.h"
#include "pose/working_units.h"
#include "pose/robust/absolute_pose_estimator.h"
#include "pose/robust/ransac.h"
#include "pose/robust/robust_steps.h"
#include "pose/priors/prior_fit.h"
#include "pose/priors/robust_priors.h"
#include "pose/priors/upright_pose_estimator.h"

namespace veltrane {

using namespace pose_detail;

namespace {

// Below this probability the inliers are not taken for chance (see chanceTail).
const double chanceProbability = 1e-6;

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

}  // namespace

double pose_detail::thresholdCoverage(std::size_t n, const double* pixels, const Vector3* unitRays, double threshold)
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

namespace {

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

// Whether every inlier is in front of the camera as the observations tell it (z > 0, along
// its ray, or a pixel of the model) at the pose in the caller's units, from the caller's
// own object points. Points near the bottom of double precision give a pose whose working
// units put an inlier in front where the caller's products round its depth to zero.
template <class Observations>
bool inliersInFront(const RobustPoseResult& result, const Measurements& m, const Observations& observations)
{
    Pose pose;
    pose.rotation = result.rotation;
    pose.translation = result.translation;
    for (std::size_t i = 0; i < m.n; ++i) {
        if (!result.inliers[i])
            continue;
        const Vector3 X = {m.objectPoints[3 * i], m.objectPoints[3 * i + 1], m.objectPoints[3 * i + 2]};
        double r[2], D[2][3];
        if (!observations.terms(i, unitSized(cameraPoint(pose, X)), r, D))
            return false;
    }
    return true;
}

// The lengths of the result back in the caller's units, where a pose is given only when
// it is one in double precision there (soundPose, with a finite RMS and every inlier in
// front of the camera).
template <class Observations>
RobustPoseResult inCallerUnits(RobustPoseResult result, const Measurements& m, const Observations& observations)
{
    if (result.distances.empty())
        return result;
    scaleLengths(result, m.unitExponent);
    if (soundPose(result) && std::isfinite(result.rms) && inliersInFront(result, m, observations))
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
    std::vector<double> sigmas, covariances;
    PoseOptions subsetOptions = options;
    subsetOptions.priors = inlierFitPriors(options.priors, m.unitExponent, subset, sigmas, covariances);
    return m.pixels ? estimatePoseFrom(subset.size(), points.data(), measured.data(), m.intrinsics, subsetOptions,
                                       starts, false)
                    : estimatePoseFrom(subset.size(), points.data(), measured.data(), subsetOptions, starts, false);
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
    if (normalEquations(inliers, pose, JtJ, Jtr)) {
        fit.covariance = poseCovariance(JtJ, stats.finalCost, k);
        if (fit.status == PoseStatus::solved && undeterminedRotation(JtJ, true))
            fit.status = PoseStatus::degenerateGeometry;
    }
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

}  // namespace

// Whether the inliers determine the pose beyond what chance would give: enough of them,
// and more than the threshold's share of the measured region would catch at random.
void pose_detail::judgeInliers(std::size_t n, double expectedByChance, bool pixelUnits,
                               const RobustPoseOptions& options, PoseStatus fitStatus, RobustPoseResult& result)
{
    const char* unit = pixelUnits ? "px" : "rad";
    const double shownThreshold = pixelUnits ? options.thresholdPixels : options.thresholdRadians;
    const std::size_t count = result.inlierCount;
    const std::size_t needed = std::max<std::size_t>(6, std::size_t(std::ceil(options.minimumInlierShare * double(n))));
    // Three points fit any pose exactly, and a pose fitted to a few more can reach about
    // three others: those are not evidence.
    const double chance = chanceTail(expectedByChance, count > 3 ? count - 3 : 0);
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

namespace {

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

// An object flatter than this (its smallest spread against its largest) has a mirror
// image that a pose fits, nearly or exactly: its plane seen from the other side.
const double mirrorFlatness = 0.05;

// Whether the measurements mirrored (the image's x negated about the principal point, the
// rays' x for rays) fit one pose with nearly every point within the threshold, and more of
// them than the robust pose has: an image mirrored, rays reversed or with z negated (all
// one reflection up to a rotation), which no pose fits as given. `angle` is the threshold
// as an angle. Never for an object near a plane, nor for fewer than ten points, which
// leave too little redundancy to tell a mirror from wrong correspondences.
bool fitsMirrored(const Measurements& m, double angle, const PoseOptions& options, std::size_t inliers)
{
    const ObjectSpread spread = objectSpread(principalFrame(m.n, m.points.data()));
    if (spread.degenerate || spread.flatness < mirrorFlatness)
        return false;
    std::vector<Vector3> points, rays;
    for (std::size_t i = 0; i < m.n; ++i)
        if (finite3(m.unitRays[i])) {
            points.push_back(m.points[i]);
            rays.push_back({-m.unitRays[i][0], m.unitRays[i][1], m.unitRays[i][2]});
        }
    const std::size_t k = points.size();
    if (k < 10)
        return false;
    // A mirror image is clean data of the mirrored camera: the three-point poses of a few
    // well-spread triples find its pose, and least squares from them alone polishes it,
    // at a small part of the cost of the whole search on what is usually no mirror.
    // Only a start that puts a third of the points within 5 thresholds is refined: on
    // what is no mirror none does, and the test costs a few residuals per start.
    std::vector<Pose> starts;
    const double nearby = std::cos(std::fmin(5.0 * angle, 1.5));
    for (const Pose& start : threePointStarts(k, points.data(), rays.data(), 4)) {
        std::size_t close = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const Vector3 x = cameraPoint(start, points[i]);
            close += dot(x, rays[i]) >= nearby * norm(x);
        }
        if (3 * close >= m.n)
            starts.push_back(start);
    }
    if (starts.empty())
        return false;
    PoseOptions mirroredOptions = options;
    mirroredOptions.maximumRmsRadians = angle;
    mirroredOptions.maximumIterations = std::min(options.maximumIterations, 10u);
    mirroredOptions.checkCamera = false;
    const PoseResult fit = estimatePoseFrom(k, &points[0][0], &rays[0][0], mirroredOptions, starts, false);
    if (fit.status != PoseStatus::solved)
        return false;
    const std::size_t within = std::size_t(
        std::count_if(fit.residuals.begin(), fit.residuals.end(), [&](double r) { return r <= angle; }));
    return 10 * within >= 9 * m.n && within > inliers;
}

// The caller's starting pose, refined on its inliers as a new best hypothesis is: it stands
// for the loop's answer when its inliers pass the test the result's would (enough of them,
// more than chance), so a tracking call costs one local optimisation and no samples.
template <class Estimator>
bool startingPoseHolds(const Measurements& m, const Estimator& estimator, const RobustPoseOptions& options,
                       double threshold, Pose& pose, RobustPoseResult& result)
{
    if (!options.pose.priors.initialPose)
        return false;
    Pose start;
    start.rotation = options.pose.priors.initialPose->rotation;
    start.translation = scaledBy(options.pose.priors.initialPose->translation, -m.unitExponent);
    // Its inliers within twice the threshold first (a previous frame's pose is a little off
    // all of them), then the local optimisation of a new best hypothesis.
    polishPose(estimator, options, start);
    estimator.refine(start);
    const std::size_t count = estimator.collectInliers(start);
    const std::size_t needed = std::max<std::size_t>(6, std::size_t(std::ceil(options.minimumInlierShare * double(m.n))));
    const double chance = chanceTail(double(m.n) * thresholdCoverage(m.n, m.pixels, m.unitRays.data(), threshold),
                                     count > 3 ? count - 3 : 0);
    if (count < needed || chance > chanceProbability)
        return false;
    polishPose(estimator, options, start);
    pose = start;
    result.samples = 0;
    result.stop = RobustStop::confident;
    return true;
}

// The loop (or the caller's start) over the estimator, the final fit on the inliers, and
// the verdict.
template <class Observations, class Estimator>
RobustPoseResult solveRobustBy(const Measurements& m, const Observations& observations, const Estimator& estimator,
                               const RobustPoseOptions& options, double threshold)
{
    const bool pixelUnits = m.pixels != nullptr;
    RobustPoseResult result;
    result.pixelUnits = pixelUnits;
    result.inliers.assign(m.n, false);
    Pose pose;
    if (!startingPoseHolds(m, estimator, options, threshold, pose, result) &&
        !searchPose(estimator, options, pose, result)) {
        result.status = PoseStatus::inconsistent;
        result.message = "inconsistent: 0 of " + std::to_string(m.n) + " points are inliers: no sample of " +
                         (Estimator::sampleSize == 3 ? "three" : "two") + " gave a pose that the points confirm";
        return result;
    }
    const PoseResult fit = fitOnInliers(estimator, options, pose, [&](const std::vector<std::size_t>& subset,
                                                                      const Pose& start, const PoseOptions& fitOptions) {
        return fitInliers(m, observations, subset, start, fitOptions);
    });
    describeAtPose(m.n, m.points.data(), observations, estimator, fit, pose, result);
    const double expectedByChance = double(m.n) * thresholdCoverage(m.n, m.pixels, m.unitRays.data(), threshold);
    judgeInliers(m.n, expectedByChance, pixelUnits, options, fit.status, result);
    if (pixelUnits && options.pose.checkCamera)
        addInlierMisfitWarnings(m, observations, result);
    // A pose that leaves more than a fifth of the points out may be the best part of a
    // mirrored image: least squares on the mirror says so.
    const double angle = pixelUnits ? options.thresholdPixels / std::sqrt(m.intrinsics.fx * m.intrinsics.fy)
                                    : options.thresholdRadians;
    if (result.status != PoseStatus::degenerateGeometry && 5 * result.inlierCount < 4 * m.n &&
        fitsMirrored(m, angle, options.pose, result.inlierCount)) {
        result.status = PoseStatus::inconsistent;
        result.message = "inconsistent: the measurements fit a mirrored image (a pose of the image mirrored puts "
                         "nearly every point within the threshold; this one " +
                         std::to_string(result.inlierCount) + " of " + std::to_string(m.n) +
                         "): no pose fits them as given";
    }
    return result;
}

// Three-point samples, or with a known gravity direction two-point upright ones.
template <class Observations>
RobustPoseResult solveRobust(const Measurements& m, const Observations& observations, const RobustPoseOptions& options)
{
    const bool pixelUnits = m.pixels != nullptr;
    const double threshold = pixelUnits ? options.thresholdPixels : std::tan(options.thresholdRadians);
    if (!options.pose.priors.gravity) {
        const AbsolutePoseEstimator<Observations> estimator(observations, m.unitRays.data(), threshold);
        return solveRobustBy(m, observations, estimator, options, threshold);
    }
    // The points' σ in the loop's residual: pixels, or the tangent of an angle.
    const double imageSigma = pixelUnits ? options.pose.priors.imageSigmaPixels : options.pose.priors.imageSigmaRadians;
    const double unitsPerRadian = pixelUnits ? m.intrinsics.fx : 1.0;
    const UprightPoseEstimator<Observations> estimator(observations, m.unitRays.data(), threshold,
                                                       gravityRows(options.pose.priors), imageSigma, unitsPerRadian);
    return solveRobustBy(m, observations, estimator, options, threshold);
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
    if (const char* degenerate = objectSpread(principalFrame(m.n, m.points.data())).degenerate)
        return failure<RobustPoseResult>(PoseStatus::degenerateGeometry, std::string("degenerate geometry: ") + degenerate);
    RobustPoseResult passed;
    passed.status = PoseStatus::solved;
    return passed;
}

}  // namespace

// Which option is out of its range, named with its value, range and unit; empty when
// none is. An angle of 1.5 rad (86°) or more would take any ray for an inlier.
std::string pose_detail::robustOptionsProblem(const RobustPoseOptions& options)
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
    if (options.pose.priors.fixed != FixedPart::none)
        return "bad input: a held rotation or position is for the least-squares pose, not the robust one";
    if (const std::string refused = priorsProblem(options.pose.priors); !refused.empty())
        return refused;
    return std::string();
}

void pose_detail::judgePixelInliers(std::size_t n, const double* pixels, const RobustPoseOptions& options,
                                    PoseStatus fitStatus, RobustPoseResult& result)
{
    judgeInliers(n, double(n) * thresholdCoverage(n, pixels, nullptr, options.thresholdPixels), true, options,
                 fitStatus, result);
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
        if (const std::string problem = robustOptionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        Measurements m;
        m.n = n, m.objectPoints = objectPoints, m.rays = imageRays;
        RobustPoseResult admitted = admit(m);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const std::vector<Matrix3> bases = tangentBases(n, m.unitRays.data());
        const RayObservations observations(n, m.points.data(), bases.data());
        return inCallerUnits(solveRobust(m, observations, options), m, observations);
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
        if (const std::string problem = robustOptionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        Measurements m;
        m.n = n, m.objectPoints = objectPoints, m.pixels = pixels, m.intrinsics = intrinsics;
        RobustPoseResult admitted = admit(m);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const PinholeObservations observations(n, m.points.data(), pixels, intrinsics);
        return inCallerUnits(solveRobust(m, observations, options), m, observations);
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
        if (const std::string problem = robustOptionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        Measurements m;
        m.n = n, m.objectPoints = objectPoints, m.pixels = pixels, m.lens = &lens;
        m.intrinsics = CameraIntrinsics{lens.fx(), lens.fy(), lens.cx(), lens.cy()};
        RobustPoseResult admitted = admit(m);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const CameraObservations observations(n, m.points.data(), pixels, lens);
        return inCallerUnits(solveRobust(m, observations, options), m, observations);
    });
}

}  // namespace veltrane
