// The pose pipeline behind include/veltrane/pose.h: admission, then candidate starts (for
// an object that spans depth the best three-point pose, alone when its fit leaves no doubt;
// otherwise the linear stage with its distances refined and a robust alignment, and for a
// nearly planar object also both homography poses), each refined by Levenberg–Marquardt
// on the image residuals over every point; the best candidate with every point in front
// wins, and its residuals decide whether it is a solution at all.
#include <veltrane/pose.h>

#include <Veltrane.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "camera/lens.h"
#include "pose/alignment.h"
#include "pose/camera_misfit.h"
#include "pose/camera_refiner.h"
#include "pose/distance_refinement.h"
#include "pose/linear_stage.h"
#include "pose/minimal/p3p.h"
#include "pose/planar_start.h"
#include "pose/pose_internal.h"
#include "pose/pose_refinement.h"
#include "pose/small_algebra.h"
#include "solver/distance_solver.h"

namespace veltrane {

using namespace pose_detail;

namespace {

// Below this ratio of smallest to largest principal spread (standard deviations) the
// homography starts are tried too: they are cheap, and LM takes them the rest of the way.
const double nearPlanarRatio = 0.1;

// A spread this small against the largest leaves a rotation undetermined: the second
// spread of collinear points is rounding (1e-16 relative) or nothing.
const double collinearRatio = 1e-10;

const double nan = std::numeric_limits<double>::quiet_NaN();

// The measurements: the rays always, the pixels and intrinsics when given.
struct Problem {
    std::size_t n = 0;
    std::vector<Vector3> objectPoints;  // in units of 2^unitExponent of the caller's
    int unitExponent = 0;
    std::vector<Vector3> rays;
    const double* pixels = nullptr;
    CameraIntrinsics intrinsics;
    std::vector<Pose> extraStarts;  // the caller's own starting poses, in working units
    bool ownStarts = true;          // false: the caller's starts only
};

struct Candidate {
    Pose pose;
    double cost = 0.0;
    unsigned iterations = 0;
    std::array<double, 36> JtJ{};  // at the pose, as normalEquations() has it
};

// The candidate that refining the start gives; its cost is +inf when a point is behind.
template <class Refiner>
Candidate refinedCandidate(const Refiner& refiner, const Pose& start, const RefinementOptions& refinement)
{
    Candidate candidate;
    candidate.pose = start;
    const RefinementStats stats = refinePose(refiner, candidate.pose, refinement);
    candidate.cost = stats.finalCost;
    candidate.iterations = stats.iterations;
    std::copy(stats.finalJtJ, stats.finalJtJ + 36, candidate.JtJ.begin());
    return candidate;
}

std::string formatted(const char* format, double a, double b = 0.0)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

PoseResult failure(PoseStatus status, const std::string& message)
{
    PoseResult result;
    result.status = status;
    result.message = message;
    return result;
}

bool finite3(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

namespace {

// The standard deviations of up to four distances at once. dᵢ = ‖x‖ moves by g·(ω, τ) with
// g = (y × u, u), u = x / ‖x‖, y = R·X, so σ² = gᵀ·C·g. The four sums of 36 dependent
// additions run side by side; each keeps the order of one point's.
void distanceSigmas(const Matrix6& covariance, const Pose& pose, const Vector3* objectPoints, std::size_t count,
                    double* sigmas)
{
    double g[4][6] = {}, s[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < count; ++k) {
        const Vector3 y = multiply(pose.rotation, objectPoints[k]);
        const Vector3 x = y + pose.translation;
        const Vector3 u = (1.0 / norm(x)) * x;
        const Vector3 w = cross(y, u);
        const double gk[6] = {w[0], w[1], w[2], u[0], u[1], u[2]};
        std::copy(gk, gk + 6, g[k]);
    }
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            const double c = covariance[std::size_t(6 * a + b)];
            for (int k = 0; k < 4; ++k)
                s[k] += g[k][a] * c * g[k][b];
        }
    for (std::size_t k = 0; k < count; ++k)
        sigmas[k] = std::sqrt(larger(s[k], 0.0));
}

}  // namespace

Matrix6 pose_detail::poseCovariance(const double JtJ[36], double cost, std::size_t n)
{
    Matrix6 covariance;
    covariance.fill(nan);
    // Three points leave no residual degree of freedom to estimate the noise from.
    if (2 * n <= 6)
        return covariance;
    const double variance = cost / double(2 * n - 6);
    double L[36];
    std::copy(JtJ, JtJ + 36, L);
    if (!choleskyFactor(L, 6))
        return covariance;
    double columns[6][6];
    choleskyInverseColumns(L, columns, 6, 6);
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 6; ++r)
            covariance[std::size_t(6 * r + c)] = variance * columns[c][r];
    return covariance;
}

double pose_detail::distanceSigma(const Matrix6& covariance, const Pose& pose, const Vector3& objectPoint)
{
    double sigma;
    distanceSigmas(covariance, pose, &objectPoint, 1, &sigma);
    return sigma;
}

namespace {

// Fills the estimate at a refined pose: distances, residuals, covariance and the
// propagated standard deviations of the distances.
template <class Refiner>
PoseEstimate describe(const Refiner& refiner, const Candidate& candidate)
{
    PoseEstimate estimate;
    const Pose& pose = candidate.pose;
    const std::size_t n = refiner.size();
    estimate.rotation = pose.rotation;
    estimate.translation = pose.translation;
    estimate.centre = -1.0 * multiplyTransposed(pose.rotation, pose.translation);
    estimate.iterations = candidate.iterations;
    estimate.distances.resize(n);
    estimate.residuals.resize(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = cameraPoint(pose, refiner.objectPoint(i));
        estimate.distances[i] = norm(x);
        estimate.residuals[i] = refiner.pointResidual(i, x);
        sum += estimate.residuals[i] * estimate.residuals[i];
    }
    estimate.rms = std::sqrt(sum / double(n));

    estimate.covariance = poseCovariance(candidate.JtJ.data(), candidate.cost, n);
    estimate.distanceSigma.assign(n, nan);
    if (std::isnan(estimate.covariance[0]))
        return estimate;
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t count = std::min<std::size_t>(4, n - i);
        Vector3 points[4];
        for (std::size_t k = 0; k < count; ++k)
            points[k] = refiner.objectPoint(i + k);
        distanceSigmas(estimate.covariance, pose, points, count, &estimate.distanceSigma[i]);
    }
    return estimate;
}

bool samePose(const Pose& a, const Pose& b, double size)
{
    return rotationAngle(a.rotation, b.rotation) < 1e-6 &&
           norm(a.translation - b.translation) < 1e-6 * (size + norm(a.translation));
}

// The points whose residual exceeds the median by more than 6 robust standard deviations,
// 1.4826 × the median absolute deviation (no less than `floor`, so that rounding on exact
// data is not taken for a wrong point). For the 2-D residual of Gaussian noise that is
// about 5.2 σ, which chance exceeds once in 10⁶ points. Six points at least, as fewer leave
// the residuals too little freedom to tell one from the others.
std::vector<std::size_t> pointsFarBeyondTheOthers(const std::vector<double>& residuals, double floor)
{
    std::vector<std::size_t> far;
    const std::size_t n = residuals.size();
    if (n < 6)
        return far;
    const auto medianOf = [](std::vector<double> values) {
        const std::size_t half = values.size() / 2;
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(half), values.end());
        const double upper = values[half];
        if (values.size() % 2 == 1)
            return upper;
        return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(half)));
    };
    const double median = medianOf(residuals);
    std::vector<double> deviations(n);
    for (std::size_t i = 0; i < n; ++i)
        deviations[i] = std::fabs(residuals[i] - median);
    const double scale = std::fmax(1.4826 * medianOf(deviations), floor);
    for (std::size_t i = 0; i < n; ++i)
        if (residuals[i] > median + 6.0 * scale)
            far.push_back(i);
    return far;
}

