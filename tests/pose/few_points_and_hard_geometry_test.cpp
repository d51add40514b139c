// Poses where the linear stage cannot help or misleads: four points (general and on a
// plane), three points (every pose that fits them), and objects of small angular extent,
// far away or a fraction of a degree across, where a local optimum far from the truth
// can fit nearly as well. The property checked there is the global one: the returned
// pose fits at least as well as the true pose does.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <cmath>

#include "pose/planar_start.h"
#include "pose/principal_frame.h"
#include "pose/rigid_pose.h"
#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseResult;
using veltrane::PoseStatus;
using veltrane_scenes::Scene;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

struct FewCase {
    const char* name;
    SceneKind kind;
    bool pixels;
};

class FourPoints : public ::testing::TestWithParam<FewCase> {};

// Exact data of four points fix the pose (on a plane through the homography, off it by
// the fourth point choosing among three-point poses): back to rounding (1e-9 leaves a
// wide margin over the 1e-13 seen).
TEST_P(FourPoints, ExactDataGiveTheTruth)
{
    const FewCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{4, c.kind, 0.0, 1.0});
        const Flat flat = flatten(scene);
        const PoseResult result = c.pixels ? veltrane::estimatePose(4, flat.points.data(), flat.pixels.data(), sceneIntrinsics())
                                           : veltrane::estimatePose(4, flat.points.data(), flat.rays.data());
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        EXPECT_LT(rotationError(result.rotation, scene.rotation), 1e-9);
        EXPECT_LT(translationError(result.translation, scene.translation), 1e-9);
        EXPECT_TRUE(std::isfinite(result.covariance[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FourPoints,
                         ::testing::Values(FewCase{"general", SceneKind::general, true},
                                           FewCase{"generalRays", SceneKind::general, false},
                                           FewCase{"planar", SceneKind::planar, true}),
                         [](const ::testing::TestParamInfo<FewCase>& info) { return std::string(info.param.name); });

// The plane's two poses from the homography's Jacobian: on exact data one of them is the
// truth (4 and 12 points), and both are rotations.
TEST(PlanePoses, OneOfTheTwoIsTheTruthOnExactData)
{
    for (unsigned n : {4u, 12u})
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, SceneKind::planar, 0.0, 1.0});
            std::vector<veltrane::Vector3> points, rays;
            for (std::size_t i = 0; i < n; ++i) {
                points.push_back({scene.objectPoints[i].x, scene.objectPoints[i].y, scene.objectPoints[i].z});
                rays.push_back({scene.rays[i].x, scene.rays[i].y, scene.rays[i].z});
            }
            const veltrane::pose_detail::PrincipalFrame frame =
                veltrane::pose_detail::principalFrame(n, points.data());
            veltrane::pose_detail::Pose poses[2];
            SCOPED_TRACE("n " + std::to_string(n) + ", seed " + std::to_string(seed));
            ASSERT_EQ(veltrane::pose_detail::infinitesimalPlanePoses(n, points.data(), rays.data(), frame, poses), 2);
            double nearest = HUGE_VAL;
            for (const veltrane::pose_detail::Pose& pose : poses) {
                const veltrane::Matrix3& R = pose.rotation;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        double product = 0.0;
                        for (int k = 0; k < 3; ++k)
                            product += R[3 * k + a] * R[3 * k + b];
                        EXPECT_NEAR(product, a == b ? 1.0 : 0.0, 1e-12);
                    }
                EXPECT_GT(veltrane::pose_detail::dot(veltrane::pose_detail::cross({R[0], R[3], R[6]}, {R[1], R[4], R[7]}),
                                                     {R[2], R[5], R[8]}),
                          0.0);
                nearest = std::fmin(nearest, std::fmax(rotationError(R, scene.rotation),
                                                       translationError(pose.translation, scene.translation)));
            }
            EXPECT_LT(nearest, 1e-9);
        }
}

