// The rig pose with its scale behind include/veltrane/rig.h: the rig's admission, the
// linear start (rig_scale.h), Levenberg–Marquardt over (ω, τ, log s) on every camera's
// residuals, and the description of the fit with σ̂²·(JᵀJ)⁻¹ over 2n − 7 degrees of
// freedom; statuses as the rig pose's.
#include <veltrane/rig.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pose/alignment.h"
#include "pose/fit_verdict.h"
#include "pose/levenberg_marquardt.h"
#include "pose/rig/rig_scale.h"
#include "pose/rig/rig_setup.h"

namespace veltrane {

using namespace pose_detail;

namespace pose_detail {

// Works in three stages: a least-squares solve for an unconstrained 3 × 3 matrix M and t, the
// scale from how far M spreads the points, then a rigid alignment for R and t. The detour is
// needed because the solve does not hold M to the form s·R. start.scale is written before the last
// checks, so the contents of start mean nothing after a false return.
bool linearScaledStart(std::size_t n, const Vector3* X, const Vector3* centres, const Vector3* directions,
                       ScaledPose& start)
{
    // [d]× has rank two, so each point's three rows carry two independent equations: six points
    // give the 12 that the 12 unknowns need, five give only 10.
    if (n < 6)
        return false;
    double AtA[144] = {}, Atb[12] = {};
    for (std::size_t i = 0; i < n; ++i) {
        // Unit length gives every ray the same weight in the normal equations, however long its
        // direction vector came in.
        const Vector3 d = (1.0 / norm(directions[i])) * directions[i];
        // [d]× row by row, and d × c.
        const double cross3[3][3] = {{0, -d[2], d[1]}, {d[2], 0, -d[0]}, {-d[1], d[0], 0}};
        const Vector3 rhs = cross(d, centres[i]);
        for (int a = 0; a < 3; ++a) {
            double row[12];
            for (int b = 0; b < 3; ++b) {
                // The unknowns are M row by row in u[0..8], then t in u[9..11]. Equation a
                // multiplies M[b][c] by [d]×[a][b]·X[c]; for a = 0, b = 1 that puts −d[2]·X into
                // row[3..5].
                for (int c = 0; c < 3; ++c)
                    row[3 * b + c] = cross3[a][b] * X[i][std::size_t(c)];
                row[9 + b] = cross3[a][b];
            }
            for (int p = 0; p < 12; ++p) {
                Atb[p] += row[p] * rhs[std::size_t(a)];
                for (int q = 0; q < 12; ++q)
                    AtA[12 * p + q] += row[p] * row[q];
            }
        }
    }
    double u[12];
    // Besides a common centre, coplanar object points make AtA singular in exact arithmetic: on
    // the plane m·X = h, adding v·mᵀ to M and taking h·v from t moves no point.
    if (!choleskySolve(AtA, u, Atb, 12))
        return false;
    std::vector<Vector3> object(n), rig(n);
    Vector3 objectMean = {0, 0, 0}, rigMean = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        object[i] = X[i];
        for (int r = 0; r < 3; ++r)
            rig[i][std::size_t(r)] = u[3 * r] * X[i][0] + u[3 * r + 1] * X[i][1] + u[3 * r + 2] * X[i][2] + u[9 + r];
        objectMean = objectMean + (1.0 / double(n)) * X[i];
        rigMean = rigMean + (1.0 / double(n)) * rig[i];
    }
    double objectSpread = 0.0, rigSpread = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        objectSpread += dot(X[i] - objectMean, X[i] - objectMean);
        rigSpread += dot(rig[i] - rigMean, rig[i] - rigMean);
    }
    // Rotation and translation leave the spread about the mean unchanged, so the ratio of the
    // squared spreads is s². Spreads of 2 and 18 give s = √9 = 3.
    start.scale = std::sqrt(rigSpread / objectSpread);
    // Written as a negated comparison so that a NaN from 0/0 is refused along with zero.
    if (!(start.scale > 0.0) || !std::isfinite(start.scale))
        return false;
    // With the scale already applied to the points, the alignment has only R and t left to find,
    // and its t is the one in s·R·X + t.
    for (Vector3& p : object)
        p = start.scale * p;
    return alignPoints(n, object.data(), rig.data(), nullptr, start.pose.rotation, start.pose.translation);
}

}  // namespace pose_detail

