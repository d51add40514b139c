// What the caller knows: a starting pose, per-point σs, gravity, a position prior and held
// parts, each checked against an independent reference (the cold call, the fit without the
// point, Monte Carlo, central differences, the rays' linear least squares).
#include <veltrane/pose.h>
#include <veltrane/batch.h>
#include <veltrane/problem.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pose/observations.h"
#include "pose/priors/prior_terms.h"
#include "pose/small_algebra.h"
#include "pose_scenes.h"

namespace {

using namespace veltrane;
using pose_test::flatten;
using pose_detail::operator*;
using pose_detail::operator+;
using pose_test::sceneIntrinsics;

const veltrane_scenes::Scene sceneOf(std::uint64_t seed, unsigned n, double noise,
                                     veltrane_scenes::SceneKind kind = veltrane_scenes::SceneKind::general)
{
    veltrane_scenes::SceneOptions options;
    options.pointCount = n;
    options.noisePixels = noise;
    options.kind = kind;
    return veltrane_scenes::makeScene(seed, options);
}

KnownPose truthOf(const veltrane_scenes::Scene& scene)
{
    KnownPose pose;
    pose.rotation = scene.rotation.m;
    pose.translation = {scene.translation.x, scene.translation.y, scene.translation.z};
    return pose;
}

// The pose turned by `angle` about an axis and shifted by `shift` along x.
KnownPose perturbed(KnownPose pose, double angle, double shift)
{
    const Matrix3 turn = pose_detail::rotationFromVector({0.6 * angle, -0.8 * angle, 0.0});
    pose.rotation = pose_detail::multiply(turn, pose.rotation);
    pose.translation[0] += shift;
    return pose;
}

double poseDifference(const PoseEstimate& a, const PoseEstimate& b)
{
    double worst = 0.0;
    for (int k = 0; k < 9; ++k)
        worst = std::fmax(worst, std::fabs(a.rotation[std::size_t(k)] - b.rotation[std::size_t(k)]));
    const double scale = pose_detail::norm(b.translation);
    for (int k = 0; k < 3; ++k)
        worst = std::fmax(worst, std::fabs(a.translation[std::size_t(k)] - b.translation[std::size_t(k)]) / scale);
    return worst;
}

TEST(StartingPose, NearStartGivesTheColdOptimumAndAFarOneTheColdAnswer)
{
    for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        for (auto kind : {veltrane_scenes::SceneKind::general, veltrane_scenes::SceneKind::planar}) {
            const auto scene = sceneOf(seed, 100, 1.0, kind);
            const auto flat = flatten(scene);
            const PoseResult cold = estimatePose(100, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
            ASSERT_EQ(cold.status, PoseStatus::solved) << cold.message;
            PoseOptions warm;
            // A tracker's previous frame: 2° and 5 % of the distance away.
            warm.priors.initialPose = perturbed(truthOf(scene), 0.035, 0.05 * scene.translation.z);
            const PoseResult near = estimatePose(100, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), warm);
            ASSERT_EQ(near.status, PoseStatus::solved) << near.message;
            // Each stops where a step lowers the cost by less than 1e-12 of itself, which
            // leaves the pose about 1e-9 from the optimum (δᵀJᵀJδ ≈ 1e-12·cost): the two
            // agree to a few times that.
            EXPECT_LT(poseDifference(near, cold), 2e-8) << "seed " << seed;
            // With a stricter rule both reach the optimum to 1e-9.
            PoseOptions strict, strictWarm = warm;
            strict.relativeCostDecrease = strictWarm.relativeCostDecrease = 1e-15;
            const PoseResult strictCold =
                estimatePose(100, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), strict);
            const PoseResult strictNear =
                estimatePose(100, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), strictWarm);
            EXPECT_LT(poseDifference(strictNear, strictCold), 1e-9) << "seed " << seed;
            // Behind the camera: no refinement from there, and the call is the cold one.
            warm.priors.initialPose = truthOf(scene);
            warm.priors.initialPose->translation[2] = -30.0;
            const PoseResult far = estimatePose(100, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), warm);
            EXPECT_EQ(far.rotation, cold.rotation) << "seed " << seed;
            EXPECT_EQ(far.translation, cold.translation);
            EXPECT_EQ(far.message, cold.message);
        }
    }
}

