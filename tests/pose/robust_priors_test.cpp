// The robust pose with what the caller knows: the upright two-point estimator in the loop
// when gravity is given, and a starting pose that stands for the loop when its inliers
// hold, each against the truth of a seeded scene with wrong correspondences.
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pose/minimal/upright_p2p.h"
#include "pose/priors/upright_pose_estimator.h"
#include "pose/small_algebra.h"
#include "pose_scenes.h"

namespace {

using namespace veltrane;
using pose_test::sceneIntrinsics;
using pose_detail::operator*;

// `scene` keeps the truth that the poses are judged by, `flat` the arrays handed to the
// estimators, and `wrong[i]` tells whether point i got a random pixel. Only `flat.pixels` is
// overwritten: `flat.rays` and the scene's own pixels still describe the uncorrupted points.
struct Corrupted {
    veltrane_scenes::Scene scene;
    pose_test::Flat flat;
    std::vector<bool> wrong;
};

// A scene whose points, a `share` of them, get uniform random pixels.
Corrupted corrupted(std::uint64_t seed, unsigned n, double noise, double share)
{
    Corrupted c;
    veltrane_scenes::SceneOptions options;
    options.pointCount = n;
    options.noisePixels = noise;
    c.scene = veltrane_scenes::makeScene(seed, options);
    c.flat = pose_test::flatten(c.scene);
    // A generator of its own, started after the scene is made, so a seed gives the same scene
    // whatever the share.
    veltrane_scenes::SceneRandom random(seed + 1000);
    c.wrong.assign(n, false);
    // `k` advances only when a new point is marked, so an index drawn twice is drawn again and
    // exactly round(share · n) different points end up wrong: 0.75 of 100 gives 75. The share must
    // not exceed 1, or the loop would run out of unmarked points and never end.
    for (unsigned k = 0; k < unsigned(std::lround(share * n));) {
        const std::size_t i = std::size_t(random.uniform() * n);
        if (c.wrong[i])
            continue;
        c.wrong[i] = true, ++k;
        c.flat.pixels[2 * i] = random.uniform(0, 800);
        c.flat.pixels[2 * i + 1] = random.uniform(0, 800);
    }
    return c;
}

// The object's direction (0, 0, -1) turned into the camera frame by the true rotation, so the
// prior built from it carries no error.
Vector3 gravityOf(const veltrane_scenes::Scene& scene)
{
    return pose_detail::multiply(scene.rotation.m, Vector3{0.0, 0.0, -1.0});
}

TEST(UprightEstimator, EveryPoseOfTwoExactPointsKeepsGravityAndFitsThem)
{
    const auto c = corrupted(21, 10, 0.0, 0.0);
    std::vector<Vector3> points(10), rays(10);
    for (std::size_t i = 0; i < 10; ++i) {
        points[i] = {c.flat.points[3 * i], c.flat.points[3 * i + 1], c.flat.points[3 * i + 2]};
        rays[i] = {c.flat.rays[3 * i], c.flat.rays[3 * i + 1], c.flat.rays[3 * i + 2]};
        rays[i] = (1.0 / pose_detail::norm(rays[i])) * rays[i];
    }
    const pose_detail::PinholeObservations seen(10, points.data(), c.flat.pixels.data(), sceneIntrinsics());
    pose_detail::PriorRows gravity;
    gravity.gravity = true;
    gravity.cameraVertical = gravityOf(c.scene);
    // Must be the same vector that `gravityOf` rotates; otherwise the true rotation would not map
    // it onto `cameraVertical`.
    gravity.objectVertical = {0.0, 0.0, -1.0};
    gravity.gravitySigma = 1e-3;
    const pose_detail::UprightPoseEstimator<pose_detail::PinholeObservations> estimator(seen, rays.data(), 2.0,
                                                                                        gravity, 1.0, 800.0);
    // With the vertical fixed, one angle and three translation components remain, and two points
    // give the four equations for them.
    const std::size_t sample[2] = {2, 7};
    pose_detail::Pose models[4];
    const int count = estimator.generate(sample, models);
    ASSERT_GE(count, 1);
    bool truthFound = false;
    for (int k = 0; k < count; ++k) {
        // Two unit vectors with a dot product of 1 coincide, so this holds the tilt and leaves the
        // turn about the vertical free.
        EXPECT_NEAR(pose_detail::dot(pose_detail::multiply(models[k].rotation, gravity.objectVertical),
                                     gravity.cameraVertical), 1.0, 1e-12);
        EXPECT_LT(estimator.squaredResidual(2, models[k]), 1e-16);
        EXPECT_LT(estimator.squaredResidual(7, models[k]), 1e-16);
        // Two points can admit more than one pose, so the truth need only be among the models, not
        // be each of them.
        truthFound = truthFound || pose_test::rotationError(models[k].rotation, c.scene.rotation) < 1e-10;
    }
    EXPECT_TRUE(truthFound);
}

TEST(RobustGravity, FindsThePoseAmongMostlyWrongPointsWithFewerSamples)
{
    for (std::uint64_t seed : {31u, 32u, 33u}) {
        const auto c = corrupted(seed, 100, 1.0, 0.75);
        RobustPoseOptions plain;
        const RobustPoseResult three =
            estimatePoseRobust(100, c.flat.points.data(), c.flat.pixels.data(), sceneIntrinsics(), plain);
        RobustPoseOptions upright;
        upright.pose.priors.gravity = gravityOf(c.scene);
        upright.pose.priors.gravitySigma = 0.5 * 3.14159265358979 / 180.0;
        const RobustPoseResult two =
            estimatePoseRobust(100, c.flat.points.data(), c.flat.pixels.data(), sceneIntrinsics(), upright);
        ASSERT_EQ(two.status, PoseStatus::solved) << two.message;
        std::size_t agree = 0;
        // A match is a right point kept or a wrong one left out. Three misses are allowed, since a
        // random pixel may happen to land near the true projection.
        for (std::size_t i = 0; i < 100; ++i)
            agree += two.inliers[i] == !c.wrong[i];
        EXPECT_GE(agree, 97u) << "seed " << seed;
        EXPECT_LT(pose_test::rotationError(two.rotation, c.scene.rotation), 5e-3);
        // With 25 right points in 100, a pair is all right with chance 25/100 · 24/99 ≈ 0.061,
        // about one draw in 17. A third point lowers that to 0.014, one in 70, so larger samples
        // need more draws.
        EXPECT_LT(two.samples, three.samples) << "seed " << seed;
    }
}

TEST(RobustStartingPose, AGoodStartNeedsNoSamplesAndAWrongOneRunsTheLoop)
{
    const auto c = corrupted(41, 100, 1.0, 0.3);
    const RobustPoseResult cold = estimatePoseRobust(100, c.flat.points.data(), c.flat.pixels.data(), sceneIntrinsics());
    ASSERT_EQ(cold.status, PoseStatus::solved) << cold.message;
    RobustPoseOptions warm;
    KnownPose start;
    // Multiplying from the left turns the points after the true rotation and before the
    // translation is added, so they turn about the object's origin. The vector's length, √(0.002²
    // + 0.002²) ≈ 0.0028 rad, is the angle.
    start.rotation = pose_detail::multiply(pose_detail::rotationFromVector({0.002, -0.002, 0.0}), c.scene.rotation.m);
    start.translation = {c.scene.translation.x, c.scene.translation.y, c.scene.translation.z};
    warm.pose.priors.initialPose = start;  // 0.16°: the points 2 to 3 px off
    const RobustPoseResult near = estimatePoseRobust(100, c.flat.points.data(), c.flat.pixels.data(), sceneIntrinsics(), warm);
    ASSERT_EQ(near.status, PoseStatus::solved) << near.message;
    // Zero samples show that the start replaced the loop, and the next check asks for the same
    // verdict on every point as the cold run gave.
    EXPECT_EQ(near.samples, 0u);
    EXPECT_EQ(near.inliers, cold.inliers);
    EXPECT_LT(pose_test::rotationError(near.rotation, c.scene.rotation), 5e-3);
    // Facing away: no inliers, and the loop gives the cold answer.
    start.rotation = pose_detail::multiply(pose_detail::rotationFromVector({3.1, 0.0, 0.0}), c.scene.rotation.m);
    warm.pose.priors.initialPose = start;
    const RobustPoseResult far = estimatePoseRobust(100, c.flat.points.data(), c.flat.pixels.data(), sceneIntrinsics(), warm);
    // Compared exactly, not within a tolerance: a rejected start must leave no trace in the seeded
    // sampling or in the final pose.
    EXPECT_EQ(far.samples, cold.samples);
    EXPECT_EQ(far.rotation, cold.rotation);
}

}  // namespace
