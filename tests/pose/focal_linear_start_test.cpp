// The linear start with unknown focal length against scenes seen by a known camera (f from
// 300 to 5,000 px): exact pixels give back the camera, noisy ones a start near it, and
// input that fixes no camera matrix gives none.
#include "pose/focal_linear_start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene_generator.h"

namespace {

using veltrane::Vector3;
using namespace veltrane::pose_detail;

struct Scene {
    std::vector<Vector3> points;
    std::vector<double> pixels;
    FocalPose truth;
};

// n points at depths 2 to 10 in the view of a 1,000 px image, the camera random; pixels
// with Gaussian noise of the given size.
Scene randomScene(veltrane_scenes::SceneRandom& random, std::size_t n, double noise, double flatness = 1.0)
{
    Scene scene;
    const double focal = 300.0 * std::exp(random.uniform(0, std::log(5000.0 / 300.0)));
    scene.truth.focal = focal;
    scene.truth.pose.rotation = random.rotation().m;
    scene.truth.pose.translation = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
    for (std::size_t i = 0; i < n; ++i) {
        const double depth = flatness < 1.0 ? 6.0 + flatness * random.uniform(-1, 1) : random.uniform(2, 10);
        const double half = 500.0 / focal;
        const Vector3 x = {depth * random.uniform(-half, half), depth * random.uniform(-half, half), depth};
        scene.pixels.push_back(focal * x[0] / x[2] + noise * random.normal());
        scene.pixels.push_back(focal * x[1] / x[2] + noise * random.normal());
        scene.points.push_back(multiplyTransposed(scene.truth.pose.rotation, x - scene.truth.pose.translation));
    }
    return scene;
}

struct StartCase {
    const char* name;
    std::size_t n;
    double noise;        // px
    double focalBound;   // relative
    double rotationBound;  // rad
};

class LinearFocalStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(LinearFocalStart, RecoversTheCamera)
{
    const StartCase& c = GetParam();
    veltrane_scenes::SceneRandom random(c.n * 7 + 1);
    for (int trial = 0; trial < 200; ++trial) {
        const Scene scene = randomScene(random, c.n, c.noise);
        FocalPose start;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", f = " + std::to_string(scene.truth.focal));
        ASSERT_TRUE(linearFocalStart(c.n, scene.points.data(), scene.pixels.data(), start));
        EXPECT_TRUE(properRotation(start.pose.rotation));
        EXPECT_LT(std::fabs(start.focal - scene.truth.focal) / scene.truth.focal, c.focalBound);
        EXPECT_LT(rotationAngle(start.pose.rotation, scene.truth.pose.rotation), c.rotationBound);
    }
}

// Bounds, about ten times what these scenes reach: six exact points to rounding amplified
// by the normal matrix's condition number, the square of the DLT system's (narrow fields of
// view at f = 5,000 px make it large: 7e-10 seen), fifty to rounding (5e-15 seen); with
// 0.5 px of noise the linear estimate's own spread (fifty: 2e-3 in f and 5e-3 rad seen; a
// thousand: 3e-4 and 1e-3), which the refinement that follows removes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinearFocalStart,
    ::testing::Values(StartCase{"sixExact", 6, 0.0, 1e-8, 1e-8}, StartCase{"fiftyExact", 50, 0.0, 1e-13, 1e-13},
                      StartCase{"fiftyNoisy", 50, 0.5, 2e-2, 5e-2}, StartCase{"thousandNoisy", 1000, 0.5, 3e-3, 1e-2}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Fewer than six points, a non-finite coordinate, or coplanar points fix no camera matrix.
TEST(LinearFocalStartInput, UndeterminedInputGivesNoStart)
{
    veltrane_scenes::SceneRandom random(5);
    Scene scene = randomScene(random, 8, 0.0);
    FocalPose start;
    ASSERT_TRUE(linearFocalStart(8, scene.points.data(), scene.pixels.data(), start));
    EXPECT_FALSE(linearFocalStart(5, scene.points.data(), scene.pixels.data(), start));
    Scene bad = scene;
    bad.pixels[3] = NAN;
    EXPECT_FALSE(linearFocalStart(8, bad.points.data(), bad.pixels.data(), start));
    const Scene planar = randomScene(random, 8, 0.0, 0.0);
    EXPECT_FALSE(linearFocalStart(8, planar.points.data(), planar.pixels.data(), start));
}

}  // namespace
