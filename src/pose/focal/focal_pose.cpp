// The least-squares pose with free intrinsics: admission, the starts, the one
// Levenberg–Marquardt loop over IntrinsicsResiduals, the description of the best fit.
#include "pose/focal/focal_pose.h"

#include <veltrane/focal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pose/admission.h"
#include "pose/fit_verdict.h"
#include "pose/focal_linear_start.h"
#include "pose/levenberg_marquardt.h"
#include "pose/minimal/p4pf.h"
#include "pose/observations.h"
#include "pose/principal_frame.h"
#include "pose/result_description.h"
#include "pose/working_units.h"

namespace veltrane {
namespace pose_detail {

namespace {

// Stands for a variance that could not be computed. It has to be tested with std::isnan or with a
// negated comparison, since it compares false with everything.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Below this flatness the camera matrix of a DLT is not determined well: a plane's view is
// a homography, and the four-point solver's homography route gives f there.
const double linearStartFlatness = 1e-2;

// Cap on the points given to linearFocalStart, so that the cost of a linear start stops growing
// with n. It lies well above the 6 points that focalStarts requires before it tries that solver.
const std::size_t linearStartPoints = 24;

}  // namespace

// Splits the caller's camera into the values a fit starts from and a bit mask of those it may
// change. An unsupported model only sets the error and still returns a start, so a caller must
// look at the error before using the result.
IntrinsicsStart intrinsicsStartOf(const Camera& camera, const FreeIntrinsics& free, std::string& error)
{
    IntrinsicsStart start;
    start.given = true;
    start.free = (free.focal ? freeFocal : 0) | (free.principalPoint ? freePrincipalPoint : 0) | (free.k1 ? freeK1 : 0);
    const std::vector<double>& p = camera.parameters;
    RadialPinhole& c = start.camera;
    switch (camera.model) {
    case CameraModel::simplePinhole: c.f = p[0], c.cx = p[1], c.cy = p[2]; break;
    // The two focal lengths become one f and a ratio, so that a single free focal length scales
    // both axes. With 1000 and 1010 the aspect is 1.01, and cameraOf gives back 1.01 × 1000 =
    // 1010. The ratio has no bit in the mask and keeps its value through a fit.
    case CameraModel::pinhole: c.f = p[0], c.aspect = p[1] / p[0], c.cx = p[2], c.cy = p[3]; break;
    case CameraModel::simpleRadial: c.f = p[0], c.cx = p[1], c.cy = p[2], c.k1 = p[3]; break;
    case CameraModel::radial: c.f = p[0], c.cx = p[1], c.cy = p[2], c.k1 = p[3], c.k2 = p[4]; break;
    default:
        error = std::string("bad input: free intrinsics are fitted for SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL "
                            "and RADIAL cameras, not ") +
                cameraModelName(camera.model);
    }
    return start;
}

// Picks the camera model with the fewest parameters that still holds every value, so a camera may
// return under another model than it came with: a PINHOLE with equal focal lengths comes back as
// SIMPLE_PINHOLE. Unequal focal lengths together with distortion need the OpenCV model, whose two
// tangential terms are set to 0.
Camera cameraOf(const RadialPinhole& c)
{
    // Exact comparison is meant here: the aspect is not fitted, so equal focal lengths give
    // exactly 1 by division.
    const bool square = c.aspect == 1.0;
    if (c.k1 != 0.0 || c.k2 != 0.0) {
        if (!square)
            return {CameraModel::opencv, {c.f, c.aspect * c.f, c.cx, c.cy, c.k1, c.k2, 0.0, 0.0}};
        if (c.k2 != 0.0)
            return {CameraModel::radial, {c.f, c.cx, c.cy, c.k1, c.k2}};
        return {CameraModel::simpleRadial, {c.f, c.cx, c.cy, c.k1}};
    }
    if (!square)
        return {CameraModel::pinhole, {c.f, c.aspect * c.f, c.cx, c.cy}};
    return {CameraModel::simplePinhole, {c.f, c.cx, c.cy}};
}

// The order of the names is the order of the rows in intrinsicsCovariance. judgeFocalSigma relies
// on "f" coming first when it is free, and describeIntrinsics reads the focal variance from entry
// 0.
std::vector<std::string> freeIntrinsicNames(int free)
{
    std::vector<std::string> names;
    if (free & freeFocal)
        names.push_back("f");
    if (free & freePrincipalPoint)
        names.insert(names.end(), {"cx", "cy"});
    if (free & freeK1)
        names.push_back("k1");
    return names;
}

// Inverts the N × N normal equations and scales them by the variance of one residual coordinate.
// The result is either filled entirely or NaN entirely, which lets describedFit test a single
// entry.
std::vector<double> jointCovariance(const std::vector<double>& JtJ, int N, double cost, std::size_t n)
{
    const std::size_t m = std::size_t(N);
    std::vector<double> covariance(m * m, nan);
    // Each point gives two measurements. With no more measurements than parameters, nothing is
    // left over to estimate the noise from, and the unsigned difference below would be zero or
    // wrap round.
    if (2 * n <= m)
        return covariance;
    std::vector<double> L = JtJ;
    if (!choleskyFactor(L.data(), m))
        return covariance;
    // The cost is the sum of squared residuals over both coordinates, so it is divided by the
    // degrees of freedom: 10 points and 7 parameters give 20 - 7 = 13.
    const double variance = cost / double(2 * n - m);
    std::vector<double> unit(m, 0.0), column(m);
    for (std::size_t c = 0; c < m; ++c) {
        // Solving against one unit vector at a time gives one column of the inverse. The entry is
        // set back to 0 afterwards so that the next column starts from a clean vector.
        unit[c] = 1.0;
        choleskySubstitute(L.data(), column.data(), unit.data(), m);
        unit[c] = 0.0;
        for (std::size_t r = 0; r < m; ++r)
            covariance[r * m + c] = variance * column[r];
    }
    return covariance;
}

// Cuts the joint covariance into its pose block and its intrinsics block; the cross terms between
// them are not kept. Because both blocks come from the joint inverse, the pose variances already
// include the uncertainty of the free intrinsics. The status must be set before this call, since
// judgeFocalSigma at its end acts on solved results only.
void describeIntrinsics(const IntrinsicsFit& fit, double largestRelativeFocalSigma, PoseResult& result)
{
    const int N = 6 + freeIntrinsicCount(fit.free);
    const std::size_t m = std::size_t(N), k = m - 6;
    const std::vector<double> covariance = jointCovariance(fit.JtJ, N, fit.cost, fit.count);
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 6; ++c)
            result.covariance[6 * r + c] = covariance[r * m + c];
    result.intrinsicsCovariance.assign(k * k, nan);
    // The intrinsics follow the six pose parameters. With only the focal length free, m is 7 and
    // the single entry read is 6 × 7 + 6 = 48, the last of the 49.
    for (std::size_t r = 0; r < k; ++r)
        for (std::size_t c = 0; c < k; ++c)
            result.intrinsicsCovariance[r * k + c] = covariance[(6 + r) * m + 6 + c];
    result.intrinsicsNames = freeIntrinsicNames(fit.free);
    result.camera = cameraOf(fit.parameters.camera);
    result.focal = fit.parameters.camera.f;
    result.focalSigma = (fit.free & freeFocal) ? std::sqrt(result.intrinsicsCovariance[0]) : 0.0;
    judgeFocalSigma(largestRelativeFocalSigma, result);
}

// Turns a solved result into an underdetermined one when the focal length is too uncertain
// relative to its value. With a limit of 0.1 and f = 1000 px, a deviation of 100 px passes and 150
// px does not. Any other status is kept, so an earlier verdict is not overwritten.
void judgeFocalSigma(double largestRelativeFocalSigma, PoseResult& result)
{
    const bool focalFree = !result.intrinsicsNames.empty() && result.intrinsicsNames[0] == "f";
    if (!focalFree || result.status != PoseStatus::solved)
        return;
    // The test is written for acceptance so that a NaN deviation, from a singular covariance,
    // falls through to the refusal and takes the second message, which quotes no deviation.
    if (result.focalSigma <= largestRelativeFocalSigma * result.focal)
        return;
    result.status = PoseStatus::underdetermined;
    result.message = std::isfinite(result.focalSigma)
                         ? formatted("underdetermined: the points do not determine the focal length: f = %.6g px "
                                     "with a standard deviation of %.3g px",
                                     result.focal, result.focalSigma) +
                               formatted(" (%.3g %%); a plane seen nearly face-on trades f against its distance",
                                         100.0 * result.focalSigma / result.focal)
                         : formatted("underdetermined: the points do not determine the focal length (f = %.6g px "
                                     "fits, and so do others): a plane seen face-on trades f against its distance",
                                     result.focal);
}

// The factor by which to multiply the mean square of residuals kept below a threshold, to undo the
// loss of the cut-off tail. For Gaussian noise of deviation σ in each of two coordinates, let a =
// threshold² / 2σ². The kept mean square is then 2σ² g(a), so g(a)/a equals the observed ratio u
// and the factor is 1/g(a). For a threshold of 10 and a mean square of 34.35, u is 0.3435, a is
// about 2 and the factor about 1.456, giving back 2σ² = 50.
double truncatedVarianceFactor(double meanSquare, double threshold)
{
    // expm1 keeps 1 - exp(-a) accurate for small a, where plain subtraction would lose digits.
    const auto g = [](double a) { return -std::expm1(-a) > 0.0 ? (1.0 - (1.0 + a) * std::exp(-a)) / -std::expm1(-a) : 0.0; };
    // g(a)/a falls from 1/2 (a → 0, residuals uniform in the disc) to 0: bisection on log a.
    const double u = meanSquare / (threshold * threshold);
    double low = 0.1, high = 1e3;
    // A ratio near 1/2 says the residuals fill the disc evenly and σ can hardly be told, so the
    // factor is capped at its value for a = 0.1, about 20.3. The negated comparison sends a NaN
    // ratio here too.
    if (!(u < g(low) / low))
        return 1.0 / g(low);
    // Residuals tiny beside the threshold lose practically nothing to it, so no correction is
    // made. This starts at a ratio of about 0.001.
    if (!(u > g(high) / high))
        return 1.0;
    for (int round = 0; round < 60; ++round) {
        // The geometric mean halves the interval in log a. Since g(a)/a falls as a grows, a value
        // above u means that a is still too small and the lower bound moves up.
        const double middle = std::sqrt(low * high);
        (g(middle) / middle > u ? low : high) = middle;
    }
    return 1.0 / g(std::sqrt(low * high));
}

namespace {

// The four points that spread farthest, greedily: the farthest from the centroid, the
// farthest from it, then each the one farthest from those chosen (the least distance).
void spreadQuadruple(std::size_t n, const Vector3* X, std::size_t chosen[4])
{
    Vector3 centroid = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        centroid = centroid + X[i];
    centroid = (1.0 / double(n)) * centroid;
    std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
    Vector3 from = centroid;
    for (int k = 0; k < 4; ++k) {
        std::size_t best = 0;
        double farthest = -1.0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3 d = X[i] - from;
            nearest[i] = std::fmin(k == 0 ? HUGE_VAL : nearest[i], dot(d, d));
            if (nearest[i] > farthest)
                farthest = nearest[i], best = i;
        }
        // The first pass measures from the centroid, which is not one of the chosen points. Its
        // distances are dropped here; otherwise they would cap the distances to the chosen points
        // in the later passes.
        if (k == 0)
            std::fill(nearest.begin(), nearest.end(), std::numeric_limits<double>::infinity());
        chosen[k] = best;
        from = X[best];
    }
}

// A start: a pose in working units with the intrinsics it goes with.
using Start = PoseAndIntrinsics;

// Σ‖rᵢ‖² at a start, +inf when a point is behind the camera.
double startCost(const Problem& problem, const double* pixels, const Start& start)
{
    // The focal-only instance serves for every mask, because only the residual is used. Its
    // Jacobian, 6 pose columns and 1 focal column, is computed and ignored.
    const IntrinsicsResiduals<freeFocal> residuals(problem.n, problem.objectPoints.data(), pixels);
    double sum = 0.0, r[2], J[2][7];
    for (std::size_t i = 0; i < problem.n; ++i) {
        if (!residuals.residual(i, start, r, J))
            return std::numeric_limits<double>::infinity();
        sum += r[0] * r[0] + r[1] * r[1];
    }
    return sum;
}

// Starts with the focal length they find, the rest of the camera as the start's. Quick:
// the four-point solution of the most spread quadruple that fits every point best (one
// start, the cheapest that is reliable); otherwise every four-point solution and, for an
// object that spans depth, the linear camera matrix of an even sample of the points.
void focalStarts(const Problem& problem, const double* pixels, const RadialPinhole& camera, double flatness,
                 bool quick, std::vector<Start>& starts)
{
    // The solvers called below work with a single focal length and no principal point, so the
    // pixels are first shifted and their y divided by the aspect. With a centre of (320, 240) and
    // an aspect of 1.25, the pixel (420, 290) becomes (100, 40). Distortion is not removed; it
    // enters again when startCost or the refinement uses the full camera.
    const std::size_t n = problem.n;
    std::vector<double> centred(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        centred[2 * i] = pixels[2 * i] - camera.cx;
        centred[2 * i + 1] = (pixels[2 * i + 1] - camera.cy) / camera.aspect;
    }
    const auto startOf = [&](const FocalPose& found) {
        Start start{found.pose, camera};
        start.camera.f = found.focal;
        return start;
    };
    std::size_t chosen[4];
    spreadQuadruple(n, problem.objectPoints.data(), chosen);
    double quadruplePixels[8];
    Vector3 quadruplePoints[4];
    for (int k = 0; k < 4; ++k) {
        quadruplePixels[2 * k] = centred[2 * chosen[k]];
        quadruplePixels[2 * k + 1] = centred[2 * chosen[k] + 1];
        quadruplePoints[k] = problem.objectPoints[chosen[k]];
    }
    FocalPose solutions[maximumP4PfSolutions];
    const int count = solveP4Pf(quadruplePixels, quadruplePoints, solutions);
    if (quick) {
        // Four points can admit several solutions, so the cost over all points decides between
        // them. A solution that puts a point behind the camera costs infinity and cannot win, and
        // if all do, no start is added.
        double best = std::numeric_limits<double>::infinity();
        Start chosenStart;
        for (int s = 0; s < count; ++s) {
            const Start candidate = startOf(solutions[s]);
            const double cost = startCost(problem, pixels, candidate);
            if (cost < best)
                best = cost, chosenStart = candidate;
        }
        if (std::isfinite(best))
            starts.push_back(chosenStart);
        return;
    }
    for (int s = 0; s < count; ++s)
        starts.push_back(startOf(solutions[s]));
    // The linear start on an even sample of at most linearStartPoints: its normal matrix
    // costs 78 products a row, and the start only needs to lie in the optimum's basin.
    std::vector<Vector3> samplePoints;
    std::vector<double> samplePixels;
    const std::size_t sampled = std::min(n, linearStartPoints);
    for (std::size_t k = 0; k < sampled; ++k) {
        // Spreads the picks over the whole list without repeats, as n is at least the sample size.
        // With n = 100 and 24 picks the indices run 0, 4, 8, 12, 16, 20, 25 and so on up to 95.
        const std::size_t i = k * n / sampled;
        samplePoints.push_back(problem.objectPoints[i]);
        samplePixels.insert(samplePixels.end(), {centred[2 * i], centred[2 * i + 1]});
    }
    FocalPose linear;
    if (n >= 6 && flatness >= linearStartFlatness &&
        linearFocalStart(sampled, samplePoints.data(), samplePixels.data(), linear))
        starts.push_back(startOf(linear));
}

// The least-squares pipeline's pose at the start's camera, as a start in working units;
// none when it finds no pose.
std::optional<Start> pipelineStart(std::size_t n, const double* objectPoints, const double* pixels,
                                   const RadialPinhole& camera, int unitExponent, const PoseOptions& options)
{
    // The intrinsics are held fixed for this call, which supplies only a pose. The camera check is
    // switched off because its warnings would be thrown away with the rest of the result.
    PoseOptions known = options;
    known.freeIntrinsics = FreeIntrinsics();
    known.checkCamera = false;
    const PoseResult fit = estimatePose(n, objectPoints, pixels, cameraOf(camera), known);
    // The test is on the presence of a pose, not on the status: a fit judged poor can still be a
    // useful start. Its translation is in the caller's units and is scaled to working units below.
    if (fit.distances.empty())
        return std::nullopt;
    Start start{Pose{fit.rotation, scaledBy(fit.translation, -unitExponent)}, camera};
    return start;
}

// Refines one start. The mask is a template argument because it fixes the parameter count, and
// with it the size of the normal equations, at compile time; bestOf converts the run-time mask
// through withFreeMask.
template <int Free>
IntrinsicsFit refined(const Problem& problem, const double* pixels, const Start& start, const PoseOptions& options)
{
    const IntrinsicsResiduals<Free> residuals(problem.n, problem.objectPoints.data(), pixels);
    IntrinsicsFit fit;
    fit.parameters = start;
    fit.free = Free;
    fit.count = problem.n;
    const auto stats = levenbergMarquardt(residuals, fit.parameters, refinementOf(options));
    fit.cost = stats.finalCost;
    fit.iterations = stats.iterations;
    fit.JtJ.assign(stats.finalJtJ, stats.finalJtJ + IntrinsicsResiduals<Free>::parameterCount *
                                                          IntrinsicsResiduals<Free>::parameterCount);
    return fit;
}

// The fit of the lowest cost from the starts (+inf cost when none has every point in
// front).
IntrinsicsFit bestOf(const Problem& problem, const double* pixels, const std::vector<Start>& starts, int free,
                     const PoseOptions& options)
{
    // The strict comparison below keeps the earlier start on a tie and rejects infinite or NaN
    // costs. A finite cost in the result therefore implies a positive focal length.
    IntrinsicsFit best;
    best.cost = std::numeric_limits<double>::infinity();
    for (const Start& start : starts) {
        IntrinsicsFit fit = withFreeMask(free, [&](auto mask) {
            return refined<decltype(mask)::value>(problem, pixels, start, options);
        });
        // A focal length must stay positive: a fit through f < 0 is the camera turned round.
        if (fit.cost < best.cost && fit.parameters.camera.f > 0.0)
            best = std::move(fit);
    }
    return best;
}

// The described fit at its parameters, in working units.
PoseResult describedFit(const Problem& problem, const double* pixels, const IntrinsicsFit& fit, bool planar,
                        const PoseOptions& options)
{
    const RadialPinhole& c = fit.parameters.camera;
    PoseResult result;
    result.pixelUnits = true;
    result.planar = planar;
    const Pose& pose = fit.parameters.pose;
    result.rotation = pose.rotation;
    result.translation = pose.translation;
    // The camera centre in object coordinates is the point that the pose maps to the origin: R c +
    // t = 0 gives c = -Rᵀt.
    result.centre = -1.0 * multiplyTransposed(pose.rotation, pose.translation);
    result.iterations = fit.iterations;
    const std::size_t n = problem.n;
    result.distances.resize(n);
    result.residuals.resize(n);
    const IntrinsicsResiduals<freeFocal> residuals(n, problem.objectPoints.data(), pixels);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = cameraPoint(pose, problem.objectPoints[i]);
        result.distances[i] = norm(x);
        double r[2], J[2][7];
        result.residuals[i] = residuals.residual(i, fit.parameters, r, J) ? std::sqrt(r[0] * r[0] + r[1] * r[1])
                                                                           : std::numeric_limits<double>::infinity();
        sum += result.residuals[i] * result.residuals[i];
    }
    result.rms = std::sqrt(sum / double(n));
    // This verdict comes before describeIntrinsics, which may only downgrade a result that is
    // already marked solved.
    judgeFit(result, options.maximumRmsPixels);
    describeIntrinsics(fit, options.freeIntrinsics.largestRelativeFocalSigma, result);
    result.distanceSigma.assign(n, nan);
    // One entry speaks for the whole matrix, since jointCovariance fills it completely or not at
    // all. Without a covariance the distance deviations stay NaN.
    if (!std::isnan(result.covariance[0]))
        for (std::size_t i = 0; i < n; ++i)
            result.distanceSigma[i] = distanceSigma(result.covariance, pose, problem.objectPoints[i]);
    // The misfit test of the fitted camera: what it still cannot explain (a radial term
    // left out, a principal point off when it was not free).
    if (options.checkCamera && c.k1 == 0.0 && c.k2 == 0.0) {
        // The observations for this test are built from a pinhole camera, which has no place for
        // distortion; hence the condition that both radial terms are zero.
        const CameraIntrinsics k = pinholeOf(c);
        const PinholeObservations observations(n, problem.objectPoints.data(), pixels, k);
        addMisfitWarnings(result, observations, pixels, {k.fx, k.fy, k.cx, k.cy});
    }
    return result;
}

}  // namespace