namespace {

// Whether every point's ray starts at one centre: the scale is then undetermined.
bool oneCentre(const RigProblem& rig)
{
    // With one centre c, multiplying s and t − c by the same factor slides every point along its
    // ray and changes no residual. The tolerance is relative with a floor: 1e-12 for a first
    // centre at the origin, 4e-12 for one at distance 3.
    for (const Vector3& c : rig.centres)
        if (norm(c - rig.centres[0]) > 1e-12 * (norm(rig.centres[0]) + 1.0))
            return false;
    return true;
}

// The fit at the refined parameters, as the rig pose describes one, with the scale.
RigScaleResult describeScaled(const RigProblem& rig, const RigObservations& observations, const ScaledPose& p,
                              const LevenbergMarquardtStats<7>& stats, const PoseOptions& options)
{
    const std::size_t n = rig.problem.n;
    RigScaleResult result;
    result.pixelUnits = true;
    result.rotation = p.pose.rotation;
    result.translation = p.pose.translation;
    result.scale = p.scale;
    // The rig's origin in object units, from s·R·X + t = 0. With R = I, t = (0, 0, 4) and s = 2 it
    // is (0, 0, −2).
    result.centre = (-1.0 / p.scale) * multiplyTransposed(p.pose.rotation, p.pose.translation);
    result.iterations = stats.iterations;
    result.distances.resize(n);
    result.residuals.resize(n);
    result.distanceSigma.assign(n, std::numeric_limits<double>::quiet_NaN());
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = p.scale * multiply(p.pose.rotation, rig.problem.objectPoints[i]) + p.pose.translation;
        // x is in the rig frame; the distance runs from the centre of the camera that sees the
        // point, in the rig's units rather than the object's.
        result.distances[i] = norm(observations.cameraOf(i).cameraPoint(x));
        result.residuals[i] = observations.pointResidual(i, x);
        sum += result.residuals[i] * result.residuals[i];
    }
    result.rms = std::sqrt(sum / double(n));
    // σ̂²·(JᵀJ)⁻¹ over 2n − 7 degrees of freedom: the pose's block, and σ(s) = s·σ(log s).
    result.covariance.fill(std::numeric_limits<double>::quiet_NaN());
    double L[49];
    // Factored in a copy, since stats is const.
    std::copy(stats.finalJtJ, stats.finalJtJ + 49, L);
    // The test on 2n comes first because 2n − 7 is unsigned and would wrap; six points leave 5
    // degrees of freedom. If either test fails, the covariance stays NaN.
    if (2 * n > 7 && choleskyFactor(L, 7)) {
        const double variance = stats.finalCost / double(2 * n - 7);
        // Solving against unit vector c gives column c of the 7 × 7 inverse. Its pose block
        // therefore includes the uncertainty that the free scale adds, which inverting the 6 × 6
        // block alone would miss. From the last column only the variance of log s is kept: s = 2
        // with σ(log s) = 0.01 gives 0.02.
        for (int c = 0; c < 7; ++c) {
            double e[7] = {}, column[7];
            e[c] = 1.0;
            choleskySubstitute(L, column, e, 7);
            if (c < 6)
                for (int r = 0; r < 6; ++r)
                    result.covariance[std::size_t(6 * r + c)] = variance * column[r];
            else
                result.scaleSigma = p.scale * std::sqrt(variance * column[6]);
        }
    }
    judgeFit(result, options.maximumRmsPixels);
    return result;
}

}  // namespace

RigScaleResult estimatePoseAndScale(std::size_t n, const double* objectPoints, const double* pixels,
                                    const std::uint32_t* cameraOfPoint, const Rig& rig, const PoseOptions& options)
{
    return withoutExceptions<RigScaleResult>(n, [&]() -> RigScaleResult {
        if (n < 6)
            return failure<RigScaleResult>(PoseStatus::tooFewPoints,
                                           "too few points: " + std::to_string(n) +
                                               " given, at least 6 needed for the rig pose with its scale");
        RigProblem admitted;
        const PoseResult refused = admitRig(n, objectPoints, pixels, cameraOfPoint, rig, false, admitted);
        if (refused.status != PoseStatus::solved)
            return failure<RigScaleResult>(refused.status, refused.message);
        const ObjectSpread spread = objectSpread(principalFrame(n, admitted.problem.objectPoints.data()));
        if (spread.degenerate)
            return failure<RigScaleResult>(PoseStatus::degenerateGeometry, spread.degenerate);
        // Tested before the linear solve so that this case gets its own message instead of the
        // general one about the rays.
        if (oneCentre(admitted))
            return failure<RigScaleResult>(PoseStatus::degenerateGeometry,
                                           "degenerate geometry: every point is seen from one camera centre, which "
                                           "leaves the scale undetermined");
        ScaledPose start;
        if (!linearScaledStart(n, admitted.problem.objectPoints.data(), admitted.centres.data(),
                               admitted.directions.data(), start))
            return failure<RigScaleResult>(PoseStatus::degenerateGeometry,
                                           "degenerate geometry: the rays do not determine the pose and the scale");
        const RigObservations observations(admitted.setup, admitted.problem.objectPoints.data());
        // start goes in as the first guess and is read afterwards as the fitted parameters.
        const LevenbergMarquardtStats<7> stats =
            levenbergMarquardt(ScaledPoseResiduals<RigObservations>(observations), start, refinementOf(options));
        if (!std::isfinite(stats.finalCost))
            return failure<RigScaleResult>(PoseStatus::inconsistent,
                                           "inconsistent: no pose found puts every point in front of its camera "
                                           "(wrong correspondences or cam_from_rig?)");
        RigScaleResult result = describeScaled(admitted, observations, start, stats, options);
        // Saved before result is moved from and put back after the conversion, so the caller gets
        // the fitted ratio and its deviation as they stand here.
        const double scale = result.scale, scaleSigma = result.scaleSigma;
        result = rigResultInCallerUnits(std::move(result), admitted, scale);
        result.scale = scale, result.scaleSigma = scaleSigma;
        return result;
    });
}

}  // namespace veltrane
