// The rig pose with an unknown scale: exact scenes give the scale and the pose, a rig of
// one centre is degenerate, the scale's standard deviation predicts its spread, and the
// term's normal equations match central differences over (ω, τ, log s).
#include <veltrane/rig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "pose/rig/rig_scale.h"
#include "pose/small_algebra.h"
#include "rig_test_scenes.h"

namespace {

using namespace veltrane;
using veltrane_scenes::makeRigScene;
using veltrane_scenes::RigScene;
using veltrane_scenes::RigSceneOptions;
using rig_test::rigOf;

// The scene's object in units of 1/scale metres.
RigScaleResult scaledPose(const RigScene& scene, double scale)
{
    std::vector<double> points = scene.objectPoints;
    // Only the points are divided; the rig's translations and the pixels stay in metres and
    // pixels. Since s · (X / s) = X, the estimate should return `scale` itself: a coordinate of
    // 3.7 at scale 37 goes in as 0.1 and needs the factor 37 to come back.
    for (double& v : points)
        v /= scale;
    return estimatePoseAndScale(scene.cameraOfPoint.size(), points.data(), scene.pixels.data(),
                                scene.cameraOfPoint.data(), rigOf(scene));
}

TEST(RigPoseAndScale, ExactScenesGiveTheScaleAndThePose)
{
    for (unsigned cameras : {2u, 4u, 6u})
        for (double scale : {0.01, 1.0, 37.0}) {
            RigSceneOptions options;
            options.cameras = cameras;
            options.pointCount = 40;
            const RigScene scene = makeRigScene(300 + cameras, options);
            SCOPED_TRACE(std::to_string(cameras) + " cameras, scale " + std::to_string(scale));
            const RigScaleResult result = scaledPose(scene, scale);
            ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
            EXPECT_NEAR(result.scale, scale, 1e-9 * scale);
            EXPECT_LT(pose_detail::rotationAngle(result.rotation, scene.rotation.m), 1e-9);
            // Translation and distances are compared with the scene's own values, without `scale`,
            // because they are lengths in the rig's units and the rig was not rescaled.
            EXPECT_NEAR(result.translation[0], scene.translation.x, 1e-8);
            EXPECT_NEAR(result.distances[5], scene.trueDistances[5], 1e-8 * scene.trueDistances[5]);
        }
}

// With one camera, multiplying every point's vector from the camera centre by k keeps all pixels:
// k·s with a matching translation fits as well as s. Only the baselines between several centres
// fix the scale.
TEST(RigPoseAndScale, OneCentreLeavesTheScaleUndetermined)
{
    RigSceneOptions options;
    options.cameras = 1;
    options.pointCount = 30;
    const RigScaleResult result = scaledPose(makeRigScene(5, options), 2.0);
    EXPECT_EQ(result.status, PoseStatus::degenerateGeometry);
    EXPECT_NE(result.message.find("scale undetermined"), std::string::npos) << result.message;
    RigSceneOptions few;
    // Five points give ten equations for seven unknowns, yet the call is expected to refuse them
    // by status.
    few.pointCount = 5;
    EXPECT_EQ(scaledPose(makeRigScene(5, few), 2.0).status, PoseStatus::tooFewPoints);
}

// With 1 px noise, (ŝ − s)/σ̂ over seeds has a mean square near 1.
TEST(RigPoseAndScale, ScaleSigmaMatchesTheSpreadOfTheScale)
{
    double sum = 0.0;
    const int trials = 200;
    for (int seed = 0; seed < trials; ++seed) {
        const RigScaleResult result = scaledPose(rig_test::noisyScene(std::uint64_t(7000 + seed)), 3.0);
        ASSERT_EQ(result.status, PoseStatus::solved) << result.message;
        sum += std::pow((result.scale - 3.0) / result.scaleSigma, 2);
    }
    // The mean of 200 squared standard normals has a standard deviation of √(2/200) = 0.1, so 0.25
    // allows two and a half of them.
    EXPECT_NEAR(sum / trials, 1.0, 0.25);
}

// JᵀJ and Jᵀr of the term against J from central differences of r over its own steps.
TEST(RigPoseAndScale, NormalEquationsMatchFiniteDifferences)
{
    using namespace veltrane::pose_detail;
    const veltrane::Vector3 point = {0.9, -0.6, 0.5};
    const double pixel[2] = {512.5, 271.25};
    RigSetup setup;
    auto part = std::make_unique<RigCameraPart>();
    part->rotation = rotationFromVector({0.1, 0.4, -0.2});
    part->translation = {0.3, -0.1, 0.2};
    part->pixels = {pixel[0], pixel[1]};
    // The pixels are filled before their address is passed on, and moving the unique_ptr below
    // leaves the part where it is, so the address stays valid.
    part->pinhole.emplace(1, nullptr, part->pixels.data(), CameraIntrinsics{800, 780, 400, 300});
    setup.cameras.push_back(std::move(part));
    setup.cameraOf = {0};
    setup.local = {0};
    const RigObservations observations(setup, &point);
    const ScaledPoseResiduals<RigObservations> term(observations);
    ScaledPose p;
    p.pose.rotation = rotationFromVector({0.2, -0.3, 0.1});
    p.pose.translation = {0.1, -0.2, 4.0};
    p.scale = 1.7;
    double cost, JtJ[49], Jtr[7];
    ASSERT_TRUE(term.costAndNormalEquations(p, cost, JtJ, Jtr));
    // ASSERT_TRUE can only return from a void function, so r comes back through a parameter; a
    // failure leaves the lambda, not the test.
    const auto residual = [&](const ScaledPose& q, double r[2]) {
        double D[2][3];
        const veltrane::Vector3 x = q.scale * multiply(q.pose.rotation, point) + q.pose.translation;
        ASSERT_TRUE(observations.terms(0, x, r, D));
    };
    double J[2][7], r[2];
    residual(p, r);
    // For values of a few hundred, double rounding near 1e-13 over 2h leaves about 1e-7 in J, well
    // inside the tolerances below.
    const double h = 1e-6;
    for (int k = 0; k < 7; ++k) {
        double plus[7] = {}, minus[7] = {}, rPlus[2], rMinus[2];
        plus[k] = h, minus[k] = -h;
        // Moving through the term's own step differentiates in the same seven parameters as its J
        // and keeps the rotation a rotation.
        residual(term.step(p, plus), rPlus);
        residual(term.step(p, minus), rMinus);
        for (int row = 0; row < 2; ++row)
            J[row][k] = (rPlus[row] - rMinus[row]) / (2 * h);
    }
    // The largest entry of JᵀJ lies on its diagonal, a squared column length of J, so √scale
    // bounds each entry of J and makes both tolerances relative.
    double scale = 0.0;
    for (double v : JtJ)
        scale = std::fmax(scale, std::fabs(v));
    for (int a = 0; a < 7; ++a) {
        EXPECT_NEAR(Jtr[a], J[0][a] * r[0] + J[1][a] * r[1], 1e-6 * std::sqrt(scale) * (std::fabs(r[0]) + std::fabs(r[1])));
        // Running b over all seven columns checks both triangles, so a half-filled JtJ would fail.
        for (int b = 0; b < 7; ++b)
            EXPECT_NEAR(JtJ[7 * a + b], J[0][a] * J[0][b] + J[1][a] * J[1][b], 1e-6 * scale);
    }
}

}  // namespace