// Runs the fit from cheap starts to costly ones: admission, the first starts, then two fallbacks
// entered only while the best fit is in doubt. Each fallback replaces the best fit only at a
// strictly lower cost, so it cannot make the result worse. Poses stay in working units until the
// last step.
PoseResult estimatePoseWithIntrinsics(std::size_t n, const double* objectPoints, const double* pixels,
                                      const IntrinsicsStart& start, const PoseOptions& options)
{
    return withoutExceptions<PoseResult>(n, [&]() -> PoseResult {
        const int N = 6 + freeIntrinsicCount(start.free);
        // The smallest n for which 2n exceeds N, so that at least one measurement is left over for
        // the variance. One free intrinsic gives N = 7 and needs 4 points; four give N = 10 and
        // need 6.
        const std::size_t needed = std::size_t(N / 2 + 1);
        if (n < needed)
            return failure(PoseStatus::tooFewPoints, "too few points: " + std::to_string(n) + " given, at least " +
                                                         std::to_string(needed) + " needed with " +
                                                         std::to_string(N - 6) + " free intrinsics");
        if (std::optional<PoseResult> refused = refusedCount(n))
            return *refused;
        const RadialPinhole& camera = start.camera;
        Problem problem;
        PoseResult admitted = admitPixels(n, objectPoints, pixels, pinholeOf(camera), problem);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const ObjectSpread spread = objectSpread(principalFrame(n, problem.objectPoints.data()));
        if (spread.degenerate)
            return failure(PoseStatus::degenerateGeometry, std::string("degenerate geometry: ") + spread.degenerate);
        const bool planar = spread.flatness < options.planarityThreshold;

        // A pose from the caller takes precedence and is brought to working units. Otherwise,
        // given intrinsics are used to find one.
        std::vector<Start> starts;
        if (start.hasPose)
            starts.push_back({Pose{start.pose.rotation, scaledBy(start.pose.translation, -problem.unitExponent)}, camera});
        else if (start.given)
            if (std::optional<Start> given = pipelineStart(n, objectPoints, pixels, camera, problem.unitExponent, options))
                starts.push_back(*given);
        // With a pose from the caller, the four-point and linear searches are skipped, here and in
        // the first fallback; the second fallback can still run when the focal length is free.
        const bool findFocal = (start.free & freeFocal) && !start.hasPose;
        if (findFocal)
            focalStarts(problem, pixels, camera, spread.flatness, true, starts);
        IntrinsicsFit best = bestOf(problem, pixels, starts, start.free, options);
        // A fit worse than half what noise allows may be a local optimum of a poor start:
        // every four-point solution and the linear start, then the pipeline's pose at the
        // best focal length, refined again.
        const double enough = 0.5 * options.maximumRmsPixels;
        // Compares sums of squares to avoid a root. With a maximum RMS of 2 px and 10 points, a
        // cost up to 1 × 1 × 10 passes. The negation counts an infinite or NaN cost as doubtful.
        const auto inDoubt = [&] { return !(best.cost <= enough * enough * double(n)); };
        if (inDoubt() && findFocal) {
            std::vector<Start> more;
            focalStarts(problem, pixels, camera, spread.flatness, false, more);
            IntrinsicsFit second = bestOf(problem, pixels, more, start.free, options);
            if (second.cost < best.cost)
                best = std::move(second);
            // These starts have already been refined. They are added only so that the failure
            // message below can tell a lack of starts from starts that all failed.
            starts.insert(starts.end(), more.begin(), more.end());
        }
        if (inDoubt() && (start.free & freeFocal)) {
            // A focal length from an earlier fit, even a poor one, is preferred to the initial
            // value when asking for a new pose. The other intrinsics remain those of the start.
            RadialPinhole at = camera;
            if (std::isfinite(best.cost))
                at.f = best.parameters.camera.f;
            std::vector<Start> again;
            if (std::optional<Start> s = pipelineStart(n, objectPoints, pixels, at, problem.unitExponent, options))
                again.push_back(*s);
            IntrinsicsFit second = bestOf(problem, pixels, again, start.free, options);
            if (second.cost < best.cost)
                best = std::move(second);
        }
        if (!std::isfinite(best.cost))
            return failure(PoseStatus::notConverged,
                           starts.empty() ? "not converged: no starting pose with a focal length"
                                          : "not converged: no fit puts every point in front of the camera");
        // The conversion comes last, because the description reads the object points of the
        // problem, which are in working units like the pose.
        return inCallerUnits(describedFit(problem, pixels, best, planar, options), problem);
    });
}

}  // namespace pose_detail

