// The pose through a camera model, on seeded scenes whose pixels the model made: exact
// pixels give the pose to rounding, noisy ones a fit no worse than the truth's in the
// distorted image; a camera without distortion is the pinhole form bit for bit; pixels the
// model cannot take back are refused by name.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::Camera;
using veltrane::CameraModel;
using veltrane::PoseResult;
using veltrane::PoseStatus;
using veltrane_scenes::Scene;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

struct ModelCase {
    const char* name;
    Camera camera;
};

// The scenes' 800 × 800 image at f = 800 with each model's distortion at a strength real
// lenses have (5–20 % at the corners).
std::vector<ModelCase> modelCases()
{
    return {
        {"simple_radial", {CameraModel::simpleRadial, {800, 400, 400, -0.2}}},
        {"radial", {CameraModel::radial, {800, 400, 400, 0.15, -0.05}}},
        {"opencv", {CameraModel::opencv, {800, 805, 398, 403, -0.25, 0.1, 0.002, -0.003}}},
        {"full_opencv", {CameraModel::fullOpencv, {800, 800, 400, 400, -0.3, 0.1, 0.001, 0.001, -0.02, 0.05, 0.01, 0.0}}},
        {"thin_prism",
         {CameraModel::opencvThinPrism,
          {800, 800, 400, 400, 0.1, -0.03, 0.001, 0.002, 0.0, 0.0, 0.0, 0.0, 0.004, -0.002, 0.003, 0.001}}},
        {"fisheye", {CameraModel::opencvFisheye, {800, 800, 400, 400, 0.08, -0.02, 0.005, -0.001}}},
    };
}

// The scene's camera points through the model, with seeded Gaussian noise of sigma px.
std::vector<double> modelPixels(const Scene& scene, const Camera& camera, double sigma, std::uint64_t seed)
{
    veltrane_scenes::SceneRandom random(seed);
    std::vector<double> pixels;
    for (const auto& X : scene.objectPoints) {
        const veltrane_scenes::Vector3 x = scene.rotation.apply(X) + scene.translation;
        std::array<double, 2> pixel;
        EXPECT_TRUE(veltrane::projectPoint(camera, {x.x, x.y, x.z}, pixel));
        pixels.push_back(pixel[0] + sigma * random.normal());
        pixels.push_back(pixel[1] + sigma * random.normal());
    }
    return pixels;
}

double imageCost(const Camera& camera, const Flat& flat, const std::vector<double>& pixels, const veltrane::Matrix3& R,
                 const veltrane::Vector3& t)
{
    double cost = 0.0;
    for (std::size_t i = 0; i < pixels.size() / 2; ++i) {
        std::array<double, 3> x;
        for (std::size_t a = 0; a < 3; ++a)
            x[a] = R[3 * a] * flat.points[3 * i] + R[3 * a + 1] * flat.points[3 * i + 1] +
                   R[3 * a + 2] * flat.points[3 * i + 2] + t[a];
        std::array<double, 2> pixel;
        if (!veltrane::projectPoint(camera, x, pixel))
            return HUGE_VAL;
        cost += std::pow(pixel[0] - pixels[2 * i], 2) + std::pow(pixel[1] - pixels[2 * i + 1], 2);
    }
    return cost;
}

class CameraPose : public testing::TestWithParam<ModelCase> {};

// Exact distorted pixels: the unprojected rays are the true ones to the Newton tolerance,
// so the pose comes back to rounding; 1e-9 is a wide margin over what is seen (1e-13).
TEST_P(CameraPose, ExactPixelsGiveThePoseToRounding)
{
    const Camera& camera = GetParam().camera;
    for (SceneKind kind : {SceneKind::general, SceneKind::planar})
        for (std::uint64_t seed = 1; seed <= 15; ++seed) {
            const unsigned n = 5 + unsigned(seed % 5) * 10;
            const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, kind, 0.0, 1.0});
            const Flat flat = flatten(scene);
            const std::vector<double> pixels = modelPixels(scene, camera, 0.0, seed);
            const PoseResult result = veltrane::estimatePose(n, flat.points.data(), pixels.data(), camera);
            SCOPED_TRACE(std::string(veltrane_scenes::sceneKindName(kind)) + " seed " + std::to_string(seed));
            ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
            EXPECT_TRUE(result.pixelUnits);
            EXPECT_LT(rotationError(result.rotation, scene.rotation), 1e-9);
            EXPECT_LT(translationError(result.translation, scene.translation), 1e-9);
            EXPECT_LT(result.rms, 1e-6);
            EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
        }
}

