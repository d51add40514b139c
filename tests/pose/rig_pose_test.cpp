// The rig pose: a rig of one camera gives the single camera's optimum, cameras that see
// disjoint points recover the truth on exact data, the statuses follow the single camera's
// rules, the robust form finds the outliers of seeded scenes, and the same input gives
// the same bits on every thread.
#include <veltrane/pose.h>
#include <veltrane/rig.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "pose/small_algebra.h"
#include "pose_scenes.h"
#include "rig_test_scenes.h"

namespace {

using namespace veltrane;
using pose_detail::operator+;
using veltrane_scenes::makeRigScene;
using veltrane_scenes::RigScene;
using veltrane_scenes::RigSceneOptions;
using rig_test::pinholeOf;
using rig_test::rigOf;

PoseResult rigPose(const RigScene& scene, const Rig& rig, const PoseOptions& options = PoseOptions())
{
    return estimatePose(scene.cameraOfPoint.size(), scene.objectPoints.data(), scene.pixels.data(),
                        scene.cameraOfPoint.data(), rig, options);
}

double rotationError(const Matrix3& estimate, const veltrane_scenes::Rotation& truth)
{
    return pose_detail::rotationAngle(estimate, truth.m);
}

double translationError(const Vector3& estimate, const veltrane_scenes::Vector3& truth)
{
    return std::sqrt(std::pow(estimate[0] - truth.x, 2) + std::pow(estimate[1] - truth.y, 2) +
                     std::pow(estimate[2] - truth.z, 2));
}

// Camera 0 alone, with its own cam_from_rig or none: the rig pose is the camera's pose
// taken into the rig frame, with the same residuals, distances and covariance (the
// covariance turned by cam_from_rig), to 1e-9 relative.
TEST(RigPose, OneCameraGivesTheSingleCameraOptimum)
{
    const Camera distorted = {CameraModel::opencv, {800, 800, 640, 400, -0.2, 0.05, 0.001, -0.001}};
    for (bool onRig : {false, true})
        for (const Camera* model : {static_cast<const Camera*>(nullptr), &distorted}) {
            RigSceneOptions options;
            options.cameras = 1;
            options.pointCount = 30;
            options.noisePixels = 1.0;
            RigScene scene = makeRigScene(11, options);
            const Camera camera = model ? *model : pinholeOf(scene);
            if (model)  // pixels through the distorting model: project the points again
                for (std::size_t i = 0; i < 30; ++i) {
                    const veltrane_scenes::Vector3 X = {scene.objectPoints[3 * i], scene.objectPoints[3 * i + 1],
                                                        scene.objectPoints[3 * i + 2]};
                    const auto inRig = scene.rotation.apply(X) + scene.translation;
                    const auto x = scene.cameraRotations[0].apply(inRig) + scene.cameraTranslations[0];
                    std::array<double, 2> pixel;
                    ASSERT_TRUE(projectPoint(camera, {x.x, x.y, x.z}, pixel));
                    scene.pixels[2 * i] = pixel[0] + (scene.pixels[2 * i] - (800 * x.x / x.z + 640));
                    scene.pixels[2 * i + 1] = pixel[1] + (scene.pixels[2 * i + 1] - (800 * x.y / x.z + 400));
                }
            Rig rig = rigOf(scene, camera);
            if (!onRig)
                rig.cameras[0].rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1}, rig.cameras[0].translation = {0, 0, 0};
            SCOPED_TRACE(std::string(onRig ? "on the rig, " : "at the rig origin, ") + cameraModelName(camera.model));
            // The camera's own pose of the same points: the rig pose with cam_from_rig applied.
            const PoseResult single = estimatePose(30, scene.objectPoints.data(), scene.pixels.data(), camera);
            const PoseResult result = rigPose(scene, rig);
            ASSERT_EQ(single.status, PoseStatus::solved) << single.message;
            ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
            const Matrix3& Rc = rig.cameras[0].rotation;
            const Matrix3 R = pose_detail::multiply(Rc, result.rotation);
            const Vector3 t = pose_detail::multiply(Rc, result.translation) + rig.cameras[0].translation;
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(R[std::size_t(k)], single.rotation[std::size_t(k)], 1e-9);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(t[std::size_t(k)], single.translation[std::size_t(k)],
                            1e-9 * pose_detail::norm(single.translation));
            EXPECT_NEAR(result.rms, single.rms, 1e-9 * single.rms);
            for (std::size_t i = 0; i < 30; ++i) {
                EXPECT_NEAR(result.residuals[i], single.residuals[i], 1e-9 * single.rms);
                EXPECT_NEAR(result.distances[i], single.distances[i], 1e-9 * single.distances[i]);
                EXPECT_NEAR(result.distanceSigma[i], single.distanceSigma[i], 1e-6 * single.distanceSigma[i]);
            }
            // Σ_camera = B·Σ_rig·Bᵀ with B = diag(R_c, R_c): compare the traces of the blocks.
            for (int block = 0; block < 2; ++block) {
                double rigTrace = 0.0, singleTrace = 0.0;
                for (int a = 3 * block; a < 3 * block + 3; ++a)
                    rigTrace += result.covariance[std::size_t(7 * a)], singleTrace += single.covariance[std::size_t(7 * a)];
                EXPECT_NEAR(rigTrace, singleTrace, 1e-6 * singleTrace);
            }
        }
}