// The limits are checked by a condition that must hold, so a NaN side is refused along with zero,
// negative and oversized ones.
std::string imageSizeProblem(const ImageSize& size)
{
    const auto usable = [](double side) { return side > 0.0 && side <= 1e8; };
    if (!usable(size.width) || !usable(size.height))
        return pose_detail::formatted("bad input: image size %.9g × %.9g: expected sides above 0 and at most 1e8 pixels",
                         size.width, size.height);
    return std::string();
}

// A provisional camera for an image of known size. Pixel centres are taken to lie at whole
// numbers, so the middle of a 640 × 480 image is (319.5, 239.5), and the focal length starts at
// the longer side, 640.
Camera centredCamera(const ImageSize& size)
{
    return {CameraModel::simplePinhole,
            {std::fmax(size.width, size.height), 0.5 * (size.width - 1.0), 0.5 * (size.height - 1.0)}};
}

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels, const ImageSize& imageSize,
                        const PoseOptions& options)
{
    using namespace pose_detail;
    if (const std::string problem = imageSizeProblem(imageSize); !problem.empty())
        return failure(PoseStatus::badInput, problem);
    std::string error;
    FreeIntrinsics free = options.freeIntrinsics;
    // The image size says nothing certain about the focal length, so it is fitted whatever the
    // options say.
    free.focal = true;
    IntrinsicsStart start = intrinsicsStartOf(centredCamera(imageSize), free, error);
    // Must follow intrinsicsStartOf, which sets the flag to true. Cleared, it keeps the
    // provisional focal length from being used for a first pose, so the first starts come from
    // focalStarts. The error needs no check here, because centredCamera gives a supported model.
    start.given = false;
    return estimatePoseWithIntrinsics(n, objectPoints, pixels, start, options);
}

}  // namespace veltrane