// Four points on a plane take the plane's two poses without the full search: the same
// status, pose and alternative as the search from the linear stage (which tries every
// start), on noisy squares at 1 and 3 px.
TEST(FourPointsOnAPlane, BothPosesAreWhatTheFullSearchFinds)
{
    for (double noise : {1.0, 3.0})
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{4, SceneKind::planar, noise, 1.0});
            const Flat flat = flatten(scene);
            veltrane::PoseOptions everyStart;
            everyStart.linearStart = true;
            const PoseResult fast = veltrane::estimatePose(4, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
            const PoseResult full =
                veltrane::estimatePose(4, flat.points.data(), flat.pixels.data(), sceneIntrinsics(), everyStart);
            SCOPED_TRACE("noise " + std::to_string(noise) + ", seed " + std::to_string(seed));
            ASSERT_EQ(fast.status, full.status) << describe(fast);
            ASSERT_EQ(fast.alternative.has_value(), full.alternative.has_value());
            const auto close = [](const veltrane::PoseEstimate& a, const veltrane::PoseEstimate& b) {
                using veltrane::pose_detail::operator-;
                return veltrane::pose_detail::rotationAngle(a.rotation, b.rotation) < 1e-6 &&
                       veltrane::pose_detail::norm(a.translation - b.translation) <
                           1e-6 * veltrane::pose_detail::norm(b.translation);
            };
            EXPECT_TRUE(close(fast, full));
            if (fast.alternative && full.alternative) {
                EXPECT_TRUE(close(*fast.alternative, *full.alternative));
            }
        }
}

// Three points: "underdetermined", the true pose among the best and its alternatives, each
// of which fits the three exactly; no covariance, as there is no noise to estimate.
TEST(ThreePoints, EveryPoseThatFitsBestFirst)
{
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{3, SceneKind::general, 0.0, 1.0});
        const Flat flat = flatten(scene);
        const PoseResult result = veltrane::estimatePose(3, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(result.status, PoseStatus::underdetermined) << describe(result);
        EXPECT_NE(result.message.find("three points do not determine the pose"), std::string::npos);
        EXPECT_LE(result.alternatives.size(), 3u);
        double nearest = rotationError(result.rotation, scene.rotation) + translationError(result.translation, scene.translation);
        double previous = result.rms;
        EXPECT_LT(result.rms, 1e-8);
        EXPECT_TRUE(std::isnan(result.covariance[0]));
        for (const veltrane::PoseEstimate& other : result.alternatives) {
            EXPECT_LT(other.rms, 1e-8);
            EXPECT_GE(other.rms, previous);
            previous = other.rms;
            nearest = std::fmin(nearest, rotationError(other.rotation, scene.rotation) +
                                             translationError(other.translation, scene.translation));
        }
        EXPECT_LT(nearest, 1e-9);
    }
}

// An object of side `size` at `depth` along a direction within 15° of the optical axis,
// in any orientation, seen with Gaussian pixel noise.
struct SmallObject {
    Flat flat;
    veltrane::Matrix3 rotation;
    veltrane::Vector3 translation;
};

SmallObject smallObject(std::uint64_t seed, unsigned n, double size, double depth, double noise)
{
    veltrane_scenes::SceneRandom random(seed);
    SmallObject object;
    object.rotation = random.rotation().m;
    const double a = random.uniform(-0.26, 0.26), b = random.uniform(-0.26, 0.26);
    object.translation = {depth * a, depth * b, depth};
    for (unsigned i = 0; i < n; ++i) {
        const veltrane::Vector3 X = {size * random.uniform(-0.5, 0.5), size * random.uniform(-0.5, 0.5),
                                     size * random.uniform(-0.5, 0.5)};
        const veltrane::Vector3 x = veltrane::pose_detail::cameraPoint({object.rotation, object.translation}, X);
        const double u = 800 * x[0] / x[2] + 400 + noise * random.normal();
        const double v = 800 * x[1] / x[2] + 400 + noise * random.normal();
        object.flat.points.insert(object.flat.points.end(), X.begin(), X.end());
        object.flat.pixels.insert(object.flat.pixels.end(), {u, v});
        object.flat.rays.insert(object.flat.rays.end(), {(u - 400) / 800, (v - 400) / 800, 1.0});
    }
    return object;
}