// Every camera sees points no other sees; on exact pixels the truth is recovered, each
// distance is the one from its own camera, and the status is solved.
TEST(RigPose, DisjointViewsRecoverTheTruthOnExactData)
{
    for (unsigned cameras : {2u, 4u, 6u})
        for (unsigned n : {12u, 60u}) {
            RigSceneOptions options;
            options.cameras = cameras;
            options.pointCount = n;
            const RigScene scene = makeRigScene(100 + cameras + n, options);
            SCOPED_TRACE(std::to_string(cameras) + " cameras, " + std::to_string(n) + " points");
            const PoseResult result = rigPose(scene, rigOf(scene, pinholeOf(scene)));
            ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
            EXPECT_LT(rotationError(result.rotation, scene.rotation), 1e-9);
            EXPECT_LT(translationError(result.translation, scene.translation), 1e-8);
            EXPECT_LT(result.rms, 1e-6);
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_NEAR(result.distances[i], scene.trueDistances[i], 1e-8 * scene.trueDistances[i]);
        }
}

// Lengths near the ends of double are brought to unit size by a power of two with the
// rig's translations: the same scene at 2^±600 gives the same rotation, bit for bit, and
// the translation scaled exactly.
TEST(RigPose, ExtremeUnitsGiveTheSamePoseScaled)
{
    RigSceneOptions options;
    options.cameras = 3;
    options.pointCount = 30;
    options.noisePixels = 1.0;
    const RigScene scene = makeRigScene(21, options);
    const Rig rig = rigOf(scene, pinholeOf(scene));
    const PoseResult ordinary = rigPose(scene, rig);
    ASSERT_EQ(ordinary.status, PoseStatus::solved) << ordinary.message;
    for (int exponent : {600, -600}) {
        RigScene scaled = scene;
        for (double& v : scaled.objectPoints)
            v = std::ldexp(v, exponent);
        Rig scaledRig = rig;
        for (RigCamera& camera : scaledRig.cameras)
            for (double& v : camera.translation)
                v = std::ldexp(v, exponent);
        const PoseResult result = rigPose(scaled, scaledRig);
        ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
        EXPECT_EQ(result.rotation, ordinary.rotation);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(result.translation[std::size_t(k)], std::ldexp(ordinary.translation[std::size_t(k)], exponent));
        EXPECT_EQ(result.distances[7], std::ldexp(ordinary.distances[7], exponent));
    }
}

// With 1 px noise the rig's covariance predicts the spread of its poses: the rotation
// error's mean square over seeds against the trace of the rotation block.
TEST(RigPose, CovarianceMatchesTheSpreadOfTheEstimates)
{
    double squaredError = 0.0, predicted = 0.0;
    const int trials = 200;
    for (int seed = 0; seed < trials; ++seed) {
        const RigScene scene = rig_test::noisyScene(std::uint64_t(5000 + seed));
        const PoseResult result = rigPose(scene, rigOf(scene));
        ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
        squaredError += std::pow(rotationError(result.rotation, scene.rotation), 2);
        predicted += result.covariance[0] + result.covariance[7] + result.covariance[14];
    }
    EXPECT_NEAR(squaredError / predicted, 1.0, 0.25);
}

