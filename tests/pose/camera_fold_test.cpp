// Least squares through a distorting camera where the pixels' rays mislead or are missing:
// points beyond the fold of a radial polynomial with k < 0 (their pixels have no ray, or
// one on the far side of the image centre, while their projections are exact), and the
// smallest counts, three and four points, which take the same path as through intrinsics.
#include <veltrane/camera.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pose_scenes.h"

namespace {

using veltrane::Camera;
using veltrane::CameraModel;
using veltrane::PoseStatus;
using veltrane_scenes::SceneRandom;
using V = veltrane_scenes::Vector3;

struct Imaged {
    std::vector<double> points, pixels;
    veltrane_scenes::Rotation rotation;
    V translation;
};

// `ordinary` points within 0.6 of the axis (normalised radius) and `beyond` points at
// radius `low` to `low` + 0.5, 3 to 5 units deep, projected exactly through the camera.
Imaged imaged(SceneRandom& random, const Camera& camera, int ordinary, int beyond, double low)
{
    Imaged s;
    s.rotation = random.rotation();
    s.translation = {random.uniform(-0.2, 0.2), random.uniform(-0.2, 0.2), random.uniform(-0.2, 0.2)};
    for (int i = 0; i < ordinary + beyond; ++i) {
        const double radius = i < ordinary ? random.uniform(0.05, 0.6) : random.uniform(low, low + 0.5);
        const double azimuth = random.uniform(-3.14159, 3.14159), depth = random.uniform(3, 5);
        const std::array<double, 3> x = {radius * std::cos(azimuth) * depth, radius * std::sin(azimuth) * depth, depth};
        std::array<double, 2> pixel;
        EXPECT_TRUE(veltrane::projectPoint(camera, x, pixel));
        const V X = s.rotation.applyTransposed(V{x[0], x[1], x[2]} - s.translation);
        s.points.insert(s.points.end(), {X.x, X.y, X.z});
        s.pixels.insert(s.pixels.end(), {pixel[0], pixel[1]});
    }
    return s;
}

Camera simpleRadial(double k) { return Camera{CameraModel::simpleRadial, {500, 320, 240, k}}; }

struct FoldCase {
    const char* name;
    double k;
    double low;  // the normalised radius of the nearest point beyond the fold
};

class BeyondTheFold : public ::testing::TestWithParam<FoldCase> {};

// Five points beyond the fold (1.83 for k = −0.1) among five ordinary ones, exact pixels:
// least squares solves every scene, at the robust pose's optimum and the truth.
TEST_P(BeyondTheFold, LeastSquaresSolvesWhatTheRobustPoseSolves)
{
    const FoldCase& c = GetParam();
    const Camera camera = simpleRadial(c.k);
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        SceneRandom random(seed);
        const Imaged s = imaged(random, camera, 5, 5, c.low);
        const veltrane::PoseResult fit = veltrane::estimatePose(10, s.points.data(), s.pixels.data(), camera);
        const veltrane::RobustPoseResult robust = veltrane::estimatePoseRobust(10, s.points.data(), s.pixels.data(), camera);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(robust.status, PoseStatus::solved) << pose_test::describe(robust);
        ASSERT_EQ(robust.inlierCount, 10u);
        ASSERT_EQ(fit.status, PoseStatus::solved) << pose_test::describe(fit);
        EXPECT_LT(pose_test::rotationError(fit.rotation, s.rotation), 1e-9);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(fit.rotation[std::size_t(k)], robust.rotation[std::size_t(k)], 1e-9);
        EXPECT_LT(fit.rms, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Pixels, BeyondTheFold,
                         ::testing::Values(FoldCase{"mappedAcrossTheCentre", -0.1, 3.0},
                                           FoldCase{"withoutARay", -0.1, 4.0},
                                           FoldCase{"strongDistortion", -0.2, 3.0}),
                         [](const ::testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// Three and four points through a distorting camera: every pose of three (the truth among
// them), the pose of four, as through intrinsics.
TEST(ThroughACamera, ThreeAndFourPointsArePosed)
{
    const Camera camera = Camera{CameraModel::opencv, {500, 500, 320, 240, -0.2, 0.05, 0.001, -0.001}};
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SceneRandom random(seed);
        const Imaged four = imaged(random, camera, 4, 0, 0.0);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const veltrane::PoseResult fit = veltrane::estimatePose(4, four.points.data(), four.pixels.data(), camera);
        ASSERT_EQ(fit.status, PoseStatus::solved) << pose_test::describe(fit);
        EXPECT_LT(pose_test::rotationError(fit.rotation, four.rotation), 1e-8);
        const veltrane::PoseResult three = veltrane::estimatePose(3, four.points.data(), four.pixels.data(), camera);
        ASSERT_EQ(three.status, PoseStatus::underdetermined) << pose_test::describe(three);
        double closest = pose_test::rotationError(three.rotation, four.rotation);
        for (const veltrane::PoseEstimate& other : three.alternatives)
            closest = std::fmin(closest, pose_test::rotationError(other.rotation, four.rotation));
        EXPECT_LT(closest, 1e-8);
    }
}

}  // namespace