// With 1 px of noise the estimate fits the distorted pixels no worse than the truth.
TEST_P(CameraPose, NoisyPixelsFitNoWorseThanTheTruth)
{
    const Camera& camera = GetParam().camera;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        const unsigned n = 6 + unsigned(seed % 4) * 8;
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, SceneKind::general, 0.0, 1.0});
        const Flat flat = flatten(scene);
        const std::vector<double> pixels = modelPixels(scene, camera, 1.0, seed);
        const PoseResult result = veltrane::estimatePose(n, flat.points.data(), pixels.data(), camera);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
        const double cost = imageCost(camera, flat, pixels, result.rotation, result.translation);
        const double truthCost = imageCost(camera, flat, pixels, scene.rotation.m,
                                           {scene.translation.x, scene.translation.y, scene.translation.z});
        EXPECT_LE(cost, truthCost * (1 + 1e-12));
        EXPECT_NEAR(result.rms, std::sqrt(cost / n), 1e-9 * (1 + result.rms));
    }
}

INSTANTIATE_TEST_SUITE_P(, CameraPose, testing::ValuesIn(modelCases()),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// A fisheye sees points behind the image plane: a scene whose points lie up to 95° from the
// axis (a 190° field of view) is solved as exactly as a narrow one.
TEST(CameraPoseFisheye, PointsBeyondNinetyDegrees)
{
    const Camera camera{CameraModel::opencvFisheye, {300, 300, 640, 640, 0.02, -0.004, 0.0006, -0.00005}};
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const veltrane_scenes::Rotation rotation = veltrane_scenes::SceneRandom(11).rotation();
    const veltrane_scenes::Vector3 translation{0.2, -0.1, 0.3};
    std::vector<double> points, pixels;
    for (int i = 0; i < 12; ++i) {
        const double theta = 95.0 * 3.14159265358979323846 / 180.0 * std::sqrt(uniform(engine));
        const double azimuth = 6.283185307179586 * uniform(engine), depth = 2.0 + 6.0 * uniform(engine);
        const veltrane_scenes::Vector3 x{depth * std::sin(theta) * std::cos(azimuth),
                                         depth * std::sin(theta) * std::sin(azimuth), depth * std::cos(theta)};
        const veltrane_scenes::Vector3 X = rotation.applyTransposed(x - translation);
        points.insert(points.end(), {X.x, X.y, X.z});
        std::array<double, 2> pixel;
        ASSERT_TRUE(veltrane::projectPoint(camera, {x.x, x.y, x.z}, pixel));
        pixels.insert(pixels.end(), {pixel[0], pixel[1]});
    }
    const PoseResult result = veltrane::estimatePose(12, points.data(), pixels.data(), camera);
    ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
    EXPECT_LT(rotationError(result.rotation, rotation), 1e-9);
    EXPECT_LT(translationError(result.translation, translation), 1e-9);
}

// PINHOLE and SIMPLE_PINHOLE, and a distortion model with every coefficient 0, are the
// CameraIntrinsics form: the same bits.
TEST(CameraPoseWithoutDistortion, IsThePinholeFormBitForBit)
{
    const Scene scene = veltrane_scenes::makeScene(3, SceneOptions{12, SceneKind::general, 0.7, 1.0});
    const Flat flat = flatten(scene);
    const PoseResult pinhole =
        veltrane::estimatePose(12, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
    for (const Camera& camera : {Camera{CameraModel::pinhole, {800, 800, 400, 400}},
                                 Camera{CameraModel::simplePinhole, {800, 400, 400}},
                                 Camera{CameraModel::opencv, {800, 800, 400, 400, 0, 0, 0, 0}}}) {
        const PoseResult result = veltrane::estimatePose(12, flat.points.data(), flat.pixels.data(), camera);
        ASSERT_EQ(result.status, PoseStatus::solved);
        EXPECT_EQ(std::memcmp(result.rotation.data(), pinhole.rotation.data(), sizeof result.rotation), 0);
        EXPECT_EQ(std::memcmp(result.translation.data(), pinhole.translation.data(), sizeof result.translation), 0);
        EXPECT_EQ(result.residuals, pinhole.residuals);
    }
}

TEST(CameraPoseBadInput, NamesThePixelAndTheCamera)
{
    const Scene scene = veltrane_scenes::makeScene(5, SceneOptions{8, SceneKind::general, 0.0, 1.0});
    const Flat flat = flatten(scene);
    // r(1 − 0.5r²) peaks at 0.544 of the focal length: a pixel 0.6·f from the centre has no ray.
    const Camera barrel{CameraModel::simpleRadial, {800, 400, 400, -0.5}};
    std::vector<double> pixels = modelPixels(scene, barrel, 0.0, 1);
    pixels[2 * 3] = 400 + 0.6 * 800;
    PoseResult result = veltrane::estimatePose(8, flat.points.data(), pixels.data(), barrel);
    EXPECT_EQ(result.status, PoseStatus::badInput);
    EXPECT_EQ(result.message.rfind("bad input: pixel 3 (880, ", 0), 0u) << result.message;
    EXPECT_NE(result.message.find("folds back"), std::string::npos) << result.message;

    result = veltrane::estimatePose(8, flat.points.data(), pixels.data(), Camera{CameraModel::opencv, {800, 800, 400}});
    EXPECT_EQ(result.status, PoseStatus::badInput);
    EXPECT_EQ(result.message, "bad input: camera: OPENCV takes 8 parameters, 3 given");
}

}  // namespace