// The single camera's rules over a rig: three points are underdetermined with every pose
// that fits, collinear points are degenerate, pixels no pose explains are inconsistent, and
// a camera index beyond the rig or a rig that is no rig is bad input, named.
TEST(RigPose, StatusesFollowTheSingleCameraRules)
{
    RigSceneOptions options;
    options.cameras = 3;
    options.pointCount = 12;
    RigScene scene = makeRigScene(7, options);
    const Rig rig = rigOf(scene, pinholeOf(scene));

    const PoseResult three = estimatePose(3, scene.objectPoints.data(), scene.pixels.data(),
                                          scene.cameraOfPoint.data(), rig);
    ASSERT_EQ(three.status, PoseStatus::underdetermined) << three.message;
    bool truthAmongThem = rotationError(three.rotation, scene.rotation) < 1e-8;
    for (const PoseEstimate& other : three.alternatives)
        truthAmongThem = truthAmongThem || rotationError(other.rotation, scene.rotation) < 1e-8;
    EXPECT_TRUE(truthAmongThem);

    std::vector<double> collinear(3 * 12);
    for (std::size_t i = 0; i < 12; ++i)
        collinear[3 * i] = double(i), collinear[3 * i + 2] = 10.0;
    const PoseResult line = estimatePose(12, collinear.data(), scene.pixels.data(), scene.cameraOfPoint.data(), rig);
    EXPECT_EQ(line.status, PoseStatus::degenerateGeometry) << line.message;

    std::vector<double> shuffled = scene.pixels;
    std::swap(shuffled[0], shuffled[10]), std::swap(shuffled[5], shuffled[17]), std::swap(shuffled[2], shuffled[21]);
    const PoseResult wrong =
        estimatePose(12, scene.objectPoints.data(), shuffled.data(), scene.cameraOfPoint.data(), rig);
    EXPECT_EQ(wrong.status, PoseStatus::inconsistent) << wrong.message;

    std::vector<std::uint32_t> beyond = scene.cameraOfPoint;
    beyond[4] = 3;
    const PoseResult outOfRange = estimatePose(12, scene.objectPoints.data(), scene.pixels.data(), beyond.data(), rig);
    EXPECT_EQ(outOfRange.status, PoseStatus::badInput);
    EXPECT_EQ(outOfRange.message, "bad input: point 4 is seen by camera 3, but the rig has 3 cameras");

    Rig skewed = rig;
    skewed.cameras[1].rotation[0] = 2.0;
    const PoseResult notRotation =
        estimatePose(12, scene.objectPoints.data(), scene.pixels.data(), scene.cameraOfPoint.data(), skewed);
    EXPECT_EQ(notRotation.status, PoseStatus::badInput);
    EXPECT_NE(notRotation.message.find("camera 1: its cam_from_rig rotation is not a rotation"), std::string::npos)
        << notRotation.message;
    EXPECT_EQ(estimatePose(12, scene.objectPoints.data(), scene.pixels.data(), scene.cameraOfPoint.data(), Rig()).status,
              PoseStatus::badInput);
}

// The scene of depthRoundingScene through a rig of one camera: at 2^-1074 neither least
// squares nor the robust pose gives a pose, for none in double precision puts the points
// (the inliers) in front as the caller computes; at unit size both do, every point (every
// inlier) in front.
TEST(RigPose, EveryPointIsInFrontOfItsCameraInTheCallersUnits)
{
    Rig rig;
    rig.cameras.push_back({Camera{CameraModel::pinhole, {800, 800, 400, 400}}});
    const std::uint32_t cameraOfPoint[5] = {0, 0, 0, 0, 0};
    for (const int exponent : {-1074, 0}) {
        SCOPED_TRACE("object points in units of 2^" + std::to_string(exponent));
        const pose_test::DepthRoundingScene scene = pose_test::depthRoundingScene(exponent);
        const PoseResult fit = estimatePose(5, scene.points, scene.pixels, cameraOfPoint, rig, scene.options.pose);
        const RobustPoseResult robust = estimatePoseRobust(5, scene.points, scene.pixels, cameraOfPoint, rig, scene.options);
        EXPECT_EQ(pose_test::firstPointNotInFront(fit, scene.points), -1);
        EXPECT_EQ(pose_test::firstPointNotInFront(robust, scene.points, &robust.inliers), -1);
        // Too few points, and one far from the others' pose: inconsistent either way.
        EXPECT_EQ(fit.status, PoseStatus::inconsistent) << fit.message;
        EXPECT_EQ(robust.status, PoseStatus::inconsistent) << robust.message;
        EXPECT_EQ(fit.distances.size(), exponent < 0 ? 0u : 5u);
        EXPECT_EQ(robust.inlierCount, exponent < 0 ? 0u : 4u);
    }
}