// Every three-point pose of a few well-spread triples: of the one triple of three points,
// up to four of four, and up to four of the five most spread points otherwise (the first
// two of which hold all five between them).
std::vector<Pose> threePointStarts(std::size_t n, const Vector3* X, const Vector3* rays, std::size_t most = 4)
{
    const std::vector<std::size_t> spread = spreadSubset(n, X, std::min<std::size_t>(n, 5));
    static const int triples[4][3] = {{0, 1, 2}, {1, 3, 4}, {0, 1, 3}, {0, 2, 4}};
    static const int ofFour[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    const std::size_t count = spread.size() < 4 ? 1 : std::min<std::size_t>(most, 4);
    std::vector<Pose> starts;
    for (std::size_t t = 0; t < count && spread.size() >= 3; ++t) {
        const int* triple = spread.size() == 4 ? ofFour[t] : triples[t];
        const Vector3 tripleRays[3] = {rays[spread[triple[0]]], rays[spread[triple[1]]], rays[spread[triple[2]]]};
        const Vector3 points[3] = {X[spread[triple[0]]], X[spread[triple[1]]], X[spread[triple[2]]]};
        Pose poses[maximumP3PSolutions];
        const int solutions = solveP3P(tripleRays, points, poses);
        starts.insert(starts.end(), poses, poses + solutions);
    }
    return starts;
}

double bestCostOf(const std::vector<Candidate>& candidates)
{
    double best = HUGE_VAL;
    for (const Candidate& candidate : candidates)
        best = std::fmin(best, candidate.cost);
    return best;
}

// Whether the starts so far leave doubt about the global optimum: none gave a candidate,
// the best fits worse than half of what noise allows, another candidate fits nearly as
// well far from it, or its rotation is poorly determined (an object of small angular
// extent, where a local optimum far from the truth can fit within the noise).
template <class Refiner>
bool startsInDoubt(const Refiner& refiner, const std::vector<Candidate>& candidates, double limit, double size)
{
    if (candidates.empty())
        return true;
    std::size_t best = 0;
    for (std::size_t c = 1; c < candidates.size(); ++c)
        if (candidates[c].cost < candidates[best].cost)
            best = c;
    const double n = double(refiner.size());
    if (!(std::sqrt(candidates[best].cost / n) <= 0.5 * limit))
        return true;
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (c != best && candidates[c].cost <= 4.0 * candidates[best].cost &&
            !samePose(candidates[c].pose, candidates[best].pose, size))
            return true;
    // The trace of the rotation block of σ̂²·(JᵀJ)⁻¹, as describe() has it.
    if (!(n > 3.0))
        return true;
    double rotationVariance = 0.0, L[36];
    std::copy(candidates[best].JtJ.begin(), candidates[best].JtJ.end(), L);
    if (!choleskyFactor(L, 6))
        return true;
    double columns[3][6];
    choleskyInverseColumns(L, columns, 3, 6);
    for (int c = 0; c < 3; ++c)
        rotationVariance += columns[c][c];
    rotationVariance *= candidates[best].cost / (2.0 * n - 6.0);
    const double poorlyDetermined = 0.05;  // rad: 3°, far beyond ordinary scenes' 0.1°
    return !(rotationVariance <= poorlyDetermined * poorlyDetermined);
}

// Three points: every three-point pose, refined, best first; none is singled out.
template <class Refiner>
PoseResult solveThreePoints(const Problem& problem, const Refiner& refiner, PoseResult result,
                            const RefinementOptions& refinement)
{
    std::vector<Candidate> candidates;
    for (const Pose& start : threePointStarts(3, problem.objectPoints.data(), problem.rays.data())) {
        const Candidate candidate = refinedCandidate(refiner, start, refinement);
        if (std::isfinite(candidate.cost))
            candidates.push_back(candidate);
    }
    if (candidates.empty()) {
        PoseResult none = failure(PoseStatus::inconsistent,
                                  "inconsistent: no pose puts the three points in front of the camera along their rays");
        none.pixelUnits = result.pixelUnits;
        none.planar = result.planar;
        return none;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    static_cast<PoseEstimate&>(result) = describe(refiner, candidates[0]);
    for (std::size_t c = 1; c < candidates.size(); ++c)
        result.alternatives.push_back(describe(refiner, candidates[c]));
    result.status = PoseStatus::underdetermined;
    result.message = "underdetermined: three points do not determine the pose; " +
                     std::to_string(candidates.size()) + (candidates.size() == 1 ? " pose fits" : " poses fit") +
                     " them, best first";
    return result;
}

// The three-point pose of two well-spread triples (between them every one of the five most
// spread points) that fits best, scored on an even sample of two dozen points (all of
// them up to that): the cheapest start that is reliable where the object spans depth.
// False when no such pose puts the sample in front of the camera.
template <class Refiner>
bool bestThreePointStart(const Refiner& refiner, const Vector3* X, const Vector3* rays, Pose& best)
{
    const std::size_t n = refiner.size();
    const std::size_t sampleSize = 24;
    std::size_t sample[sampleSize];
    std::size_t count = 0;
    if (n <= sampleSize)
        for (; count < n; ++count)
            sample[count] = count;
    else
        for (; count < sampleSize; ++count)
            sample[count] = count * n / sampleSize;
    double bestCost = HUGE_VAL;
    for (const Pose& pose : threePointStarts(n, X, rays, 2)) {
        double cost = 0.0, r[2], D[2][3];
        for (std::size_t k = 0; k < count && cost < bestCost; ++k) {
            if (!refiner.terms(sample[k], cameraPoint(pose, X[sample[k]]), r, D))
                cost = HUGE_VAL;
            else
                cost += r[0] * r[0] + r[1] * r[1];
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = pose;
        }
    }
    return bestCost < HUGE_VAL;
}

// Candidates from `known` on that are the same pose as an earlier one are dropped, so that
// which starts ran (which depends on the limit and the doubt checks) never changes the
// bits of the answer.
void dropRediscovered(std::vector<Candidate>& candidates, std::size_t known, double size)
{
    std::vector<Candidate> kept(candidates.begin(), candidates.begin() + std::ptrdiff_t(known));
    for (std::size_t c = known; c < candidates.size(); ++c) {
        bool found = false;
        for (std::size_t k = 0; k < known && !found; ++k)
            found = samePose(candidates[c].pose, candidates[k].pose, size);
        if (!found)
            kept.push_back(candidates[c]);
    }
    candidates = std::move(kept);
}

template <class Refiner>
PoseResult solveWith(const Problem& problem, const Refiner& refiner, const PoseOptions& options,
                     bool pixelUnits)
{
    const std::size_t n = problem.n;
    const Vector3* X = problem.objectPoints.data();
    const Vector3* rays = problem.rays.data();

    const PrincipalFrame frame = principalFrame(n, X);
    const double largest = std::sqrt(std::fmax(frame.spreads[0], 0.0));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return failure(PoseStatus::degenerateGeometry, "the object points are all equal");
    if (!(std::sqrt(std::fmax(frame.spreads[1], 0.0)) > collinearRatio * largest))
        return failure(PoseStatus::degenerateGeometry,
                       "the object points are collinear: any rotation about their line fits");
    const double flatness = std::sqrt(std::fmax(frame.spreads[2], 0.0)) / largest;

    PoseResult result;
    result.pixelUnits = pixelUnits;
    result.planar = flatness < options.planarityThreshold;
    RefinementOptions refinement;
    refinement.maximumIterations = options.refine ? options.maximumIterations : 0;
    refinement.relativeCostDecrease = options.relativeCostDecrease;
    result.linearDistances.assign(n, nan);
    if (n == 3)
        return solveThreePoints(problem, refiner, result, refinement);

    // Each start refined; those with a point behind the camera are left out.
    std::vector<Candidate> candidates;
    // Starts in order of their cost; one that lies near a candidate already refined would
    // only find that candidate again (on planes the linear and the homography starts
    // usually agree), so it is skipped. So is a start that fits a thousand times worse
    // than a candidate that already fits within the noise: a plane's true second pose
    // starts close to its mirror image, which then fits nearly as well, and the mirror of a
    // pose seen in strong perspective only walks back to the first.
    const double limit = pixelUnits ? options.maximumRmsPixels : options.maximumRmsRadians;
    auto refineAll = [&](std::vector<Pose> poses) {
        std::vector<double> costs(poses.size());
        for (std::size_t k = 0; k < poses.size(); ++k)
            costs[k] = poseCost(refiner, poses[k]);
        std::vector<std::size_t> order(poses.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
        for (std::size_t k : order) {
            const Pose& start = poses[k];
            if (!std::isfinite(costs[k]))
                continue;
            bool known = false;
            for (const Candidate& done : candidates)
                known = known || (rotationAngle(done.pose.rotation, start.rotation) < 0.02 &&
                                  norm(done.pose.translation - start.translation) < 0.02 * norm(done.pose.translation));
            for (const Candidate& done : candidates)
                known = known || (std::sqrt(done.cost / double(n)) <= limit && costs[k] > 1e3 * done.cost);
            if (known)
                continue;
            const Candidate candidate = refinedCandidate(refiner, start, refinement);
            if (std::isfinite(candidate.cost))
                candidates.push_back(candidate);
        }
    };
    // A three-point start first where the object spans depth and the caller wants a refined
    // pose: when its refinement leaves no doubt, the linear stage and the other starts
    // would only find the same optimum again.
    const bool threePointFirst = problem.ownStarts && problem.extraStarts.empty() && !options.linearStart &&
                                 options.refine && n >= 5 && flatness >= nearPlanarRatio;
    if (threePointFirst) {
        Pose start;
        if (bestThreePointStart(refiner, X, rays, start)) {
            const Candidate candidate = refinedCandidate(refiner, start, refinement);
            if (std::isfinite(candidate.cost))
                candidates.push_back(candidate);
        }
    }
    std::vector<Pose> starts;
    if (!threePointFirst || startsInDoubt(refiner, candidates, limit, largest)) {
        const std::size_t firstCandidates = candidates.size();
        // Starting poses: the linear stage's distances, refined and aligned.
        std::vector<std::size_t> subset;
        std::vector<double> linear;
        if (problem.ownStarts) {
            subset = spreadSubset(n, X, std::max<unsigned>(options.linearPointCount, minimumPointCount));
            linear = linearDistances(X, rays, subset);
        }
        for (std::size_t k = 0; k < subset.size(); ++k)
            result.linearDistances[subset[k]] = linear[k];
        const std::vector<double> refined = problem.ownStarts ? refineDistances(X, rays, subset, linear) : linear;
        if (problem.ownStarts) {
            std::vector<Vector3> object, camera;
            for (std::size_t k = 0; k < subset.size(); ++k)
                if (std::isfinite(refined[k])) {
                    const std::size_t i = subset[k];
                    object.push_back(X[i]);
                    camera.push_back((refined[k] / norm(rays[i])) * rays[i]);
                }
            Pose pose;
            if (alignPointsRobustly(object.size(), object.data(), camera.data(), pose.rotation, pose.translation)) {
                starts.push_back(pose);
                if (flatness < nearPlanarRatio)
                    starts.push_back(mirroredPose(pose, frame));
            }
        }
        if (problem.ownStarts && flatness < nearPlanarRatio)
            for (const Pose& pose : planarStarts(n, X, rays, frame))
                starts.push_back(pose);
        for (const Pose& pose : problem.extraStarts)
            starts.push_back(pose);

        refineAll(starts);

        // One wrong distance among few points is not told by the others' disagreement: when no
        // candidate fits, each point in turn is left out of the distance refinement and the
        // alignment.
        double bestCost = HUGE_VAL;
        for (const Candidate& candidate : candidates)
            bestCost = std::fmin(bestCost, candidate.cost);
        if (problem.ownStarts && !(std::sqrt(bestCost / double(n)) <= limit)) {
            std::vector<Pose> leaveOneOut;
            for (std::size_t left = 0; left < subset.size(); ++left) {
                if (!std::isfinite(linear[left]))
                    continue;
                std::vector<double> others = linear;
                others[left] = nan;
                const std::vector<double> again = refineDistances(X, rays, subset, others);
                std::vector<Vector3> object, camera;
                for (std::size_t k = 0; k < subset.size(); ++k)
                    if (std::isfinite(again[k])) {
                        object.push_back(X[subset[k]]);
                        camera.push_back((again[k] / norm(rays[subset[k]])) * rays[subset[k]]);
                    }
                Pose pose;
                if (alignPoints(object.size(), object.data(), camera.data(), nullptr, pose.rotation, pose.translation))
                    leaveOneOut.push_back(pose);
            }
            refineAll(leaveOneOut);
        }

        // Three-point poses: the starts of four points, and further ones where those so far
        // leave doubt.
        // One that only walks back to a candidate already known is dropped, so that which
        // starts ran (which depends on the limit) never changes the bits of the answer.
        const bool inDoubt = problem.ownStarts && (n <= 4 || startsInDoubt(refiner, candidates, limit, largest));
        if (inDoubt) {
            const std::size_t known = candidates.size();
            refineAll(threePointStarts(n, X, rays));
            dropRediscovered(candidates, known, largest);
        }

        // Still nothing within the noise: the three-point poses of every triple of the eight
        // most spread points (56 triples), of which the few that fit best are refined. A point
        // very near the camera, whose pixel moves by hundreds for a millimetre, makes the few
        // triples above miss the basin of the truth.
        if (inDoubt && n > 4 && !(std::sqrt(bestCostOf(candidates) / double(n)) <= limit)) {
            const std::vector<std::size_t> spread = spreadSubset(n, X, std::min<std::size_t>(n, 8));
            std::vector<std::pair<double, Pose>> scored;
            for (std::size_t a = 0; a < spread.size(); ++a)
                for (std::size_t b = a + 1; b < spread.size(); ++b)
                    for (std::size_t c = b + 1; c < spread.size(); ++c) {
                        const Vector3 tripleRays[3] = {rays[spread[a]], rays[spread[b]], rays[spread[c]]};
                        const Vector3 points[3] = {X[spread[a]], X[spread[b]], X[spread[c]]};
                        Pose poses[maximumP3PSolutions];
                        const int solutions = solveP3P(tripleRays, points, poses);
                        for (int k = 0; k < solutions; ++k) {
                            const double cost = poseCost(refiner, poses[k]);
                            if (std::isfinite(cost))
                                scored.emplace_back(cost, poses[k]);
                        }
                    }
            std::stable_sort(scored.begin(), scored.end(),
                             [](const std::pair<double, Pose>& x, const std::pair<double, Pose>& y) { return x.first < y.first; });
            std::vector<Pose> best;
            for (std::size_t k = 0; k < scored.size() && k < 4; ++k)
                best.push_back(scored[k].second);
            refineAll(best);
        }
        dropRediscovered(candidates, firstCandidates, largest);
    }

    if (candidates.empty()) {
        // Starts that all put some point behind the camera mean rays that no pose explains
        // (the ones a real camera gives have starts near the truth).
        PoseResult none = starts.empty()
                              ? failure(PoseStatus::notConverged, "not converged: no starting pose")
                              : failure(PoseStatus::inconsistent,
                                        "inconsistent: no pose found puts every point in front of "
                                        "the camera along its ray (wrong correspondences?)");
        none.linearDistances = result.linearDistances;
        none.planar = result.planar;
        none.pixelUnits = pixelUnits;
        return none;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });

    static_cast<PoseEstimate&>(result) = describe(refiner, candidates[0]);
    if (result.planar)
        for (std::size_t c = 1; c < candidates.size(); ++c) {
            if (samePose(candidates[c].pose, candidates[0].pose, largest))
                continue;
            PoseEstimate other = describe(refiner, candidates[c]);
            if (other.rms <= 2.0 * result.rms)
                result.alternative = std::move(other);
            break;
        }

    result.suspectedOutliers = pointsFarBeyondTheOthers(result.residuals, 1e-3 * limit);

    if (!(result.rms <= limit)) {
        result.status = PoseStatus::inconsistent;
        result.message = pixelUnits
                             ? formatted("inconsistent: RMS reprojection error %.3g px, above the %.3g px "
                                         "that noise allows (wrong correspondences or intrinsics?)",
                                         result.rms, limit)
                             : formatted("inconsistent: RMS angular residual %.3g rad, above the %.3g rad "
                                         "that noise allows (wrong correspondences?)",
                                         result.rms, limit);
        return result;
    }
    result.status = PoseStatus::solved;
    result.message = pixelUnits ? formatted("solved: RMS reprojection error %.3g px", result.rms)
                                : formatted("solved: RMS angular residual %.3g rad", result.rms);
    return result;
}

// The camera-misfit test on a fit in pixels that has a pose (in working units); it adds
// warnings only.
template <class Refiner>
void addMisfitWarnings(PoseResult& result, const Refiner& refiner, const double* pixels, const CameraGuess& camera)
{
    if (result.distances.empty())
        return;
    Pose pose;
    pose.rotation = result.rotation;
    pose.translation = result.translation;
    double cost = 0.0;
    for (double r : result.residuals)
        cost += r * r;
    result.warnings = cameraMisfitWarnings(refiner, pixels, camera, pose, cost, result.planar);
}

// Lengths whose largest coordinate is beyond 2^±400 would overflow or underflow the
// squares and products of the stages, so they are brought near unit size by a power of
// two, exactly; ordinary sizes are left as they are, bit for bit. The exponent of the
// scale, or 0.
int workingSizeExponent(double largest)
{
    if (largest >= 0x1p-401 && largest < 0x1p400)  // the exponent frexp gives is within ±400
        return 0;
    int exponent = 0;
    std::frexp(largest, &exponent);
    return largest == 0.0 || !std::isfinite(largest) || std::abs(exponent) <= 400 ? 0 : exponent;
}

double largestMagnitude(const Vector3& v) { return larger(std::fabs(v[0]), larger(std::fabs(v[1]), std::fabs(v[2]))); }

// x·2^exponent as std::ldexp rounds it: a product with a power of two that is a normal
// number is rounded once, as ldexp's result is, and takes no library call.
double timesPowerOfTwo(double x, int exponent)
{
    if (exponent == 0)
        return x;
    if (exponent < -1022 || exponent > 1023)
        return std::ldexp(x, exponent);
    const std::uint64_t bits = std::uint64_t(exponent + 1023) << 52;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return x * power;
}

// v · 2^exponent, exact while the result stays normal.
Vector3 scaledBy(const Vector3& v, int exponent)
{
    if (exponent == 0)
        return v;
    return {timesPowerOfTwo(v[0], exponent), timesPowerOfTwo(v[1], exponent), timesPowerOfTwo(v[2], exponent)};
}

// A ray's length does not matter, so an extreme one is simply rescaled.
void bringToWorkingSize(Vector3& ray) { ray = scaledBy(ray, -workingSizeExponent(largestMagnitude(ray))); }

// The object points share one scale, which the result's lengths get back; its exponent.
int bringToWorkingUnits(std::vector<Vector3>& objectPoints)
{
    double largest = 0.0;
    for (const Vector3& X : objectPoints)
        largest = larger(largest, largestMagnitude(X));
    const int exponent = workingSizeExponent(largest);
    for (Vector3& X : objectPoints)
        X = scaledBy(X, -exponent);
    return exponent;
}

void bringToWorkingUnits(Problem& problem) { problem.unitExponent = bringToWorkingUnits(problem.objectPoints); }

void scaleLengths(PoseEstimate& estimate, int exponent)
{
    estimate.translation = scaledBy(estimate.translation, exponent);
    estimate.centre = scaledBy(estimate.centre, exponent);
    for (double& d : estimate.distances)
        d = timesPowerOfTwo(d, exponent);
    for (double& s : estimate.distanceSigma)
        s = timesPowerOfTwo(s, exponent);
    // (ω, τ): τ is a length, ω is not.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            estimate.covariance[std::size_t(6 * r + c)] =
                timesPowerOfTwo(estimate.covariance[std::size_t(6 * r + c)], exponent * ((r >= 3) + (c >= 3)));
}

// x at unit size by a power of two, so that tests of its direction neither underflow nor
// overflow.
Vector3 unitSized(const Vector3& x)
{
    int exponent = 0;
    std::frexp(largestMagnitude(x), &exponent);
    return scaledBy(x, -exponent);
}

// What the caller gets is a pose: finite, every distance positive and finite, and every
// point in front of the camera, as seen in the caller's own units (z > 0 with pixels,
// along its ray otherwise). Input at the edge of double precision can make a fit that is
// none of these.
bool soundInCallerUnits(const PoseEstimate& estimate, const Problem& problem)
{
    if (!properRotation(estimate.rotation) || !finite3(estimate.translation) || !finite3(estimate.centre))
        return false;
    for (std::size_t i = 0; i < problem.n; ++i) {
        const double d = estimate.distances[i];
        if (!(d > 0.0) || !std::isfinite(d) || !std::isfinite(estimate.residuals[i]))
            return false;
        const Vector3 X = scaledBy(problem.objectPoints[i], problem.unitExponent);
        const Vector3 x = unitSized(multiply(estimate.rotation, X) + estimate.translation);
        if (!(problem.pixels ? x[2] > 0.0 : dot(x, unitSized(problem.rays[i])) > 0.0))
            return false;
    }
    return true;
}

// The result in the caller's units. A fit that is not sound there is not given: a second
// pose is dropped, an inconsistent fit keeps only its status and message, and a solved
// one is refused.
PoseResult inCallerUnits(PoseResult result, const Problem& problem)
{
    const int exponent = problem.unitExponent;
    for (double& d : result.linearDistances)
        d = timesPowerOfTwo(d, exponent);
    const bool hasPose = result.status == PoseStatus::solved || result.status == PoseStatus::underdetermined ||
                         (result.status == PoseStatus::inconsistent && !result.distances.empty());
    if (!hasPose)
        return result;
    if (exponent != 0) {
        scaleLengths(result, exponent);
        if (result.alternative)
            scaleLengths(*result.alternative, exponent);
        for (PoseEstimate& other : result.alternatives)
            scaleLengths(other, exponent);
    }
    if (result.alternative && !soundInCallerUnits(*result.alternative, problem))
        result.alternative.reset();
    result.alternatives.erase(std::remove_if(result.alternatives.begin(), result.alternatives.end(),
                                             [&](const PoseEstimate& other) { return !soundInCallerUnits(other, problem); }),
                              result.alternatives.end());
    if (soundInCallerUnits(result, problem))
        return result;
    PoseResult none = failure(result.status == PoseStatus::inconsistent ? PoseStatus::inconsistent
                                                                        : PoseStatus::degenerateGeometry,
                              result.status == PoseStatus::inconsistent
                                  ? result.message
                                  : "degenerate geometry: the fitted pose does not fit in double precision");
    none.linearDistances = std::move(result.linearDistances);
    none.planar = result.planar;
    none.pixelUnits = result.pixelUnits;
    return none;
}

// The largest count whose n × 3 doubles an array can hold at all: a caller's array of
// more points cannot exist, so such a count is a wrong argument rather than a demand for
// memory (and 3·n would wrap around).
const std::size_t largestCount = std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / (3 * sizeof(double));

// The refusals of a count, common to both forms: too few, or more than memory holds.
std::optional<PoseResult> refusedCount(std::size_t n)
{
    if (n < 3)
        return failure(PoseStatus::tooFewPoints,
                       "too few points: " + std::to_string(n) + " given, at least 3 needed");
    if (n > largestCount)
        return failure(PoseStatus::badInput,
                       "bad input: " + std::to_string(n) + " points are more than memory can hold");
    return std::nullopt;
}

PoseResult outOfMemory(std::size_t n)
{
    return failure(PoseStatus::outOfMemory, "out of memory for " + std::to_string(n) + " points");
}

// Admission common to both forms; the problem is filled when it passes.
PoseResult admit(std::size_t n, const double* objectPoints, const double* rays, Problem& problem)
{
    if (std::optional<PoseResult> refused = refusedCount(n))
        return *refused;
    if (!objectPoints || !rays)
        return failure(PoseStatus::badInput, "bad input: a null array");
    problem.n = n;
    problem.objectPoints.resize(n);
    problem.rays.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        problem.objectPoints[i] = {objectPoints[3 * i], objectPoints[3 * i + 1], objectPoints[3 * i + 2]};
        problem.rays[i] = {rays[3 * i], rays[3 * i + 1], rays[3 * i + 2]};
        if (!finite3(problem.objectPoints[i]))
            return failure(PoseStatus::badInput, "bad input: object point " + std::to_string(i) + " is not finite");
        bringToWorkingSize(problem.rays[i]);
        const double length = norm(problem.rays[i]);
        if (!finite3(problem.rays[i]) || !(length > 0.0) || !std::isfinite(length))
            return failure(PoseStatus::badInput,
                           "bad input: ray " + std::to_string(i) + " is zero or not finite");
    }
    bringToWorkingUnits(problem);
    PoseResult passed;
    passed.status = PoseStatus::solved;
    return passed;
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

namespace {

// Poses in the caller's units as starts in working units.
std::vector<Pose> inWorkingUnits(const std::vector<Pose>& starts, int exponent)
{
    std::vector<Pose> scaled = starts;
    for (Pose& pose : scaled)
        pose.translation = scaledBy(pose.translation, -exponent);
    return scaled;
}

}  // namespace

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* imageRays,
                        const PoseOptions& options)
{
    return estimatePoseFrom(n, objectPoints, imageRays, options, {}, true);
}

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels,
                        const CameraIntrinsics& intrinsics, const PoseOptions& options)
{
    return estimatePoseFrom(n, objectPoints, pixels, intrinsics, options, {}, true);
}

