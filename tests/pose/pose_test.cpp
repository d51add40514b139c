// The pose library end to end on seeded scenes with known poses: exact data recovered to
// rounding in every scene kind, noisy data fitted at least as well as the truth fits it, a
// covariance that matches the spread of the errors, and honest statuses for input that
// determines no pose or that no pose explains.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "pose/levenberg_marquardt.h"
#include "pose/observations.h"
#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseResult;
using veltrane::PoseStatus;
using veltrane_scenes::Scene;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

// Every point strictly in front along its own ray.
bool allInFront(const PoseResult& result, const Flat& flat)
{
    for (std::size_t i = 0; i < flat.points.size() / 3; ++i) {
        double x[3];
        for (int a = 0; a < 3; ++a)
            x[a] = result.rotation[3 * a] * flat.points[3 * i] + result.rotation[3 * a + 1] * flat.points[3 * i + 1] +
                   result.rotation[3 * a + 2] * flat.points[3 * i + 2] + result.translation[a];
        if (!(x[0] * flat.rays[3 * i] + x[1] * flat.rays[3 * i + 1] + x[2] * flat.rays[3 * i + 2] > 0.0))
            return false;
    }
    return true;
}

struct ExactCase {
    const char* name;
    SceneKind kind;
    unsigned n;
    bool pixels;  // the pixel form with intrinsics, else rays
};

class ExactScenes : public ::testing::TestWithParam<ExactCase> {};