TEST(PointSigmas, ZeroWeightLeavesThePointOutExactly)
{
    const auto scene = sceneOf(7, 12, 0.5);
    auto flat = flatten(scene);
    flat.pixels[2 * 3] += 300.0;  // point 3 is wrong
    std::vector<double> sigmas(12, 0.7);
    sigmas[3] = HUGE_VAL;
    // The point's rows are zeros, so both minimise the same cost; a strict stopping rule
    // brings both to its optimum, whatever starts each search took.
    PoseOptions weighted;
    weighted.relativeCostDecrease = 1e-15;
    weighted.priors.pointSigmas = sigmas.data();
    const PoseResult with = estimatePose(12, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), weighted);
    ASSERT_EQ(with.status, PoseStatus::solved) << with.message;
    std::vector<double> points, pixels, others(11, 0.7);
    for (std::size_t i = 0; i < 12; ++i)
        if (i != 3) {
            points.insert(points.end(), flat.points.begin() + 3 * long(i), flat.points.begin() + 3 * long(i) + 3);
            pixels.insert(pixels.end(), flat.pixels.begin() + 2 * long(i), flat.pixels.begin() + 2 * long(i) + 2);
        }
    PoseOptions without = weighted;
    without.priors.pointSigmas = others.data();
    const PoseResult reference = estimatePose(11, points.data(), pixels.data(), sceneIntrinsics(), without);
    EXPECT_LT(poseDifference(with, reference), 1e-10);
    for (int k = 0; k < 36; ++k)
        EXPECT_NEAR(with.covariance[std::size_t(k)], reference.covariance[std::size_t(k)],
                    1e-7 * std::sqrt(reference.covariance[std::size_t(7 * (k / 6))] *
                                     reference.covariance[std::size_t(7 * (k % 6))]));
}

// A problem's own σs are the options' σs for it, in a batch that shares the options.
TEST(PointSigmas, ProblemsCarryTheirOwnSigmasThroughTheBatch)
{
    const auto scene = sceneOf(8, 12, 0.5);
    const auto flat = flatten(scene);
    const CameraIntrinsics k = sceneIntrinsics();
    std::vector<double> sigmas(12, 0.5), others(12, 2.0);
    sigmas[0] = 4.0;
    PoseOptions options;
    options.priors.pointSigmas = sigmas.data();
    const PoseResult alone = estimatePose(12, flat.points.data(), flat.pixels.data(), k, options);
    PoseProblem problem(12, flat.points.data(), flat.pixels.data(), k);
    problem.pointSigmas = sigmas.data();
    SolveOptions shared;
    shared.pose.priors.pointSigmas = others.data();  // replaced by the problem's own
    const std::vector<RobustPoseResult> batch = solvePoses({problem, problem}, shared, 2);
    for (const RobustPoseResult& result : batch) {
        EXPECT_EQ(result.rotation, alone.rotation);
        EXPECT_EQ(result.covariance, alone.covariance);
    }
}

// The given σs' covariance (JᵀΣ⁻¹J)⁻¹ against the spread of the poses of many noisy draws
// of one small scene: with 4000 draws each variance is known to about 2·√(2/4000) ≈ 5 %.
TEST(PointSigmas, CovarianceMatchesMonteCarlo)
{
    const unsigned n = 8;
    const auto scene = sceneOf(11, n, 0.0);
    const auto exact = flatten(scene);
    std::vector<double> covariances(4 * n);
    for (unsigned i = 0; i < n; ++i) {
        const double sx = 0.3 + 0.5 * i, sy = 0.5 + 0.2 * i, rho = i % 2 ? 0.5 : -0.3;
        covariances[4 * i] = sx * sx, covariances[4 * i + 3] = sy * sy;
        covariances[4 * i + 1] = covariances[4 * i + 2] = rho * sx * sy;
    }
    PoseOptions options;
    options.priors.pointCovariances = covariances.data();
    options.maximumRmsPixels = 50.0;  // σs up to 4 px: the verdict is not what is tested
    const PoseResult atTruth = estimatePose(n, exact.points.data(), exact.pixels.data(), sceneIntrinsics(), options);
    ASSERT_EQ(atTruth.status, PoseStatus::solved) << atTruth.message;
    veltrane_scenes::SceneRandom random(99);
    const int draws = 4000;
    double sum[6] = {}, sums[6][6] = {};
    for (int d = 0; d < draws; ++d) {
        std::vector<double> pixels = exact.pixels;
        for (unsigned i = 0; i < n; ++i) {
            const double a = random.normal(), b = random.normal();
            const double l00 = std::sqrt(covariances[4 * i]), l10 = covariances[4 * i + 1] / l00;
            const double l11 = std::sqrt(covariances[4 * i + 3] - l10 * l10);
            pixels[2 * i] += l00 * a;
            pixels[2 * i + 1] += l10 * a + l11 * b;
        }
        const PoseResult fit = estimatePose(n, exact.points.data(), pixels.data(), sceneIntrinsics(), options);
        ASSERT_EQ(fit.status, PoseStatus::solved) << fit.message;
        // R = exp([ω]×)·R̂ as the covariance has it: ω = log(R·R̂ᵀ), τ = t − t̂.
        const Vector3 w = pose_detail::rotationVector(
            pose_detail::multiply(scene.rotation.m, pose_detail::transposed(fit.rotation)));
        const double e[6] = {w[0], w[1], w[2], scene.translation.x - fit.translation[0],
                             scene.translation.y - fit.translation[1], scene.translation.z - fit.translation[2]};
        for (int a = 0; a < 6; ++a) {
            sum[a] += e[a];
            for (int b = 0; b < 6; ++b)
                sums[a][b] += e[a] * e[b];
        }
    }
    for (int a = 0; a < 6; ++a) {
        const double variance = sums[a][a] / draws - (sum[a] / draws) * (sum[a] / draws);
        EXPECT_NEAR(variance / atTruth.covariance[std::size_t(7 * a)], 1.0, 0.12) << "parameter " << a;
    }
    // The message tests the fit against the σs.
    EXPECT_NE(atTruth.message.find("chi-square"), std::string::npos) << atTruth.message;
}