double rmsAt(const Flat& flat, const veltrane::Matrix3& R, const veltrane::Vector3& t)
{
    const std::size_t n = flat.points.size() / 3;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const veltrane::Vector3 X = {flat.points[3 * i], flat.points[3 * i + 1], flat.points[3 * i + 2]};
        const veltrane::Vector3 x = veltrane::pose_detail::cameraPoint({R, t}, X);
        const double du = 800 * x[0] / x[2] + 400 - flat.pixels[2 * i], dv = 800 * x[1] / x[2] + 400 - flat.pixels[2 * i + 1];
        sum += du * du + dv * dv;
    }
    return std::sqrt(sum / double(n));
}

struct HardCase {
    const char* name;
    unsigned n;
    double size;       // m
    double nearest;    // m
    double farthest;   // m
    double noise;      // px
};

class HardGeometry : public ::testing::TestWithParam<HardCase> {};

// Solved, and no worse a fit than the truth's (to rounding: 1e-9 relative, 1e-9 px
// absolute for exact data), so no local optimum far from the truth is taken for the pose.
TEST_P(HardGeometry, FitsAtLeastAsWellAsTheTruth)
{
    const HardCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        const double depth = c.nearest + (c.farthest - c.nearest) * double(seed % 10) / 9.0;
        const SmallObject object = smallObject(seed * 101 + c.n, c.n, c.size, depth, c.noise);
        const PoseResult result = veltrane::estimatePose(c.n, object.flat.points.data(), object.flat.pixels.data(),
                                                         sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed) + " depth " + std::to_string(depth));
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        const double truth = rmsAt(object.flat, object.rotation, object.translation);
        EXPECT_LE(result.rms, truth * (1 + 1e-9) + 1e-9)
            << "rotation " << rotationError(result.rotation, veltrane_scenes::Rotation{object.rotation}) << " rad off";
    }
}

// The sizes: 1 m at 20–57 m fills 1–3° of a 53° view; 1°, 0.5° and 0.3° across at 10 m.
INSTANTIATE_TEST_SUITE_P(
    Scenes, HardGeometry,
    ::testing::Values(HardCase{"metreAt20To57Noisy", 20, 1.0, 20.0, 57.0, 0.5},
                      HardCase{"oneDegreeExact", 10, 0.1745, 10.0, 10.0, 0.0},
                      HardCase{"halfDegreeExact", 10, 0.0873, 10.0, 10.0, 0.0},
                      HardCase{"thirdOfADegreeExact", 10, 0.0524, 10.0, 10.0, 0.0}),
    [](const ::testing::TestParamInfo<HardCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A point 1 mm in front of the camera centre among nine at 4–6 m (0.5 px noise): its pixel
// moves by hundreds for a millimetre, and the fixed starts can all miss the truth's basin;
// the pose is still found in every scene (300 seeds; 5 were refused before the wider
// three-point search).
TEST(HardGeometry, PointNearTheCameraCentre)
{
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        SmallObject object = smallObject(seed, 10, 2.0, 5.0, 0.0);
        veltrane_scenes::SceneRandom random(seed + 5000);
        const veltrane::Vector3 direction = {random.uniform(-0.3, 0.3), random.uniform(-0.3, 0.3), 1.0};
        using namespace veltrane::pose_detail;
        const veltrane::Vector3 near = (0.001 / norm(direction)) * direction;
        const veltrane::Vector3 X = multiplyTransposed(object.rotation, near - object.translation);
        std::copy(X.begin(), X.end(), object.flat.points.begin());
        for (std::size_t i = 0; i < 10; ++i) {
            const veltrane::Vector3 P = {object.flat.points[3 * i], object.flat.points[3 * i + 1], object.flat.points[3 * i + 2]};
            const veltrane::Vector3 x = cameraPoint({object.rotation, object.translation}, P);
            object.flat.pixels[2 * i] = 800 * x[0] / x[2] + 400 + 0.5 * random.normal();
            object.flat.pixels[2 * i + 1] = 800 * x[1] / x[2] + 400 + 0.5 * random.normal();
        }
        const PoseResult result = veltrane::estimatePose(10, object.flat.points.data(), object.flat.pixels.data(),
                                                         sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(result.status, PoseStatus::solved) << describe(result);
    }
}

}  // namespace
