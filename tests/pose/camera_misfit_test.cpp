// The camera-misfit warning: a wrong camera (distortion left out, a principal point or a
// focal length off) leaves residuals with a pattern, which is named; noise does not, so
// correct cameras over many seeded noisy scenes warn at most as often as the test's
// significance allows.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "pose/camera_misfit.h"
#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::Camera;
using veltrane::CameraIntrinsics;
using veltrane::CameraModel;
using veltrane::PoseResult;
using veltrane::PoseStatus;
using veltrane_scenes::Scene;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

const char* const radialWarning =
    "the residuals grow towards the image corners: is the image undistorted, or the distortion given?";
const char* const intrinsicsWarning = "the residuals are explained by a principal point near (";
const char* const fisheyeWarning =
    "the residuals grow towards the image corners: is the distortion model right (four coefficients of a fisheye, "
    "OPENCV_FISHEYE, read as OPENCV's k1, k2, p1, p2?), or the image already undistorted?";

// The pixels of the scene's camera points through the camera, with seeded noise. A wrong
// pinhole is given as a PINHOLE Camera, which is the CameraIntrinsics form.
std::vector<double> pixelsThrough(const Scene& scene, const Camera& camera, double sigma, std::uint64_t seed)
{
    veltrane_scenes::SceneRandom random(seed * 7919 + 1);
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

struct MisfitCase {
    const char* name;
    Camera truth;  // what made the pixels
    Camera given;  // what the fit is told
    const char* expected;       // the start of the warning
};

std::vector<MisfitCase> misfitCases()
{
    return {
        {"distortion_left_out", {CameraModel::opencv, {800, 800, 400, 400, -0.25, 0.08, 0.0, 0.0}},
         {CameraModel::pinhole, {800, 800, 400, 400}}, radialWarning},
        {"pincushion_left_out", {CameraModel::radial, {800, 400, 400, 0.2, 0.0}},
         {CameraModel::pinhole, {800, 800, 400, 400}}, radialWarning},
        {"distortion_too_weak", {CameraModel::simpleRadial, {800, 400, 400, -0.3}},
         {CameraModel::simpleRadial, {800, 400, 400, -0.1}}, radialWarning},
        {"principal_point_at_the_origin", {CameraModel::pinhole, {800, 800, 400, 400}},
         {CameraModel::pinhole, {800, 800, 0, 0}}, intrinsicsWarning},
        {"principal_point_off", {CameraModel::pinhole, {800, 800, 400, 400}}, {CameraModel::pinhole, {800, 800, 360, 430}},
         intrinsicsWarning},
        {"principal_point_off_with_distortion", {CameraModel::simpleRadial, {800, 400, 400, -0.2}},
         {CameraModel::simpleRadial, {800, 360, 430, -0.2}}, intrinsicsWarning},
        {"focal_length_off", {CameraModel::pinhole, {800, 800, 400, 400}}, {CameraModel::pinhole, {1000, 1000, 400, 400}},
         intrinsicsWarning},
        // cv2.fisheye.calibrate's four coefficients in a file without distortion_model.
        {"fisheye_read_as_opencv", {CameraModel::opencvFisheye, {800, 800, 400, 400, -0.02, 0.01, -0.004, 0.001}},
         {CameraModel::opencv, {800, 800, 400, 400, -0.02, 0.01, -0.004, 0.001}}, fisheyeWarning},
    };
}

class CameraMisfit : public testing::TestWithParam<MisfitCase> {};

// 0.5 px of noise over 12–40 points of a general or a flat scene: the pattern stands far
// above the noise. (A flat object's pose and camera trade with each other, which is why the
// pose of a plane seen with a wrong principal point is some 25° off while it fits to a few
// pixels.)
TEST_P(CameraMisfit, WrongCamerasAreNamed)
{
    const MisfitCase& c = GetParam();
    int warned = 0, scenes = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed, ++scenes) {
        const unsigned n = 12 + unsigned(seed % 8) * 4;
        const SceneKind kind = seed % 2 ? SceneKind::general : SceneKind::planar;
        const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, kind, 0.0, 1.0});
        const Flat flat = flatten(scene);
        const std::vector<double> pixels = pixelsThrough(scene, c.truth, 0.5, seed);
        const PoseResult result = veltrane::estimatePose(n, flat.points.data(), pixels.data(), c.given);
        if (result.distances.empty()) {
            --scenes;
            continue;
        }
        ASSERT_LE(result.warnings.size(), 1u);
        if (!result.warnings.empty()) {
            EXPECT_EQ(result.warnings[0].rfind(c.expected, 0), 0u) << result.warnings[0];
            ++warned;
        } else {
            ADD_FAILURE() << veltrane_scenes::sceneKindName(kind) << " seed " << seed << ": no warning at RMS "
                          << result.rms << " px";
        }
    }
    EXPECT_EQ(warned, scenes);
}

