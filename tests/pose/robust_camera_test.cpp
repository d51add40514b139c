// The robust pose through a distorting camera model, on seeded scenes whose raw pixels
// the model made, with a known set of wrong ones: the mask is the truth where outliers are
// far, and the final fit is the least-squares pose through the model on the true inliers,
// with its residuals, rms and covariance in raw pixels.
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "pose/small_algebra.h"
#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::Camera;
using veltrane::CameraModel;
using veltrane::PoseResult;
using veltrane::PoseStatus;
using veltrane::RobustPoseOptions;
using veltrane::RobustPoseResult;
using veltrane_scenes::Scene;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

// The raw-pixel residual of point i at a pose, through the model; +inf without a pixel.
double rawResidual(const Camera& camera, const Flat& flat, const std::vector<double>& pixels, std::size_t i,
                   const veltrane::Matrix3& R, const veltrane::Vector3& t)
{
    std::array<double, 3> x;
    for (std::size_t a = 0; a < 3; ++a)
        x[a] = R[3 * a] * flat.points[3 * i] + R[3 * a + 1] * flat.points[3 * i + 1] + R[3 * a + 2] * flat.points[3 * i + 2] +
               t[a];
    std::array<double, 2> pixel;
    if (!veltrane::projectPoint(camera, x, pixel))
        return HUGE_VAL;
    return std::hypot(pixel[0] - pixels[2 * i], pixel[1] - pixels[2 * i + 1]);
}

// A scene's raw pixels through the model with 1 px of noise, those of `outlier` replaced
// by uniform pixels over the 800 × 800 image.
struct DistortedOutlierScene {
    Scene scene;
    Flat flat;
    std::vector<double> pixels;
    std::vector<bool> outlier;
};

DistortedOutlierScene makeScene(std::uint64_t seed, unsigned n, SceneKind kind, double share, const Camera& camera)
{
    DistortedOutlierScene s;
    s.scene = veltrane_scenes::makeScene(seed, SceneOptions{n, kind, 0.0, 1.0});
    s.flat = flatten(s.scene);
    veltrane_scenes::SceneRandom random(seed * 7919 + 3);
    for (const auto& X : s.scene.objectPoints) {
        const veltrane_scenes::Vector3 x = s.scene.rotation.apply(X) + s.scene.translation;
        std::array<double, 2> pixel;
        EXPECT_TRUE(veltrane::projectPoint(camera, {x.x, x.y, x.z}, pixel));
        s.pixels.push_back(pixel[0] + random.normal());
        s.pixels.push_back(pixel[1] + random.normal());
    }
    s.outlier.assign(n, false);
    for (unsigned k = 0; k < unsigned(std::lround(share * n));) {
        const std::size_t i = std::size_t(random.uniform() * n);
        if (s.outlier[i])
            continue;
        s.outlier[i] = true;
        ++k;
        s.pixels[2 * i] = random.uniform(0, 800);
        s.pixels[2 * i + 1] = random.uniform(0, 800);
    }
    return s;
}

struct RobustCameraCase {
    const char* name;
    Camera camera;
    SceneKind kind;
    unsigned n;
    double share;
};

class RobustCamera : public testing::TestWithParam<RobustCameraCase> {};

