// The pose with an unknown focal length (focal.h) and with free intrinsics
// (PoseOptions::freeIntrinsics): f recovered on exact data, the face-on plane reported as
// not determining it, a wrong camera corrected, σ_f against the spread of seeded fits.
#include <veltrane/focal.h>
#include <veltrane/problem.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "focal_scene.h"
#include "pose/focal/focal_pose.h"
#include "pose_scenes.h"

namespace {

using namespace veltrane;
using namespace veltrane_scenes;
using pose_test::describe;
using pose_test::rotationError;

struct FocalCase {
    const char* name;
    SceneKind kind;
    unsigned points;
    double focal;
};

class ExactFocal : public ::testing::TestWithParam<FocalCase> {};

// Exact pixels: the focal length and the pose to 1e-8 relative (the fit ends at rounding,
// about 1e-12 px; f's condition on these views is at most about 1e3).
TEST_P(ExactFocal, FocalAndPoseAreRecovered)
{
    const FocalCase& c = GetParam();
    FocalSceneOptions options;
    options.scene.pointCount = c.points;
    options.scene.kind = c.kind;
    options.focal = c.focal;
    const FocalScene made = makeFocalScene(17 + c.points, options);
    const pose_test::Flat flat = pose_test::flatten(made.scene);
    const PoseResult result =
        estimatePose(c.points, flat.points.data(), flat.pixels.data(), ImageSize{made.width, made.height});
    ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
    EXPECT_NEAR(result.focal, c.focal, 1e-8 * c.focal);
    EXPECT_LT(rotationError(result.rotation, made.scene.rotation), 1e-8);
    EXPECT_EQ(result.camera.model, CameraModel::simplePinhole);
    ASSERT_EQ(result.camera.parameters.size(), 3u);
    EXPECT_EQ(result.camera.parameters[0], result.focal);
    EXPECT_EQ(result.camera.parameters[1], made.cx);
    EXPECT_EQ(result.intrinsicsNames, std::vector<std::string>{"f"});
    EXPECT_LT(result.focalSigma, 1e-6 * c.focal);
}

INSTANTIATE_TEST_SUITE_P(Scenes, ExactFocal,
                         ::testing::Values(FocalCase{"general6_f300", SceneKind::general, 6, 300},
                                           FocalCase{"general20_f800", SceneKind::general, 20, 800},
                                           FocalCase{"general100_f5000", SceneKind::general, 100, 5000},
                                           FocalCase{"planar6_f800", SceneKind::planar, 6, 800},
                                           FocalCase{"planar50_f2400", SceneKind::planar, 50, 2400},
                                           FocalCase{"nearPlanar30_f1200", SceneKind::nearPlanar, 30, 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A board facing the camera: f and the distance trade against each other, so the fit must
// not report f as known.
TEST(UnknownFocal, FaceOnPlaneIsReportedAsNotDeterminingTheFocalLength)
{
    SceneRandom random(5);
    std::vector<double> points, pixels;
    const double f = 1000, c = 499.5;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 5; ++j) {
            const double X = 0.1 * i - 0.3, Y = 0.1 * j - 0.2;
            points.insert(points.end(), {X, Y, 0.0});
            // The board square to the optical axis at depth 2, off the axis by a little.
            pixels.insert(pixels.end(), {f * (X + 0.05) / 2.0 + c + 0.5 * random.normal(),
                                         f * (Y - 0.02) / 2.0 + c + 0.5 * random.normal()});
        }
    const PoseResult result = estimatePose(35, points.data(), pixels.data(), ImageSize{1000, 1000});
    EXPECT_EQ(result.status, PoseStatus::underdetermined) << describe(result);
    EXPECT_NE(result.message.find("focal length"), std::string::npos) << result.message;
    EXPECT_FALSE(result.focalSigma <= 0.1 * result.focal) << result.focalSigma;
}

// A camera 3 × too short (800 px where 2,400 fits): with the focal length free the fit
// starts from it and ends at the truth; without, the pose is worse and the fit warns.
TEST(FreeIntrinsics, WrongFocalLengthIsCorrectedFromTheGivenCamera)
{
    FocalSceneOptions options;
    options.scene.pointCount = 60;
    options.scene.noisePixels = 0.5;
    options.focal = 2400;
    const FocalScene made = makeFocalScene(3, options);
    const pose_test::Flat flat = pose_test::flatten(made.scene);
    const CameraIntrinsics wrong = {800, 800, made.cx, made.cy};
    PoseOptions free;
    free.freeIntrinsics.focal = true;
    const PoseResult fitted = estimatePose(60, flat.points.data(), flat.pixels.data(), wrong, free);
    ASSERT_EQ(fitted.status, PoseStatus::solved) << describe(fitted);
    // The σ that the fit reports bounds its error (4σ).
    EXPECT_NEAR(fitted.focal, 2400, 4 * fitted.focalSigma);
    EXPECT_LT(fitted.focalSigma, 0.02 * 2400);
    EXPECT_LT(rotationError(fitted.rotation, made.scene.rotation), 2e-3);
    const PoseResult fixed = estimatePose(60, flat.points.data(), flat.pixels.data(), wrong);
    EXPECT_TRUE(std::isnan(fixed.focal));
    EXPECT_TRUE(fixed.camera.parameters.empty());
}

// Principal point and k1 free on exact raw pixels of a SIMPLE_RADIAL camera, from a guess
// off in every parameter.
TEST(FreeIntrinsics, PrincipalPointAndRadialTermAreRecovered)
{
    FocalSceneOptions options;
    options.scene.pointCount = 80;
    options.focal = 1000;
    const FocalScene made = makeFocalScene(11, options);
    const Camera truth = {CameraModel::simpleRadial, {1000, 510, 490, -0.12}};
    std::vector<double> points, pixels;
    for (std::size_t i = 0; i < made.scene.objectPoints.size(); ++i) {
        const auto& X = made.scene.objectPoints[i];
        const auto x = made.scene.rotation.apply(X) + made.scene.translation;
        std::array<double, 2> pixel;
        ASSERT_TRUE(projectPoint(truth, {x.x, x.y, x.z}, pixel));
        points.insert(points.end(), {X.x, X.y, X.z});
        pixels.insert(pixels.end(), {pixel[0], pixel[1]});
    }
    const Camera guess = {CameraModel::simpleRadial, {900, 499.5, 499.5, 0.0}};
    PoseOptions free;
    free.freeIntrinsics = {true, true, true};
    const PoseResult result = estimatePose(80, points.data(), pixels.data(), guess, free);
    ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
    ASSERT_EQ(result.camera.model, CameraModel::simpleRadial);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(result.camera.parameters[k], truth.parameters[k], 1e-7 * (k < 3 ? 1000 : 1)) << k;
    EXPECT_EQ(result.intrinsicsNames, (std::vector<std::string>{"f", "cx", "cy", "k1"}));
    EXPECT_EQ(result.intrinsicsCovariance.size(), 16u);
}

// σ_f against the spread of the fits it describes: the RMS of (f̂ − f)/σ_f over seeded
// scenes is 1 up to its sampling error (about 1/√(2·200) = 5 %; 20 % allowed).
TEST(UnknownFocal, FocalSigmaDescribesTheSpreadOfTheFits)
{
    double squares = 0;
    const int scenes = 200;
    for (int s = 0; s < scenes; ++s) {
        FocalSceneOptions options;
        options.scene.pointCount = 30;
        options.scene.noisePixels = 1.0;
        options.focal = 1500;
        const FocalScene made = makeFocalScene(1000 + s, options);
        const pose_test::Flat flat = pose_test::flatten(made.scene);
        const PoseResult result =
            estimatePose(30, flat.points.data(), flat.pixels.data(), ImageSize{made.width, made.height});
        ASSERT_EQ(result.status, PoseStatus::solved) << s << " " << describe(result);
        const double z = (result.focal - 1500) / result.focalSigma;
        squares += z * z;
    }
    EXPECT_NEAR(std::sqrt(squares / scenes), 1.0, 0.2);
}

TEST(UnknownFocal, BadImageSizeAndUnsupportedModelsAreRefused)
{
    const double points[18] = {}, pixels[12] = {};
    EXPECT_EQ(estimatePose(6, points, pixels, ImageSize{0, 480}).status, PoseStatus::badInput);
    EXPECT_EQ(estimatePose(6, points, pixels, ImageSize{NAN, 480}).status, PoseStatus::badInput);
    PoseOptions free;
    free.freeIntrinsics.focal = true;
    const Camera fisheye = {CameraModel::opencvFisheye, {500, 500, 320, 240, 0, 0, 0, 0}};
    const PoseResult refused = estimatePose(6, points, pixels, fisheye, free);
    EXPECT_EQ(refused.status, PoseStatus::badInput);
    EXPECT_NE(refused.message.find("OPENCV_FISHEYE"), std::string::npos) << refused.message;
}

}  // namespace

namespace {

using namespace veltrane;
using namespace veltrane_scenes;
using pose_test::describe;
using pose_test::rotationError;

struct RobustCase {
    const char* name;
    SceneKind kind;
    double outlierShare;
};

class RobustFocal : public ::testing::TestWithParam<RobustCase> {};

// Uniform outliers among 1-px noise: every outlier is told apart (its pixel is far from
// the true one, beyond 4 px, except by a chance this seed does not draw), every true point
// kept, and f within 1 %.
TEST_P(RobustFocal, OutliersAreFoundAndTheFocalLengthWithThem)
{
    const RobustCase& c = GetParam();
    FocalSceneOptions options;
    options.scene.pointCount = 120;
    options.scene.kind = c.kind;
    options.scene.noisePixels = 1.0;
    options.focal = 1500;
    options.outlierShare = c.outlierShare;
    const FocalScene made = makeFocalScene(41, options);
    const pose_test::Flat flat = pose_test::flatten(made.scene);
    const RobustPoseResult result =
        estimatePoseRobust(120, flat.points.data(), flat.pixels.data(), ImageSize{made.width, made.height});
    ASSERT_EQ(result.status, PoseStatus::solved) << describe(result);
    std::size_t missed = 0, admitted = 0;
    for (std::size_t i = 0; i < 120; ++i) {
        missed += !made.outlier[i] && !result.inliers[i];
        admitted += made.outlier[i] && result.inliers[i];
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(admitted, 0u);
    EXPECT_NEAR(result.focal, 1500, 0.01 * 1500);
    EXPECT_NEAR(result.focal, 1500, 4 * result.focalSigma);
    EXPECT_LT(rotationError(result.rotation, made.scene.rotation), 5e-3);
}

INSTANTIATE_TEST_SUITE_P(Scenes, RobustFocal,
                         ::testing::Values(RobustCase{"general_none", SceneKind::general, 0.0},
                                           RobustCase{"general_half", SceneKind::general, 0.5},
                                           RobustCase{"planar_third", SceneKind::planar, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The robust pose with a focal length 17 % short (2,000 px where 2,400 fits): it counts a
// few inliers and warns about the camera from them as least squares does; with the focal
// length free it finds 2,400 px and every true point.
TEST(RobustFocal, WrongFocalLengthIsWarnedAboutAndFoundWhenFree)
{
    FocalSceneOptions options;
    options.scene.pointCount = 100;
    options.scene.noisePixels = 0.5;
    options.focal = 2400;
    options.outlierShare = 0.2;
    const FocalScene made = makeFocalScene(8, options);
    const pose_test::Flat flat = pose_test::flatten(made.scene);
    const CameraIntrinsics wrong = {2000, 2000, made.cx, made.cy};
    RobustPoseOptions robust;
    const RobustPoseResult fixed = estimatePoseRobust(100, flat.points.data(), flat.pixels.data(), wrong, robust);
    ASSERT_EQ(fixed.warnings.size(), 1u) << describe(fixed);
    EXPECT_NE(fixed.warnings[0].find("focal length near"), std::string::npos) << fixed.warnings[0];
    robust.pose.freeIntrinsics.focal = true;
    const RobustPoseResult free = estimatePoseRobust(100, flat.points.data(), flat.pixels.data(), wrong, robust);
    ASSERT_EQ(free.status, PoseStatus::solved) << describe(free);
    EXPECT_NEAR(free.focal, 2400, 0.01 * 2400);
    EXPECT_EQ(free.inlierCount, 80u);
    EXPECT_TRUE(free.warnings.empty()) << free.warnings.front();
}

// A field of view that excludes the true camera's (53°) leaves no hypothesis.
TEST(RobustFocal, HypothesesOutsideTheFieldOfViewAreDropped)
{
    FocalSceneOptions options;
    options.scene.pointCount = 40;
    options.focal = 1000;
    const FocalScene made = makeFocalScene(2, options);
    const pose_test::Flat flat = pose_test::flatten(made.scene);
    RobustPoseOptions narrow;
    narrow.smallestFieldOfViewDegrees = 10;
    narrow.largestFieldOfViewDegrees = 30;
    const RobustPoseResult result =
        estimatePoseRobust(40, flat.points.data(), flat.pixels.data(), ImageSize{made.width, made.height}, narrow);
    EXPECT_NE(result.status, PoseStatus::solved) << describe(result);
    RobustPoseOptions reversed;
    reversed.smallestFieldOfViewDegrees = 120;
    reversed.largestFieldOfViewDegrees = 60;
    EXPECT_EQ(estimatePoseRobust(40, flat.points.data(), flat.pixels.data(), ImageSize{made.width, made.height},
                                 reversed).status,
              PoseStatus::badInput);
}

// The problem of an image size is the image-size entry, through the one dispatch.
TEST(UnknownFocal, ProblemOfAnImageSizeIsTheImageSizeEntry)
{
    FocalSceneOptions options;
    options.scene.pointCount = 12;
    options.scene.noisePixels = 0.3;
    options.focal = 900;
    const FocalScene made = makeFocalScene(4, options);
    const pose_test::Flat flat = pose_test::flatten(made.scene);
    const ImageSize size = {made.width, made.height};
    const PoseResult direct = estimatePose(12, flat.points.data(), flat.pixels.data(), size);
    const RobustPoseResult dispatched =
        solvePose(PoseProblem(12, flat.points.data(), flat.pixels.data(), size), SolveOptions());
    ASSERT_EQ(direct.status, PoseStatus::solved) << describe(direct);
    EXPECT_EQ(dispatched.focal, direct.focal);
    EXPECT_EQ(dispatched.rotation, direct.rotation);
    SolveOptions robust;
    robust.robust = RobustPoseOptions();
    const RobustPoseResult viaRobust = solvePose(PoseProblem(12, flat.points.data(), flat.pixels.data(), size), robust);
    const RobustPoseResult robustDirect = estimatePoseRobust(12, flat.points.data(), flat.pixels.data(), size);
    EXPECT_EQ(viaRobust.focal, robustDirect.focal);
    EXPECT_EQ(viaRobust.inlierCount, robustDirect.inlierCount);
}

}  // namespace


namespace {

// The truncation factor against Monte Carlo: 2-D Gaussian residuals of σ per axis kept
// within τ ≥ 2σ, their mean ‖r‖² times the factor is 2σ² (2·10⁵ draws: about 0.5 % sampling
// error; 2 % allowed; nearer σ = τ the residuals fill the disc almost uniformly and tell σ
// ever less well); far inside the threshold the factor is 1.
TEST(TruncatedVariance, FactorRestoresTheNoiseVarianceOfTruncatedResiduals)
{
    veltrane_scenes::SceneRandom random(12);
    for (double sigma : {0.5, 1.0, 2.0}) {
        const double threshold = 4.0;
        double sum = 0.0;
        int kept = 0;
        for (int k = 0; k < 200000; ++k) {
            const double a = sigma * random.normal(), b = sigma * random.normal();
            if (a * a + b * b <= threshold * threshold)
                sum += a * a + b * b, ++kept;
        }
        const double mean = sum / kept;
        const double factor = veltrane::pose_detail::truncatedVarianceFactor(mean, threshold);
        EXPECT_NEAR(factor * mean, 2 * sigma * sigma, 0.02 * 2 * sigma * sigma) << "sigma " << sigma;
    }
    EXPECT_NEAR(veltrane::pose_detail::truncatedVarianceFactor(1e-6, 4.0), 1.0, 1e-12);
}

}  // namespace