INSTANTIATE_TEST_SUITE_P(, CameraMisfit, testing::ValuesIn(misfitCases()),
                         [](const testing::TestParamInfo<MisfitCase>& info) { return std::string(info.param.name); });

// The principal point the warning names is the true one, to within a few pixels.
TEST(CameraMisfitLocation, NamesThePrincipalPointNearTheTruth)
{
    const Scene scene = veltrane_scenes::makeScene(4, SceneOptions{30, SceneKind::general, 0.0, 1.0});
    const Flat flat = flatten(scene);
    const PoseResult result = veltrane::estimatePose(30, flat.points.data(), flat.pixels.data(),
                                                     CameraIntrinsics{800, 800, 370, 420});
    ASSERT_EQ(result.warnings.size(), 1u);
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(result.warnings[0].c_str(), "the residuals are explained by a principal point near (%lf, %lf)",
                          &x, &y),
              2)
        << result.warnings[0];
    EXPECT_NEAR(x, 400, 2);
    EXPECT_NEAR(y, 400, 2);
}

// Correct cameras, 300 scenes per noise level from 0.1 to 2 px, every scene kind and
// n = 5 … 50: at most 1 % warn (the two tests at 1e-3 each expect 0.2 %), through the
// pinhole form and through a distortion model alike. Exact data never warns.
TEST(CameraMisfitFalseAlarms, CorrectCamerasRarelyWarn)
{
    const Camera distorted{CameraModel::fullOpencv, {800, 800, 400, 400, -0.2, 0.05, 0.001, -0.001, 0.0, 0.0, 0.0, 0.0}};
    for (double sigma : {0.0, 0.1, 0.5, 1.0, 2.0}) {
        int pinholeWarnings = 0, modelWarnings = 0, scenes = 0;
        for (std::uint64_t seed = 1; seed <= 300; ++seed) {
            const SceneKind kind = seed % 3 == 0 ? SceneKind::planar : seed % 3 == 1 ? SceneKind::general : SceneKind::nearPlanar;
            const unsigned n = 5 + unsigned(seed % 10) * 5;
            const Scene scene = veltrane_scenes::makeScene(seed, SceneOptions{n, kind, sigma, 1.0});
            const Flat flat = flatten(scene);
            const PoseResult pinhole = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
            const std::vector<double> pixels = pixelsThrough(scene, distorted, sigma, seed);
            const PoseResult model = veltrane::estimatePose(n, flat.points.data(), pixels.data(), distorted);
            ++scenes;
            pinholeWarnings += !pinhole.warnings.empty();
            modelWarnings += !model.warnings.empty();
        }
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        EXPECT_LE(pinholeWarnings, sigma == 0.0 ? 0 : scenes / 100);
        EXPECT_LE(modelWarnings, sigma == 0.0 ? 0 : scenes / 100);
        std::printf("sigma %.1f: %d and %d of %d warn\n", sigma, pinholeWarnings, modelWarnings, scenes);
    }
}

}  // namespace

namespace {

// The F tail against closed forms: F(1, 1) is the square of a Cauchy variable, so
// P(F ≥ f) = 1 − (2/π)·atan(√f); for d1 = 2, P(F ≥ f) = (1 + 2f/d2)^(−d2/2). The prefactor
// is exp of a difference of log Γ values near 10⁴ for d2 = 2000, whose rounding leaves some
// 1e-12 relative; 1e-10 is the margin (a test at significance 1e-3 needs far less).
TEST(CameraMisfitFTest, TailMatchesClosedForms)
{
    const double pi = 3.14159265358979323846;
    for (double f : {0.01, 0.5, 1.0, 3.0, 40.0, 1e4}) {
        const double cauchy = 1.0 - 2.0 / pi * std::atan(std::sqrt(f));
        EXPECT_NEAR(veltrane::pose_detail::fTestTail(f, 1, 1), cauchy, 1e-10 * cauchy) << f;
        for (double d2 : {3.0, 10.0, 97.0, 2000.0}) {
            const double tail = std::pow(1.0 + 2.0 * f / d2, -d2 / 2.0);
            EXPECT_NEAR(veltrane::pose_detail::fTestTail(f, 2, d2), tail, 1e-10 * tail + 1e-300) << f << ", " << d2;
        }
    }
    EXPECT_EQ(veltrane::pose_detail::fTestTail(0.0, 3, 10), 1.0);
}

}  // namespace