// Noise-free pixels: the rays are the true ones to a few ulps, so R, t and the distances
// come back to rounding; 1e-9 relative leaves a wide margin over the ~1e-15 seen.
TEST_P(ExactScenes, PoseAndDistancesToRounding)
{
    const ExactCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{c.n, c.kind, 0.0, 1.0});
        const Flat flat = flatten(scene);
        const PoseResult result = c.pixels ? veltrane::estimatePose(c.n, flat.points.data(), flat.pixels.data(),
                                                                    sceneIntrinsics())
                                           : veltrane::estimatePose(c.n, flat.points.data(), flat.rays.data());
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        EXPECT_LT(rotationError(result.rotation, scene.rotation), 1e-9);
        EXPECT_LT(translationError(result.translation, scene.translation), 1e-9);
        EXPECT_LT(worstDistanceError(result.distances, scene.distances), 1e-9);
        EXPECT_TRUE(allInFront(result, flat));
        if (c.kind != SceneKind::nearPlanar) {  // a few near-planar scenes are as flat as a plane
            EXPECT_EQ(result.planar, c.kind == SceneKind::planar);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExactScenes,
    ::testing::Values(ExactCase{"general5", SceneKind::general, 5, true},
                      ExactCase{"general8Rays", SceneKind::general, 8, false},
                      ExactCase{"general50", SceneKind::general, 50, true},
                      ExactCase{"nearPlanar6", SceneKind::nearPlanar, 6, true},
                      ExactCase{"nearPlanar20Rays", SceneKind::nearPlanar, 20, false},
                      ExactCase{"planar5", SceneKind::planar, 5, true},
                      ExactCase{"planar6Rays", SceneKind::planar, 6, false},
                      ExactCase{"planar7", SceneKind::planar, 7, true},
                      ExactCase{"planar8Rays", SceneKind::planar, 8, false}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// A board seen head-on, one corner on the optical axis: a homography sees nothing special
// here, and neither may the pose.
TEST(PlanarTarget, HeadOnWithAPointOnTheOpticalAxis)
{
    for (unsigned n = 5; n <= 8; ++n) {
        std::vector<double> points, rays;
        const double corners[8][2] = {{0, 0}, {0.3, 0}, {0, 0.3}, {0.3, 0.3}, {-0.2, 0.1}, {0.1, -0.25}, {-0.3, -0.3}, {0.2, 0.15}};
        for (unsigned i = 0; i < n; ++i) {
            points.insert(points.end(), {corners[i][0], corners[i][1], 0.0});
            // R = I, t = (0, 0, 2): the camera point is (X, Y, 2).
            rays.insert(rays.end(), {corners[i][0], corners[i][1], 2.0});
        }
        const PoseResult result = veltrane::estimatePose(n, points.data(), rays.data());
        SCOPED_TRACE("n = " + std::to_string(n));
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        const veltrane::Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(result.rotation[std::size_t(k)], identity[std::size_t(k)], 1e-9);
        EXPECT_NEAR(result.translation[0], 0.0, 1e-9);
        EXPECT_NEAR(result.translation[1], 0.0, 1e-9);
        EXPECT_NEAR(result.translation[2], 2.0, 2e-9);
        EXPECT_NEAR(result.distances[0], 2.0, 2e-9);
    }
}

// Flat targets at any tilt from head-on to 75°, exact rays: where the solver's null vector
// is ill-conditioned (tens of the five-point scenes come back more than 1e-5 off), the
// homography start still leads to the exact pose.
TEST(PlanarTarget, RandomTiltsRecoverExactly)
{
    veltrane_scenes::SceneRandom random(2026);
    for (unsigned n = 5; n <= 8; ++n)
        for (int scene = 0; scene < 100; ++scene) {
            const double tilt = random.uniform(0.0, 75.0) * 3.14159265358979323846 / 180.0;
            const double azimuth = random.uniform(-3.14159265358979323846, 3.14159265358979323846);
            const veltrane::Matrix3 R = veltrane::pose_detail::rotationFromVector(
                {tilt * std::cos(azimuth), tilt * std::sin(azimuth), random.uniform(-3.0, 3.0)});
            const veltrane::Vector3 t = {random.uniform(-0.5, 0.5), random.uniform(-0.5, 0.5), 5.0};
            std::vector<double> points, rays, truth;
            for (unsigned i = 0; i < n; ++i) {
                const veltrane::Vector3 X = {random.uniform(-1, 1), random.uniform(-1, 1), 0.0};
                const veltrane::Vector3 x = veltrane::pose_detail::operator+(veltrane::pose_detail::multiply(R, X), t);
                points.insert(points.end(), {X[0], X[1], X[2]});
                rays.insert(rays.end(), {x[0], x[1], x[2]});
                truth.push_back(veltrane::pose_detail::norm(x));
            }
            const PoseResult result = veltrane::estimatePose(n, points.data(), rays.data());
            SCOPED_TRACE("n = " + std::to_string(n) + ", scene " + std::to_string(scene));
            ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
            EXPECT_LT(veltrane::pose_detail::rotationAngle(result.rotation, R), 1e-9);
            EXPECT_LT(worstDistanceError(result.distances, truth), 1e-9);
        }
}

// With noise the estimate is the least-squares optimum: it fits the pixels no worse than the
// true pose does, and the gradient there is rounding (relative to ‖J‖·‖r‖).
TEST(NoisyScenes, EstimateIsAtTheOptimum)
{
    for (SceneKind kind : {SceneKind::general, SceneKind::nearPlanar, SceneKind::planar})
        for (std::uint64_t seed = 1; seed <= 30; ++seed) {
            const unsigned n = 5 + unsigned(seed % 4) * 5;
            const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, kind, 1.0, 1.0});
            const Flat flat = flatten(scene);
            const PoseResult result = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
            SCOPED_TRACE(std::string(veltrane_scenes::sceneKindName(kind)) + " seed " + std::to_string(seed));
            ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);

            std::vector<veltrane::Vector3> X(n);
            for (std::size_t i = 0; i < n; ++i)
                X[i] = {flat.points[3 * i], flat.points[3 * i + 1], flat.points[3 * i + 2]};
            const veltrane::pose_detail::PinholeObservations refiner(n, X.data(), flat.pixels.data(), sceneIntrinsics());
            veltrane::pose_detail::Pose estimate, truth;
            estimate.rotation = result.rotation;
            estimate.translation = result.translation;
            truth.rotation = scene.rotation.m;
            truth.translation = {scene.translation.x, scene.translation.y, scene.translation.z};
            const double cost = veltrane::pose_detail::poseCost(refiner, estimate);
            EXPECT_LE(cost, veltrane::pose_detail::poseCost(refiner, truth) * (1 + 1e-12));
            EXPECT_NEAR(result.rms, std::sqrt(cost / n), 1e-12 * (1 + result.rms));

            double JtJ[36], Jtr[6];
            ASSERT_TRUE(veltrane::pose_detail::normalEquations(refiner, estimate, JtJ, Jtr));
            double gradient = 0, trace = 0;
            for (int a = 0; a < 6; ++a) {
                gradient += Jtr[a] * Jtr[a];
                trace += JtJ[7 * a];
            }
            EXPECT_LT(std::sqrt(gradient), 1e-6 * std::sqrt(trace * cost));
        }
}