// Far outliers out and clear inliers in; then, since the inlier set is the true one up to
// points near the threshold, the pose, rms and covariance are those of estimatePose
// through the same model on the robust pose's own inliers (to the refinement's
// tolerance: both end at the same optimum from different starts), and every residual is
// the raw-pixel reprojection error computed here.
TEST_P(RobustCamera, FindsTheOutliersAndFitsThroughTheModel)
{
    const RobustCameraCase& c = GetParam();
    const double threshold = RobustPoseOptions().thresholdPixels;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const DistortedOutlierScene s = makeScene(seed, c.n, c.kind, c.share, c.camera);
        const veltrane::Vector3 truthT = {s.scene.translation.x, s.scene.translation.y, s.scene.translation.z};
        const RobustPoseResult result =
            veltrane::estimatePoseRobust(c.n, s.flat.points.data(), s.pixels.data(), c.camera);
        ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
        ASSERT_TRUE(result.pixelUnits);
        std::vector<double> points, pixels;
        double sum = 0.0;
        for (std::size_t i = 0; i < c.n; ++i) {
            const double truth = rawResidual(c.camera, s.flat, s.pixels, i, s.scene.rotation.m, truthT);
            if (s.outlier[i] && truth > 2 * threshold) {
                EXPECT_FALSE(result.inliers[i]) << "outlier " << i;
            }
            if (!s.outlier[i] && truth <= 0.5 * threshold) {
                EXPECT_TRUE(result.inliers[i]) << "inlier " << i;
            }
            const double residual = rawResidual(c.camera, s.flat, s.pixels, i, result.rotation, result.translation);
            EXPECT_NEAR(result.residuals[i], residual, 1e-9 * (1 + residual));
            if (result.inliers[i]) {
                sum += residual * residual;
                points.insert(points.end(), s.flat.points.begin() + 3 * std::ptrdiff_t(i),
                              s.flat.points.begin() + 3 * std::ptrdiff_t(i) + 3);
                pixels.insert(pixels.end(), {s.pixels[2 * i], s.pixels[2 * i + 1]});
            }
        }
        EXPECT_NEAR(result.rms, std::sqrt(sum / double(result.inlierCount)), 1e-9);
        veltrane::PoseOptions plain;
        plain.checkCamera = false;
        const PoseResult leastSquares =
            veltrane::estimatePose(result.inlierCount, points.data(), pixels.data(), c.camera, plain);
        ASSERT_EQ(leastSquares.status, PoseStatus::solved) << describe(leastSquares);
        const auto& C = leastSquares.covariance;
        const double rotationSigma = std::sqrt(C[0] + C[7] + C[14]);
        using namespace veltrane::pose_detail;
        EXPECT_LE(rotationAngle(result.rotation, leastSquares.rotation), 1e-3 * rotationSigma);
        EXPECT_NEAR(result.rms, leastSquares.rms, 1e-6 * leastSquares.rms);
        for (std::size_t k = 0; k < 36; ++k)
            EXPECT_NEAR(result.covariance[k], C[k], 1e-4 * std::sqrt(C[7 * (k / 6)] * C[7 * (k % 6)])) << "entry " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , RobustCamera,
    testing::Values(
        RobustCameraCase{"opencv30", {CameraModel::opencv, {800, 805, 398, 403, -0.25, 0.1, 0.002, -0.003}},
                         SceneKind::general, 40, 0.3},
        RobustCameraCase{"fullOpencvPlanar50",
                         {CameraModel::fullOpencv, {800, 800, 400, 400, -0.3, 0.1, 0.001, 0.001, -0.02, 0.05, 0.01, 0.0}},
                         SceneKind::planar, 60, 0.5},
        RobustCameraCase{"fisheye70", {CameraModel::opencvFisheye, {800, 800, 400, 400, 0.08, -0.02, 0.005, -0.001}},
                         SceneKind::general, 100, 0.7}),
    [](const testing::TestParamInfo<RobustCameraCase>& info) { return std::string(info.param.name); });

// A camera model without distortion is the CameraIntrinsics form, bit for bit.
TEST(RobustCameraWithoutDistortion, IsThePinholeFormBitForBit)
{
    const Camera pinhole{CameraModel::opencv, {800, 800, 400, 400, 0, 0, 0, 0}};
    const DistortedOutlierScene s = makeScene(4, 50, SceneKind::general, 0.4, pinhole);
    const RobustPoseResult expected = veltrane::estimatePoseRobust(50, s.flat.points.data(), s.pixels.data(), sceneIntrinsics());
    const RobustPoseResult result = veltrane::estimatePoseRobust(50, s.flat.points.data(), s.pixels.data(), pinhole);
    ASSERT_EQ(expected.status, PoseStatus::solved);
    EXPECT_EQ(std::memcmp(result.rotation.data(), expected.rotation.data(), sizeof result.rotation), 0);
    EXPECT_EQ(std::memcmp(result.translation.data(), expected.translation.data(), sizeof result.translation), 0);
    EXPECT_EQ(result.residuals, expected.residuals);
    EXPECT_EQ(result.inliers, expected.inliers);
}

// A wrong pixel where the model folds back has no ray: it is an outlier of a solved pose,
// not a refusal of the call; a camera that is no camera is.
TEST(RobustCameraBadPixels, AFoldedPixelIsAnOutlier)
{
    // r(1 − 0.5r²) peaks at 0.544 of the focal length: a pixel 0.6·f from the centre has no ray.
    const Camera barrel{CameraModel::simpleRadial, {800, 400, 400, -0.5}};
    DistortedOutlierScene s = makeScene(6, 30, SceneKind::general, 0.0, barrel);
    s.pixels[2 * 7] = 400 + 0.6 * 800;
    s.pixels[2 * 7 + 1] = 400;
    const RobustPoseResult result = veltrane::estimatePoseRobust(30, s.flat.points.data(), s.pixels.data(), barrel);
    ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
    EXPECT_FALSE(result.inliers[7]);
    EXPECT_EQ(result.inlierCount, 29u);

    const RobustPoseResult wrong = veltrane::estimatePoseRobust(30, s.flat.points.data(), s.pixels.data(),
                                                                Camera{CameraModel::opencv, {800, 800, 400}});
    EXPECT_EQ(wrong.status, PoseStatus::badInput);
    EXPECT_EQ(wrong.message, "bad input: camera: OPENCV takes 8 parameters, 3 given");
}

}  // namespace