TEST(PriorRows, JacobianMatchesCentralDifferences)
{
    using namespace pose_detail;
    PriorRows priors;
    priors.gravity = true;
    priors.cameraVertical = (1.0 / std::sqrt(1.09)) * Vector3{0.3, 1.0, 0.0};
    priors.objectVertical = {0.0, 0.0, -1.0};
    priors.gravitySigma = 0.02;
    priors.position = true;
    priors.centre = {1.0, -2.0, 0.5};
    priors.positionWhitening = {2.0, 0.0, 0.0, 0.3, 1.5, 0.0, -0.2, 0.1, 0.8};
    Pose pose;
    pose.rotation = rotationFromVector({0.4, -0.2, 0.9});
    pose.translation = {0.5, 1.5, 4.0};
    double cost = 0.0, JtJ[36] = {}, Jtr[6] = {};
    addPriorRows(priors, pose, cost, JtJ, Jtr);
    // Jᵀr = ½∇cost: the gradient of the cost along each step against central differences.
    for (int a = 0; a < 6; ++a) {
        double delta[6] = {0, 0, 0, 0, 0, 0};
        const double h = 1e-6;
        delta[a] = h;
        double up = 0.0, down = 0.0, scratch[36] = {}, g[6] = {};
        addPriorRows(priors, applyStep(pose, delta), up, scratch, g);
        delta[a] = -h;
        addPriorRows(priors, applyStep(pose, delta), down, scratch, g);
        EXPECT_NEAR((up - down) / (2 * h), 2.0 * Jtr[a], 1e-5 * (1.0 + std::fabs(Jtr[a]))) << "parameter " << a;
    }
}

// L·r and L·D of a whitened pixel against central differences of L·r, for a full 2 × 2 L.
TEST(PointSigmas, WhitenedResidualsJacobianMatchesCentralDifferences)
{
    using namespace pose_detail;
    const Vector3 X[1] = {{0.3, -0.2, 0.1}};
    const double pixel[2] = {410.0, 395.0};
    const PinholeObservations plain(1, X, pixel, sceneIntrinsics());
    const double covariance[4] = {2.0, 0.6, 0.6, 0.5};
    Whitening L[1];
    ASSERT_TRUE(whiteningOfCovariance(covariance, L[0]));
    // LᵀL = Σ⁻¹.
    const double det = 2.0 * 0.5 - 0.36;
    EXPECT_NEAR(L[0][0] * L[0][0] + L[0][2] * L[0][2], 0.5 / det, 1e-12);
    EXPECT_NEAR(L[0][0] * L[0][1] + L[0][2] * L[0][3], -0.6 / det, 1e-12);
    EXPECT_NEAR(L[0][1] * L[0][1] + L[0][3] * L[0][3], 2.0 / det, 1e-12);
    const WeightedObservations<PinholeObservations> weighted(plain, L);
    const Vector3 x = {0.2, -0.1, 4.0};
    double r[2], D[2][3];
    ASSERT_TRUE(weighted.terms(0, x, r, D));
    for (int c = 0; c < 3; ++c) {
        Vector3 up = x, down = x;
        const double h = 1e-6;
        up[std::size_t(c)] += h, down[std::size_t(c)] -= h;
        double ru[2], rd[2], scratch[2][3];
        weighted.terms(0, up, ru, scratch);
        weighted.terms(0, down, rd, scratch);
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR((ru[k] - rd[k]) / (2 * h), D[k][c], 1e-6 * (1.0 + std::fabs(D[k][c])));
    }
}