// Over many scenes, eᵀΣ⁻¹e of the pose error e = (log(R·R̂ᵀ), t − t̂) averages 6 (χ² with
// six degrees of freedom). With σ̂² from 2n − 6 = 54 degrees of freedom the expected mean is
// 6·54/52 ≈ 6.2; 20 % covers that and the spread of a mean over 300 scenes (about 4 %).
TEST(NoisyScenes, CovarianceIsCalibrated)
{
    const unsigned n = 30;
    double sum = 0;
    int count = 0;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, SceneKind::general, 1.0, 1.0});
        const Flat flat = flatten(scene);
        const PoseResult result = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        const veltrane::Vector3 w = veltrane::pose_detail::rotationVector(
            veltrane::pose_detail::multiply(scene.rotation.m, veltrane::pose_detail::transposed(result.rotation)));
        double e[6] = {w[0], w[1], w[2], scene.translation.x - result.translation[0],
                       scene.translation.y - result.translation[1], scene.translation.z - result.translation[2]};
        double A[36], x[6];
        std::copy(result.covariance.begin(), result.covariance.end(), A);
        ASSERT_TRUE(veltrane::pose_detail::choleskySolve(A, x, e, 6));
        double q = 0;
        for (int a = 0; a < 6; ++a)
            q += e[a] * x[a];
        sum += q;
        ++count;
    }
    EXPECT_NEAR(sum / count, 6.0, 1.2);
}

// The distances' standard deviations follow from the covariance: over many scenes the
// normalised errors (d − d̂) / σ have a mean square near 1.
TEST(NoisyScenes, DistanceDeviationsMatchTheErrors)
{
    const unsigned n = 30;
    double sum = 0;
    int count = 0;
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, SceneKind::general, 1.0, 1.0});
        const Flat flat = flatten(scene);
        const PoseResult result = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        ASSERT_EQ(result.status, PoseStatus::solved);
        for (std::size_t i = 0; i < n; ++i) {
            const double z = (scene.distances[i] - result.distances[i]) / result.distanceSigma[i];
            sum += z * z;
            ++count;
        }
    }
    EXPECT_NEAR(sum / count, 1.0, 0.25);
}

// Object points in any units that doubles hold: scaled by 2^k, exactly, a noisy scene
// gives the same rotation, residuals and uncertainties, and lengths scaled by 2^k, where
// the squares of such coordinates would overflow or underflow.
TEST(Units, ObjectsScaledByPowersOfTwoGiveTheSamePoseInTheirUnits)
{
    const unsigned n = 10;
    for (const SceneKind kind : {SceneKind::general, SceneKind::planar}) {
        const Scene scene = veltrane_scenes::makeScene(21, SceneOptions{n, kind, 1.0, 1.0});
        const Flat flat = flatten(scene);
        const PoseResult reference = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        ASSERT_EQ(reference.status, PoseStatus::solved) << describe(reference);
        for (const int k : {-1000, -600, -450, 450, 600, 1000}) {
            SCOPED_TRACE("2^" + std::to_string(k));
            std::vector<double> points = flat.points;
            for (double& c : points)
                c = std::ldexp(c, k);
            const PoseResult result = veltrane::estimatePose(n, points.data(), flat.pixels.data(), sceneIntrinsics());
            ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
            EXPECT_LT(veltrane::pose_detail::rotationAngle(result.rotation, reference.rotation), 1e-9);
            EXPECT_NEAR(result.rms, reference.rms, 1e-9 * reference.rms);
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(std::ldexp(result.translation[a], -k), reference.translation[a], 1e-9 * 5.0);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_NEAR(std::ldexp(result.distances[i], -k), reference.distances[i], 1e-9 * reference.distances[i]);
                EXPECT_NEAR(std::ldexp(result.distanceSigma[i], -k), reference.distanceSigma[i],
                            1e-6 * reference.distanceSigma[i]);
            }
        }
    }
}

