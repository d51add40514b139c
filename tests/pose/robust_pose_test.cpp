// The robust pose on seeded scenes with a known set of wrong correspondences: far outliers
// are exactly the points left out, subtle ones (a few thresholds off) are found too, the
// pose is the least-squares pose of the true inliers, random correspondences are never
// "solved", and the same input gives the same bits on every run and thread.
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "pose/small_algebra.h"
#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseStatus;
using veltrane::RobustPoseOptions;
using veltrane::RobustPoseResult;
using veltrane_scenes::SceneKind;

// A scene with 1 px noise whose points listed in `wrong` get other pixels: uniform over
// the image when `shift` is 0, otherwise moved by `shift` px in a random direction.
struct OutlierScene {
    veltrane_scenes::Scene scene;
    Flat flat;
    std::vector<bool> outlier;
};

OutlierScene makeOutlierScene(std::uint64_t seed, unsigned n, SceneKind kind, double share, double shift)
{
    OutlierScene s;
    s.scene = veltrane_scenes::makeScene(seed, veltrane_scenes::SceneOptions{n, kind, 1.0, 1.0});
    veltrane_scenes::SceneRandom random(seed * 7919 + 1);
    s.outlier.assign(n, false);
    const unsigned wrong = unsigned(std::lround(share * n));
    for (unsigned k = 0; k < wrong;) {
        const std::size_t i = std::size_t(random.uniform() * n);
        if (s.outlier[i])
            continue;
        s.outlier[i] = true;
        ++k;
        auto& pixel = s.scene.pixels[i];
        if (shift == 0.0) {
            pixel = {random.uniform(0, 800), random.uniform(0, 800)};
        } else {
            const double angle = random.uniform(0, 6.283185307179586);
            pixel = {pixel[0] + shift * std::cos(angle), pixel[1] + shift * std::sin(angle)};
        }
        s.scene.rays[i] = {(pixel[0] - 400) / 800, (pixel[1] - 400) / 800, 1};
    }
    s.flat = flatten(s.scene);
    return s;
}

// The reprojection error of point i at a pose.
double reprojection(const Flat& flat, std::size_t i, const veltrane::Matrix3& R, const veltrane::Vector3& t)
{
    double x[3];
    for (int a = 0; a < 3; ++a)
        x[a] = R[3 * a] * flat.points[3 * i] + R[3 * a + 1] * flat.points[3 * i + 1] + R[3 * a + 2] * flat.points[3 * i + 2] + t[a];
    const double du = 800 * x[0] / x[2] + 400 - flat.pixels[2 * i], dv = 800 * x[1] / x[2] + 400 - flat.pixels[2 * i + 1];
    return x[2] > 0 ? std::sqrt(du * du + dv * dv) : INFINITY;
}

struct OutlierCase {
    const char* name;
    SceneKind kind;
    unsigned n;
    double share;
    double shift;  // 0: uniform random pixels
};

class RobustScenes : public ::testing::TestWithParam<OutlierCase> {};