TEST(HeldParts, OnePointLeftWithTheRotationHeldIsUnderdetermined)
{
    const auto scene = sceneOf(4, 8, 0.5);
    const auto flat = flatten(scene);
    std::vector<double> sigmas(8, HUGE_VAL);
    sigmas[2] = 1.0;
    PoseOptions options;
    options.priors.pointSigmas = sigmas.data();
    options.priors.initialPose = truthOf(scene);
    options.priors.fixed = FixedPart::rotation;
    const PoseResult one = estimatePose(8, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), options);
    EXPECT_EQ(one.status, PoseStatus::underdetermined) << one.message;
    EXPECT_NE(one.message.find("rotation held"), std::string::npos) << one.message;
    sigmas[5] = 1.0;  // two points fix the position
    const PoseResult two = estimatePose(8, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), options);
    EXPECT_EQ(two.status, PoseStatus::solved) << two.message;
}

TEST(Priors, MalformedPriorsAreBadInputNamed)
{
    const auto scene = sceneOf(6, 10, 0.5);
    const auto flat = flatten(scene);
    const auto refusal = [&](const PoseOptions& options) {
        return estimatePose(10, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), options);
    };
    PoseOptions held;
    held.priors.fixed = FixedPart::position;
    EXPECT_EQ(refusal(held).message, "bad input: a fixed rotation or position needs the initial pose that holds it");
    PoseOptions gravity;
    gravity.priors.gravity = Vector3{0.0, 0.0, 0.0};
    EXPECT_EQ(refusal(gravity).status, PoseStatus::badInput);
    PoseOptions position;
    position.priors.position = Vector3{0.0, 0.0, 0.0};
    position.priors.positionCovariance = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    EXPECT_EQ(refusal(position).status, PoseStatus::badInput);
    std::vector<double> sigmas(10, 1.0);
    sigmas[4] = 0.0;
    PoseOptions zero;
    zero.priors.pointSigmas = sigmas.data();
    EXPECT_EQ(refusal(zero).message, "bad input: the sigma of point 4 is not above 0");
    RobustPoseOptions robustHeld;
    robustHeld.pose.priors.initialPose = truthOf(scene);
    robustHeld.pose.priors.fixed = FixedPart::rotation;
    EXPECT_EQ(estimatePoseRobust(10, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), robustHeld).status,
              PoseStatus::badInput);
}

TEST(Gravity, PriorPullsATiltedSolutionUpright)
{
    // Few, noisy points leave the tilt uncertain; a 0.1° gravity fixes it.
    const auto scene = sceneOf(5, 6, 3.0);
    const auto flat = flatten(scene);
    const Vector3 objectVertical = {0.0, 0.0, -1.0};
    const Vector3 gravity = pose_detail::multiply(scene.rotation.m, objectVertical);
    const PoseResult free = estimatePose(6, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
    PoseOptions options;
    options.priors.gravity = gravity;
    options.priors.gravitySigma = 0.1 * 3.14159265358979 / 180.0;
    options.priors.imageSigmaPixels = 3.0;
    const PoseResult upright = estimatePose(6, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), options);
    ASSERT_EQ(upright.status, PoseStatus::solved) << upright.message;
    const auto tilt = [&](const PoseEstimate& e) {
        const Vector3 seen = pose_detail::multiply(e.rotation, objectVertical);
        return std::acos(std::fmin(1.0, pose_detail::dot(seen, gravity)));
    };
    EXPECT_GT(tilt(free), 5e-3);
    EXPECT_LT(tilt(upright), 2.0 * options.priors.gravitySigma);
    // The posterior variance of the tilt (the turns about the two axes across gravity) is
    // at most the prior's σ² each.
    double along = 0.0, trace = 0.0;
    for (int a = 0; a < 3; ++a) {
        trace += upright.covariance[std::size_t(7 * a)];
        for (int b = 0; b < 3; ++b)
            along += gravity[std::size_t(a)] * upright.covariance[std::size_t(6 * a + b)] * gravity[std::size_t(b)];
    }
    EXPECT_LT(trace - along, 2.0 * std::pow(options.priors.gravitySigma, 2));
}