// A ray's length does not matter: whole scenes and single rays scaled by 2^k give the
// pose of the rays as made.
TEST(Units, RaysOfAnyLengthGiveThePoseOfTheRaysAsMade)
{
    const unsigned n = 8;
    const Scene scene = veltrane_scenes::makeScene(22, SceneOptions{n, SceneKind::general, 1.0, 1.0});
    const Flat flat = flatten(scene);
    const PoseResult reference = veltrane::estimatePose(n, flat.points.data(), flat.rays.data());
    ASSERT_EQ(reference.status, PoseStatus::solved) << describe(reference);
    for (const int k : {-1000, -600, -450, 450, 600, 1020}) {
        for (const bool single : {false, true}) {
            SCOPED_TRACE("2^" + std::to_string(k) + (single ? ", ray 3 alone" : ", every ray"));
            std::vector<double> rays = flat.rays;
            for (std::size_t c = single ? 9 : 0; c < (single ? 12 : rays.size()); ++c)
                rays[c] = std::ldexp(rays[c], k);
            const PoseResult result = veltrane::estimatePose(n, flat.points.data(), rays.data());
            ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
            EXPECT_LT(veltrane::pose_detail::rotationAngle(result.rotation, reference.rotation), 1e-12);
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_NEAR(result.distances[i], reference.distances[i], 1e-12 * reference.distances[i]);
        }
    }
}

// The plane's two-fold ambiguity: a small board far away, tilted, with noise, fits two poses
// almost equally well. Both come back, best first, and the truth is near one of them.
TEST(PlanarTarget, ReturnsBothPosesWhereBothFit)
{
    const double side = 0.2, depth = 5.0, tilt = 0.35;
    const veltrane::Matrix3 R = {1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt), std::cos(tilt)};
    const veltrane::Vector3 t = {0.05, -0.03, depth};
    veltrane_scenes::SceneRandom random(7);
    std::vector<double> points, pixels;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const veltrane::Vector3 X = {side * (i - 1) / 2, side * (j - 1) / 2, 0.0};
            const veltrane::Vector3 x = veltrane::pose_detail::multiply(R, X);
            points.insert(points.end(), {X[0], X[1], X[2]});
            pixels.push_back(800 * (x[0] + t[0]) / (x[2] + t[2]) + 400 + random.normal());
            pixels.push_back(800 * (x[1] + t[1]) / (x[2] + t[2]) + 400 + random.normal());
        }
    const PoseResult result = veltrane::estimatePose(9, points.data(), pixels.data(), sceneIntrinsics());
    ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
    ASSERT_TRUE(result.planar);
    ASSERT_TRUE(result.alternative.has_value());
    EXPECT_LE(result.rms, result.alternative->rms);
    EXPECT_LE(result.alternative->rms, 2.0 * result.rms);
    const double apart = veltrane::pose_detail::rotationAngle(result.rotation, result.alternative->rotation);
    EXPECT_GT(apart, 0.1);
    const double nearest = std::min(veltrane::pose_detail::rotationAngle(result.rotation, R),
                                    veltrane::pose_detail::rotationAngle(result.alternative->rotation, R));
    EXPECT_LT(nearest, 0.1);
}