PoseResult pose_detail::estimatePoseFrom(std::size_t n, const double* objectPoints, const double* imageRays,
                                         const PoseOptions& options, const std::vector<Pose>& starts,
                                         bool ownStarts)
{
    try {
        Problem problem;
        PoseResult admitted = admit(n, objectPoints, imageRays, problem);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        problem.extraStarts = inWorkingUnits(starts, problem.unitExponent);
        problem.ownStarts = ownStarts;
        std::vector<Matrix3> bases(n);
        for (std::size_t i = 0; i < n; ++i)
            bases[i] = tangentBasis(problem.rays[i]);
        const BearingRefiner refiner(n, problem.objectPoints.data(), bases.data());
        return inCallerUnits(solveWith(problem, refiner, options, false), problem);
    } catch (const std::bad_alloc&) {
        return outOfMemory(n);
    } catch (...) {
        return failure(PoseStatus::notConverged, "not converged: internal error");
    }
}

PoseResult pose_detail::estimatePoseFrom(std::size_t n, const double* objectPoints, const double* pixels,
                            const CameraIntrinsics& intrinsics, const PoseOptions& options,
                            const std::vector<Pose>& starts, bool ownStarts)
{
    try {
        const CameraIntrinsics& k = intrinsics;
        const std::string problemWithIntrinsics = camera_detail::pinholeProblem(k.fx, k.fy, k.cx, k.cy);
        if (!problemWithIntrinsics.empty())
            return failure(PoseStatus::badInput, "bad input: intrinsics: " + problemWithIntrinsics);
        if (std::optional<PoseResult> refused = refusedCount(n))
            return *refused;
        if (!pixels)
            return failure(PoseStatus::badInput, "bad input: a null array");
        std::vector<double> rays(3 * n);
        for (std::size_t i = 0; i < rays.size() / 3; ++i) {
            if (!std::isfinite(pixels[2 * i]) || !std::isfinite(pixels[2 * i + 1]))
                return failure(PoseStatus::badInput, "bad input: pixel " + std::to_string(i) + " is not finite");
            rays[3 * i] = (pixels[2 * i] - k.cx) / k.fx;
            rays[3 * i + 1] = (pixels[2 * i + 1] - k.cy) / k.fy;
            rays[3 * i + 2] = 1.0;
        }
        Problem problem;
        PoseResult admitted = admit(n, objectPoints, rays.data(), problem);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        problem.pixels = pixels;
        problem.intrinsics = intrinsics;
        problem.extraStarts = inWorkingUnits(starts, problem.unitExponent);
        problem.ownStarts = ownStarts;
        const PinholeRefiner refiner(n, problem.objectPoints.data(), pixels, intrinsics);
        PoseResult result = solveWith(problem, refiner, options, true);
        if (options.checkCamera)
            addMisfitWarnings(result, refiner, pixels, {k.fx, k.fy, k.cx, k.cy});
        return inCallerUnits(std::move(result), problem);
    } catch (const std::bad_alloc&) {
        return outOfMemory(n);
    } catch (...) {
        return failure(PoseStatus::notConverged, "not converged: internal error");
    }
}

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels, const Camera& camera,
                        const PoseOptions& options)
{
    try {
        const std::string problemWithCamera = cameraProblem(camera);
        if (!problemWithCamera.empty())
            return failure(PoseStatus::badInput, "bad input: camera: " + problemWithCamera);
        const camera_detail::Lens lens(camera);
        if (!lens.distorted())
            return estimatePose(n, objectPoints, pixels, CameraIntrinsics{lens.fx(), lens.fy(), lens.cx(), lens.cy()},
                                options);
        if (n >= minimumPointCount && !pixels)
            return failure(PoseStatus::badInput, "bad input: a null array");
        std::vector<double> rays(n >= minimumPointCount ? 3 * n : 0);
        for (std::size_t i = 0; i < rays.size() / 3; ++i) {
            const std::array<double, 2> pixel = {pixels[2 * i], pixels[2 * i + 1]};
            if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
                return failure(PoseStatus::badInput, "bad input: pixel " + std::to_string(i) + " is not finite");
            std::array<double, 3> ray;
            if (!lens.unproject(pixel, ray))
                return failure(PoseStatus::badInput,
                               "bad input: pixel " + std::to_string(i) + formatted(" (%.9g, %.9g)", pixel[0], pixel[1]) +
                                   " has no unique ray: the camera model folds back before it (distortion "
                                   "beyond the calibrated field of view?)");
            for (int a = 0; a < 3; ++a)
                rays[3 * i + std::size_t(a)] = ray[std::size_t(a)];
        }
        Problem problem;
        PoseResult admitted = admit(n, objectPoints, rays.data(), problem);
        if (admitted.status != PoseStatus::solved)
            return admitted;
        const CameraRefiner refiner(n, problem.objectPoints.data(), pixels, lens);
        PoseResult result = solveWith(problem, refiner, options, true);
        if (options.checkCamera)
            addMisfitWarnings(result, refiner, pixels,
                              {lens.fx(), lens.fy(), lens.cx(), lens.cy(), camera.model == CameraModel::opencv});
        return inCallerUnits(std::move(result), problem);
    } catch (const std::bad_alloc&) {
        return outOfMemory(n);
    } catch (...) {
        return failure(PoseStatus::notConverged, "not converged: internal error");
    }
}