TEST(HeldParts, HeldRotationGivesTheRaysLeastSquaresTranslation)
{
    // Exact rays: the translation that the held true rotation leaves is the truth, and the
    // rotation is returned as given, bit for bit.
    const auto scene = sceneOf(3, 15, 0.0);
    const auto flat = flatten(scene);
    PoseOptions options;
    KnownPose start = truthOf(scene);
    start.translation = {0.0, 0.0, 0.0};
    options.priors.initialPose = start;
    options.priors.fixed = FixedPart::rotation;
    const PoseResult held = estimatePose(15, flat.points.data(), flat.rays.data(), options);
    ASSERT_EQ(held.status, PoseStatus::solved) << held.message;
    EXPECT_EQ(held.rotation, start.rotation);
    EXPECT_NEAR(held.translation[0], scene.translation.x, 1e-12);
    EXPECT_NEAR(held.translation[1], scene.translation.y, 1e-12);
    EXPECT_NEAR(held.translation[2], scene.translation.z, 1e-12);
    // The rotation block of the covariance is zero: it was not estimated.
    EXPECT_EQ(held.covariance[0], 0.0);
    // A held centre leaves it where it was.
    KnownPose turnedStart = perturbed(truthOf(scene), 0.05, 0.0);
    const Vector3 trueCentre = -1.0 * pose_detail::multiplyTransposed(scene.rotation.m, truthOf(scene).translation);
    turnedStart.translation = -1.0 * pose_detail::multiply(turnedStart.rotation, trueCentre);
    options.priors.initialPose = turnedStart;
    options.priors.fixed = FixedPart::position;
    const PoseResult turned = estimatePose(15, flat.points.data(), flat.rays.data(), options);
    ASSERT_EQ(turned.status, PoseStatus::solved) << turned.message;
    const Vector3 given = -1.0 * pose_detail::multiplyTransposed(options.priors.initialPose->rotation,
                                                                 options.priors.initialPose->translation);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(turned.centre[std::size_t(k)], given[std::size_t(k)], 1e-12);
    EXPECT_LT(pose_test::rotationError(turned.rotation, scene.rotation), 1e-9);
}

TEST(HeldParts, HeldHeightKeepsTheCentresHeightAndSolvesTheRest)
{
    // Exact rays: from a start turned 3° and moved across the vertical, the held height is the
    // truth's, so the rest comes out as the truth; from a start 0.2 higher, the height stays.
    const auto scene = sceneOf(12, 15, 0.0);
    const auto flat = flatten(scene);
    const KnownPose truth = truthOf(scene);
    const Vector3 trueCentre = -1.0 * pose_detail::multiplyTransposed(truth.rotation, truth.translation);
    const auto startAt = [&](const Vector3& centre) {
        KnownPose start = perturbed(truth, 0.05, 0.0);
        start.translation = -1.0 * pose_detail::multiply(start.rotation, centre);
        return start;
    };
    PoseOptions options;
    options.priors.fixed = FixedPart::height;
    options.priors.initialPose = startAt(trueCentre + Vector3{0.3, -0.2, 0.0});
    const PoseResult level = estimatePose(15, flat.points.data(), flat.rays.data(), options);
    ASSERT_EQ(level.status, PoseStatus::solved) << level.message;
    EXPECT_LT(pose_test::rotationError(level.rotation, scene.rotation), 1e-9);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(level.centre[std::size_t(k)], trueCentre[std::size_t(k)], 1e-9);
    options.priors.initialPose = startAt(trueCentre + Vector3{0.0, 0.0, 0.2});
    const PoseResult higher = estimatePose(15, flat.points.data(), flat.rays.data(), options);
    ASSERT_NE(higher.distances.size(), 0u) << higher.message;
    EXPECT_NEAR(higher.centre[2], trueCentre[2] + 0.2, 1e-12);
}

TEST(PositionPrior, FarObjectsCentreFollowsThePrior)
{
    // A small object far away fixes the centre poorly along the line of sight; a 5 cm prior
    // brings its σ under 5 cm.
    auto scene = sceneOf(9, 20, 1.0);
    auto flat = flatten(scene);
    const double shrink = 0.05;  // object 20 × smaller at the same pixels: far in units of it
    for (double& v : flat.points)
        v *= shrink;
    const Vector3 centre = pose_detail::multiplyTransposed(scene.rotation.m, {-scene.translation.x, -scene.translation.y,
                                                                               -scene.translation.z});
    PoseOptions options;
    options.priors.position = shrink * centre;
    options.priors.positionCovariance = {0.0025, 0, 0, 0, 0.0025, 0, 0, 0, 0.0025};
    const PoseResult free = estimatePose(20, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
    const PoseResult prior = estimatePose(20, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), options);
    ASSERT_EQ(prior.status, PoseStatus::solved) << prior.message;
    EXPECT_LT(prior.covariance[35], free.covariance[35]);
}

}  // namespace