// Input that no pose explains is not given a confident pose.
TEST(Inconsistent, RandomSwappedAndReversedRays)
{
    const unsigned n = 10;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, SceneKind::general, 0.5, 1.0});
        const Flat flat = flatten(scene);

        Flat swapped = flat;  // rows 0 and 1 of the pixels exchanged
        std::swap(swapped.pixels[0], swapped.pixels[2]);
        std::swap(swapped.pixels[1], swapped.pixels[3]);
        std::swap(swapped.rays[0], swapped.rays[3]);
        std::swap(swapped.rays[1], swapped.rays[4]);

        Flat reversed = flat;
        for (double& r : reversed.rays)
            r = -r;

        Flat random = flat;
        veltrane_scenes::SceneRandom draw(seed);
        for (std::size_t i = 0; i < n; ++i) {
            const veltrane_scenes::Vector3 v = draw.unitVector();
            random.rays[3 * i] = v.x, random.rays[3 * i + 1] = v.y, random.rays[3 * i + 2] = std::fabs(v.z) + 0.5;
        }

        SCOPED_TRACE("seed " + std::to_string(seed));
        const PoseResult fromSwapped = veltrane::estimatePose(n, swapped.points.data(), swapped.pixels.data(), sceneIntrinsics());
        EXPECT_EQ(fromSwapped.status, PoseStatus::inconsistent) << describe(fromSwapped);
        EXPECT_NE(fromSwapped.message.find("px"), std::string::npos);
        const PoseResult fromSwappedRays = veltrane::estimatePose(n, swapped.points.data(), swapped.rays.data());
        EXPECT_EQ(fromSwappedRays.status, PoseStatus::inconsistent) << describe(fromSwappedRays);
        const PoseResult fromReversed = veltrane::estimatePose(n, reversed.points.data(), reversed.rays.data());
        EXPECT_NE(fromReversed.status, PoseStatus::solved) << describe(fromReversed);
        const PoseResult fromRandom = veltrane::estimatePose(n, random.points.data(), random.rays.data());
        EXPECT_EQ(fromRandom.status, PoseStatus::inconsistent) << describe(fromRandom);
        // An inconsistent answer still carries its pose, with every point in front.
        EXPECT_TRUE(allInFront(fromSwapped, swapped));
        EXPECT_TRUE(allInFront(fromSwappedRays, swapped));
    }
}

struct BadCase {
    const char* name;
    PoseStatus status;
    const char* message;  // the beginning of the message
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

PoseResult solveBad(const std::string& name)
{
    const Scene scene = veltrane_scenes::makeScene(3, SceneOptions{8, SceneKind::general, 0.0, 1.0});
    Flat flat = flatten(scene);
    std::size_t n = 8;
    if (name == "twoPoints")
        n = 2;
    if (name == "nullPoints")
        return veltrane::estimatePose(n, nullptr, flat.rays.data());
    if (name == "notFinite")
        flat.points[4] = std::nan("");
    if (name == "zeroRay")
        flat.rays[3] = flat.rays[4] = flat.rays[5] = 0.0;
    if (name == "allEqual")
        for (std::size_t i = 3; i < flat.points.size(); ++i)
            flat.points[i] = flat.points[i % 3];
    if (name == "collinear")
        for (std::size_t i = 0; i < n; ++i)
            flat.points[3 * i] = flat.points[3 * i + 1] = flat.points[3 * i + 2] = double(i);
    if (name == "zeroFocalLength")
        return veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), veltrane::CameraIntrinsics{0, 800, 400, 400});
    if (name == "countMismatch")
        return veltrane::estimatePose(std::vector<veltrane::Vector3>(6), std::vector<veltrane::Vector3>(5));
    return veltrane::estimatePose(n, flat.points.data(), flat.rays.data());
}

TEST_P(BadInput, GivesItsStatusAndMessage)
{
    const PoseResult result = solveBad(GetParam().name);
    EXPECT_EQ(result.status, GetParam().status) << describe(result);
    EXPECT_EQ(result.message.rfind(GetParam().message, 0), 0u) << result.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(BadCase{"twoPoints", PoseStatus::tooFewPoints, "too few points: 2 given"},
                      BadCase{"nullPoints", PoseStatus::badInput, "bad input: a null array"},
                      BadCase{"notFinite", PoseStatus::badInput, "bad input: object point 1 is not finite"},
                      BadCase{"zeroRay", PoseStatus::badInput, "bad input: ray 1 is zero"},
                      BadCase{"allEqual", PoseStatus::degenerateGeometry, "the object points are all equal"},
                      BadCase{"collinear", PoseStatus::degenerateGeometry, "the object points are collinear"},
                      BadCase{"zeroFocalLength", PoseStatus::badInput, "bad input: intrinsics"},
                      BadCase{"countMismatch", PoseStatus::badInput, "bad input: 6 object points but 5 rays"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Calls on many threads at once give the results of calls one after another, bit for bit.
TEST(Concurrency, ThreadsGiveTheSerialResults)
{
    const unsigned n = 12;
    std::vector<Flat> flats;
    for (std::uint64_t seed = 1; seed <= 16; ++seed)
        flats.push_back(flatten(veltrane_scenes::makeScene(seed, SceneOptions{n, SceneKind::planar, 1.0, 1.0})));
    std::vector<PoseResult> serial, parallel(flats.size());
    for (const Flat& flat : flats)
        serial.push_back(veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics()));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (std::size_t k = w; k < flats.size(); k += 4)
                parallel[k] = veltrane::estimatePose(n, flats[k].points.data(), flats[k].pixels.data(), sceneIntrinsics());
        });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t k = 0; k < flats.size(); ++k) {
        EXPECT_EQ(std::memcmp(serial[k].rotation.data(), parallel[k].rotation.data(), sizeof(veltrane::Matrix3)), 0);
        EXPECT_EQ(serial[k].distances, parallel[k].distances);
    }
}