// The mask is the truth wherever the truth is clear (an outlier more than twice the
// threshold from the true pose, an inlier within half of it), and the pose is within the
// noise of the least-squares pose of the true inliers: the rotation within 3 of that
// pose's standard deviations (from its covariance), the translation likewise.
TEST_P(RobustScenes, FindsTheOutliersAndFitsTheInliers)
{
    const OutlierCase& c = GetParam();
    const double threshold = RobustPoseOptions().thresholdPixels;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const OutlierScene s = makeOutlierScene(seed, c.n, c.kind, c.share, c.shift);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RobustPoseResult result =
            veltrane::estimatePoseRobust(c.n, s.flat.points.data(), s.flat.pixels.data(), sceneIntrinsics());
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        ASSERT_EQ(result.inliers.size(), c.n);
        std::vector<std::size_t> trueInliers;
        std::size_t count = 0;
        for (std::size_t i = 0; i < c.n; ++i) {
            const double truthResidual = reprojection(s.flat, i, s.scene.rotation.m,
                                                      {s.scene.translation.x, s.scene.translation.y, s.scene.translation.z});
            count += result.inliers[i];
            if (!s.outlier[i])
                trueInliers.push_back(i);
            if (s.outlier[i] && truthResidual > 2 * threshold) {
                EXPECT_FALSE(result.inliers[i]) << "outlier " << i;
            }
            if (!s.outlier[i] && truthResidual <= 0.5 * threshold) {
                EXPECT_TRUE(result.inliers[i]) << "inlier " << i;
            }
        }
        EXPECT_EQ(result.inlierCount, count);
        std::vector<double> points, pixels;
        for (std::size_t i : trueInliers) {
            points.insert(points.end(), s.flat.points.begin() + 3 * i, s.flat.points.begin() + 3 * i + 3);
            pixels.insert(pixels.end(), s.flat.pixels.begin() + 2 * i, s.flat.pixels.begin() + 2 * i + 2);
        }
        const veltrane::PoseResult leastSquares =
            veltrane::estimatePose(trueInliers.size(), points.data(), pixels.data(), sceneIntrinsics());
        ASSERT_EQ(leastSquares.status, PoseStatus::solved);
        const auto& C = leastSquares.covariance;
        const double rotationSigma = std::sqrt(C[0] + C[7] + C[14]);
        const double translationSigma = std::sqrt(C[21] + C[28] + C[35]);
        using namespace veltrane::pose_detail;
        EXPECT_LE(rotationAngle(result.rotation, leastSquares.rotation), 3 * rotationSigma) << describe(result);
        EXPECT_LE(norm(result.translation - leastSquares.translation), 3 * translationSigma);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RobustScenes,
    ::testing::Values(OutlierCase{"general20Share30", SceneKind::general, 20, 0.3, 0.0},
                      OutlierCase{"general100Share50", SceneKind::general, 100, 0.5, 0.0},
                      OutlierCase{"general100Share80", SceneKind::general, 100, 0.8, 0.0},
                      OutlierCase{"planar50Share50", SceneKind::planar, 50, 0.5, 0.0},
                      OutlierCase{"nearPlanar100Share70", SceneKind::nearPlanar, 100, 0.7, 0.0},
                      OutlierCase{"subtle3Thresholds", SceneKind::general, 60, 0.1, 12.0},
                      OutlierCase{"subtle5Thresholds", SceneKind::planar, 60, 0.1, 20.0}),
    [](const ::testing::TestParamInfo<OutlierCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Random correspondences, from a few points to many: never "solved", and the message
// gives the inlier count.
TEST(RobustPose, RandomCorrespondencesAreInconsistent)
{
    for (unsigned n : {6u, 20u, 100u, 500u})
        for (std::uint64_t seed = 1; seed <= 10; ++seed) {
            veltrane_scenes::SceneRandom random(seed * 31 + n);
            std::vector<double> points, pixels;
            for (unsigned i = 0; i < n; ++i) {
                points.insert(points.end(), {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)});
                pixels.insert(pixels.end(), {random.uniform(0, 800), random.uniform(0, 800)});
            }
            const RobustPoseResult result = veltrane::estimatePoseRobust(n, points.data(), pixels.data(), sceneIntrinsics());
            SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed));
            EXPECT_EQ(result.status, PoseStatus::inconsistent) << describe(result);
            EXPECT_NE(result.message.find(std::to_string(result.inlierCount) + " of " + std::to_string(n)), std::string::npos)
                << result.message;
        }
}

bool sameBits(const RobustPoseResult& a, const RobustPoseResult& b)
{
    return a.status == b.status && a.inliers == b.inliers && a.samples == b.samples &&
           std::memcmp(a.rotation.data(), b.rotation.data(), sizeof a.rotation) == 0 &&
           std::memcmp(a.translation.data(), b.translation.data(), sizeof a.translation) == 0 &&
           a.residuals.size() == b.residuals.size() &&
           std::memcmp(a.residuals.data(), b.residuals.data(), a.residuals.size() * sizeof(double)) == 0;
}

// The same input and seed give the same bits from one thread and from eight at once; the
// ray form finds the same outliers as the pixel form; the ordered (PROSAC) sampler with
// the inliers listed first finds them within five samples, where the uniform sampler
// draws a sample of inliers only once in 39.
TEST(RobustPose, DeterministicAcrossRunsAndThreads)
{
    const OutlierScene s = makeOutlierScene(5, 200, SceneKind::general, 0.6, 0.0);
    const RobustPoseResult first = veltrane::estimatePoseRobust(200, s.flat.points.data(), s.flat.pixels.data(), sceneIntrinsics());
    ASSERT_EQ(first.status, PoseStatus::solved) << describe(first);
    std::vector<RobustPoseResult> results(8);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([&, k] {
            results[k] = veltrane::estimatePoseRobust(200, s.flat.points.data(), s.flat.pixels.data(), sceneIntrinsics());
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const RobustPoseResult& result : results)
        EXPECT_TRUE(sameBits(result, first));

    RobustPoseOptions rays;
    rays.thresholdRadians = 4.0 / 800;
    const RobustPoseResult fromRays = veltrane::estimatePoseRobust(200, s.flat.points.data(), s.flat.rays.data(), rays);
    ASSERT_EQ(fromRays.status, PoseStatus::solved) << describe(fromRays);
    EXPECT_FALSE(fromRays.pixelUnits);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 200; ++i)
        differing += fromRays.inliers[i] != first.inliers[i];
    EXPECT_LE(differing, 2u);  // the angular and the pixel threshold differ off the axis

    // The same scene with its inliers listed first.
    std::vector<std::size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < 200; ++i)
            if (s.outlier[i] == (pass == 1))
                order.push_back(i);
    std::vector<double> points, pixels;
    for (std::size_t i : order) {
        points.insert(points.end(), s.flat.points.begin() + 3 * i, s.flat.points.begin() + 3 * i + 3);
        pixels.insert(pixels.end(), s.flat.pixels.begin() + 2 * i, s.flat.pixels.begin() + 2 * i + 2);
    }
    RobustPoseOptions ordered;
    ordered.ordered = true;
    ordered.minimumIterations = ordered.maximumIterations = 5;
    const RobustPoseResult progressive = veltrane::estimatePoseRobust(200, points.data(), pixels.data(), sceneIntrinsics(), ordered);
    ASSERT_EQ(progressive.status, PoseStatus::solved) << describe(progressive);
    EXPECT_EQ(progressive.inlierCount, first.inlierCount);
    EXPECT_EQ(progressive.stop, veltrane::RobustStop::iterationLimit);
}