RobustPoseResult robustRigPose(const RigScene& scene, const RobustPoseOptions& options = RobustPoseOptions())
{
    return estimatePoseRobust(scene.cameraOfPoint.size(), scene.objectPoints.data(), scene.pixels.data(),
                              scene.cameraOfPoint.data(), rigOf(scene, pinholeOf(scene)), options);
}

// Seeded scenes of 2, 4 and 6 cameras, overlapping or not, with up to 70 % outliers: every
// outlier whose pixel lies beyond the threshold of its true one is left out, the pose is
// near the truth, and the status is solved.
TEST(RigPoseRobust, FindsTheOutliersOfSeededScenes)
{
    for (unsigned cameras : {2u, 4u, 6u})
        for (bool overlapping : {false, true})
            for (double share : {0.3, 0.7}) {
                RigSceneOptions options;
                options.cameras = cameras;
                options.overlapping = overlapping;
                options.pointCount = 200;
                options.noisePixels = 1.0;
                options.outlierShare = share;
                const RigScene scene = makeRigScene(900 + cameras + unsigned(10 * share) + overlapping, options);
                SCOPED_TRACE(std::to_string(cameras) + (overlapping ? " overlapping" : " apart") + " cameras, " +
                             std::to_string(share) + " outliers");
                const RobustPoseResult result = robustRigPose(scene);
                ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
                EXPECT_LT(rotationError(result.rotation, scene.rotation), 2e-3);
                std::size_t missed = 0, lost = 0;
                for (std::size_t i = 0; i < 200; ++i) {
                    // A random pixel falls within 4 px of the truth once in 5000 points.
                    missed += scene.outlier[i] && result.inliers[i];
                    lost += !scene.outlier[i] && !result.inliers[i];
                }
                EXPECT_LE(missed, 2u);
                EXPECT_LE(lost, 2u);  // 1 px noise leaves a 4 px threshold once in 3000
            }
}

// Pixels with no relation to the points: chance explains whatever fits, so never solved.
TEST(RigPoseRobust, RandomCorrespondencesAreNotSolved)
{
    RigSceneOptions options;
    options.cameras = 4;
    options.pointCount = 100;
    options.outlierShare = 1.0;
    const RobustPoseResult result = robustRigPose(makeRigScene(77, options));
    EXPECT_EQ(result.status, PoseStatus::inconsistent) << result.message;
}

// The same scene on several threads at once gives the bits of one call.
TEST(RigPoseRobust, SameBitsOnEveryThread)
{
    RigSceneOptions options;
    options.cameras = 4;
    options.pointCount = 150;
    options.noisePixels = 1.0;
    options.outlierShare = 0.5;
    const RigScene scene = makeRigScene(31, options);
    const RobustPoseResult alone = robustRigPose(scene);
    std::vector<RobustPoseResult> results(4);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([&, k] { results[k] = robustRigPose(scene); });
    for (std::thread& thread : threads)
        thread.join();
    for (const RobustPoseResult& result : results) {
        EXPECT_EQ(std::memcmp(result.rotation.data(), alone.rotation.data(), sizeof alone.rotation), 0);
        EXPECT_EQ(std::memcmp(result.translation.data(), alone.translation.data(), sizeof alone.translation), 0);
        EXPECT_EQ(std::memcmp(result.covariance.data(), alone.covariance.data(), sizeof alone.covariance), 0);
        EXPECT_EQ(result.inliers, alone.inliers);
        EXPECT_EQ(result.samples, alone.samples);
    }
}

}  // namespace