// Without refinement the pose is the robust alignment of the linear stage: no iterations,
// and a fit no better than the refined one.
TEST(Options, WithoutRefinementTheInitialPose)
{
    const Scene scene = veltrane_scenes::makeScene(11, SceneOptions{10, SceneKind::general, 1.0, 1.0});
    const Flat flat = flatten(scene);
    veltrane::PoseOptions options;
    options.refine = false;
    const PoseResult initial = veltrane::estimatePose(10, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), options);
    veltrane::PoseOptions linearFirst;
    linearFirst.linearStart = true;
    const PoseResult refined =
        veltrane::estimatePose(10, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), linearFirst);
    EXPECT_EQ(initial.iterations, 0u);
    EXPECT_GT(refined.iterations, 0u);
    EXPECT_GE(initial.rms, refined.rms);
    ASSERT_EQ(initial.linearDistances.size(), refined.linearDistances.size());
    EXPECT_EQ(std::memcmp(initial.linearDistances.data(), refined.linearDistances.data(),
                          sizeof(double) * initial.linearDistances.size()), 0);
}

// The three-point start and the linear stage's start find the same optimum in every scene
// kind: the same status, and poses apart by far less than their uncertainty (LM stops
// within 1e-12 of the cost's relative decrease, which leaves ~1e-6 of a standard
// deviation; 1e-6 rad and 1e-6 of the distance are a margin over the ~1e-9 seen).
TEST(Options, ThreePointStartFindsTheOptimumOfTheLinearStart)
{
    struct Case {
        SceneKind kind;
        unsigned n;
        double noise;
    };
    const Case cases[] = {{SceneKind::general, 5, 1.0},     {SceneKind::general, 10, 1.0},
                          {SceneKind::general, 50, 1.0},    {SceneKind::general, 20, 3.0},
                          {SceneKind::nearPlanar, 10, 1.0}, {SceneKind::planar, 8, 1.0}};
    veltrane::PoseOptions linearFirst;
    linearFirst.linearStart = true;
    for (const Case& c : cases)
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
            const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{c.n, c.kind, c.noise, 1.0});
            const Flat flat = flatten(scene);
            SCOPED_TRACE(std::string(veltrane_scenes::sceneKindName(c.kind)) + " n " + std::to_string(c.n) + " seed " +
                         std::to_string(seed));
            const PoseResult fast = veltrane::estimatePose(c.n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
            const PoseResult linear =
                veltrane::estimatePose(c.n, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), linearFirst);
            ASSERT_EQ(fast.status, linear.status) << describe(fast) << " / " << describe(linear);
            ASSERT_EQ(fast.status, PoseStatus::solved) << describe(fast);
            double turn = 0.0;  // ‖R₁ − R₂‖_F, the angle between them to first order (× √2)
            for (int k = 0; k < 9; ++k)
                turn += (fast.rotation[k] - linear.rotation[k]) * (fast.rotation[k] - linear.rotation[k]);
            EXPECT_LT(std::sqrt(turn), 1e-6);
            double shift = 0.0, distance = 0.0;
            for (int a = 0; a < 3; ++a) {
                shift += (fast.translation[a] - linear.translation[a]) * (fast.translation[a] - linear.translation[a]);
                distance += linear.translation[a] * linear.translation[a];
            }
            EXPECT_LT(std::sqrt(shift), 1e-6 * std::sqrt(distance));
            EXPECT_NEAR(fast.rms, linear.rms, 1e-9 * linear.rms);
        }
}

}  // namespace