// Input that the robust pose refuses, each with its status.
TEST(RobustPose, RefusesBadInput)
{
    const OutlierScene s = makeOutlierScene(3, 10, SceneKind::general, 0.0, 0.0);
    const double* points = s.flat.points.data();
    const double* pixels = s.flat.pixels.data();
    EXPECT_EQ(veltrane::estimatePoseRobust(3, points, pixels, sceneIntrinsics()).status, PoseStatus::tooFewPoints);
    EXPECT_EQ(veltrane::estimatePoseRobust(10, nullptr, pixels, sceneIntrinsics()).status, PoseStatus::badInput);
    EXPECT_EQ(veltrane::estimatePoseRobust(10, points, nullptr, sceneIntrinsics()).status, PoseStatus::badInput);
    std::vector<double> broken = s.flat.pixels;
    broken[5] = NAN;
    EXPECT_EQ(veltrane::estimatePoseRobust(10, points, broken.data(), sceneIntrinsics()).status, PoseStatus::badInput);
    RobustPoseOptions options;
    options.thresholdPixels = -1;
    EXPECT_EQ(veltrane::estimatePoseRobust(10, points, pixels, sceneIntrinsics(), options).status, PoseStatus::badInput);
    options = RobustPoseOptions();
    options.confidence = 1.0;
    EXPECT_EQ(veltrane::estimatePoseRobust(10, points, pixels, sceneIntrinsics(), options).status, PoseStatus::badInput);
    // Clean data: every point an inlier.
    const RobustPoseResult clean = veltrane::estimatePoseRobust(10, points, pixels, sceneIntrinsics());
    EXPECT_EQ(clean.status, PoseStatus::solved) << describe(clean);
    EXPECT_EQ(clean.inlierCount, 10u);
}

// The scene of depthRoundingScene: at 2^-1074 the pose is refused, for no pose in double
// precision puts its inliers in front as the caller computes; at unit size it keeps its
// pose, with every inlier in front.
TEST(RobustPose, EveryInlierIsInFrontInTheCallersUnits)
{
    for (const int exponent : {-1074, 0}) {
        SCOPED_TRACE("object points in units of 2^" + std::to_string(exponent));
        const DepthRoundingScene scene = depthRoundingScene(exponent);
        const RobustPoseResult result =
            veltrane::estimatePoseRobust(5, scene.points, scene.pixels, sceneIntrinsics(), scene.options);
        EXPECT_EQ(firstPointNotInFront(result, scene.points, &result.inliers), -1);
        if (exponent < 0) {
            EXPECT_EQ(result.status, PoseStatus::degenerateGeometry) << describe(result);
            EXPECT_TRUE(result.distances.empty());
        } else {
            // Four inliers of five: a pose, though too few points to call it solved.
            EXPECT_EQ(result.status, PoseStatus::inconsistent) << describe(result);
            EXPECT_EQ(result.distances.size(), 5u);
            EXPECT_EQ(result.inlierCount, 4u);
        }
    }
}

}  // namespace

namespace {

// Least squares names the points moved far beyond the noise (here 15 px against 1 px)
// and no point of clean scenes.
TEST(LeastSquares, NamesThePointsFarBeyondTheOthers)
{
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const OutlierScene clean = makeOutlierScene(seed, 30, SceneKind::general, 0.0, 0.0);
        const veltrane::PoseResult fit = veltrane::estimatePose(30, clean.flat.points.data(), clean.flat.pixels.data(), sceneIntrinsics());
        ASSERT_EQ(fit.status, PoseStatus::solved) << describe(fit);
        EXPECT_TRUE(fit.suspectedOutliers.empty());

        const OutlierScene moved = makeOutlierScene(seed, 30, SceneKind::general, 0.07, 15.0);
        const veltrane::PoseResult averaged = veltrane::estimatePose(30, moved.flat.points.data(), moved.flat.pixels.data(), sceneIntrinsics());
        std::vector<std::size_t> truth;
        for (std::size_t i = 0; i < 30; ++i)
            if (moved.outlier[i])
                truth.push_back(i);
        EXPECT_EQ(averaged.suspectedOutliers, truth) << describe(averaged);
    }
}

}  // namespace