namespace {

// The vector forms of the pixel overloads: the same call on flat arrays, whatever the
// camera.
template <class CameraKind>
PoseResult estimateFromVectors(const std::vector<Vector3>& objectPoints,
                               const std::vector<std::array<double, 2>>& pixels, const CameraKind& camera,
                               const PoseOptions& options)
{
    try {
        if (objectPoints.size() != pixels.size())
            return failure(PoseStatus::badInput, "bad input: " + std::to_string(objectPoints.size()) +
                                                     " object points but " + std::to_string(pixels.size()) + " pixels");
        std::vector<double> points(3 * objectPoints.size()), flat(2 * pixels.size());
        for (std::size_t i = 0; i < objectPoints.size(); ++i) {
            for (std::size_t a = 0; a < 3; ++a)
                points[3 * i + a] = objectPoints[i][a];
            flat[2 * i] = pixels[i][0];
            flat[2 * i + 1] = pixels[i][1];
        }
        return estimatePose(objectPoints.size(), points.data(), flat.data(), camera, options);
    } catch (const std::bad_alloc&) {
        return outOfMemory(objectPoints.size());
    }
}

}  // namespace

PoseResult estimatePose(const std::vector<Vector3>& objectPoints, const std::vector<std::array<double, 2>>& pixels,
                        const Camera& camera, const PoseOptions& options)
{
    return estimateFromVectors(objectPoints, pixels, camera, options);
}

PoseResult estimatePose(const std::vector<Vector3>& objectPoints, const std::vector<Vector3>& imageRays,
                        const PoseOptions& options)
{
    try {
        if (objectPoints.size() != imageRays.size())
            return failure(PoseStatus::badInput, "bad input: " + std::to_string(objectPoints.size()) +
                                                     " object points but " + std::to_string(imageRays.size()) + " rays");
        std::vector<double> points(3 * objectPoints.size()), rays(3 * imageRays.size());
        for (std::size_t i = 0; i < objectPoints.size(); ++i)
            for (int a = 0; a < 3; ++a) {
                points[3 * i + a] = objectPoints[i][a];
                rays[3 * i + a] = imageRays[i][a];
            }
        return estimatePose(objectPoints.size(), points.data(), rays.data(), options);
    } catch (const std::bad_alloc&) {
        return outOfMemory(objectPoints.size());
    }
}

PoseResult estimatePose(const std::vector<Vector3>& objectPoints, const std::vector<std::array<double, 2>>& pixels,
                        const CameraIntrinsics& intrinsics, const PoseOptions& options)
{
    return estimateFromVectors(objectPoints, pixels, intrinsics, options);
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
            d = std::ldexp(d, -exponent);
        return lawOfCosinesResidual(n, object.data(), rays.data(), scaled.data());
    } catch (...) {
        return nan;
    }
}

}  // namespace veltrane
