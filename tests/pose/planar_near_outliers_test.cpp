// The robust pose on a planar target where most correspondences are near misses (each
// moved 10–30 px, a few thresholds): the true pose's samples are noisy and score a little
// worse than a wrong pose that a few near outliers happen to support, so the true pose is
// found only when models near the best are optimised too. Judged against least squares on
// the true inliers, an independent reference with its own covariance.
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pose/small_algebra.h"
#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseStatus;
using veltrane_scenes::OutlierKind;
using veltrane_scenes::SceneKind;

// Of 200 seeded scenes (50 points, 80 % near outliers, 1 px noise), how many come out
// "solved" with a rotation beyond 6 standard deviations of the least-squares pose of the
// true inliers. Before models near the best were refined: 16 of these 200.
TEST(PlanarNearOutliers, SolvedPosesAgreeWithTheTrueInliersFit)
{
    const unsigned n = 50;
    unsigned solved = 0, farOff = 0;
    std::string which;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        veltrane_scenes::Scene scene = veltrane_scenes::makeScene(seed, {n, SceneKind::planar, 1.0, 1.0});
        const std::vector<bool> outlier = veltrane_scenes::addOutliers(scene, seed * 7919 + 13, 0.8, OutlierKind::near);
        const Flat flat = flatten(scene);
        const veltrane::RobustPoseResult robust =
            veltrane::estimatePoseRobust(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        if (robust.status != PoseStatus::solved)
            continue;
        ++solved;
        std::vector<double> points, pixels;
        for (std::size_t i = 0; i < n; ++i)
            if (!outlier[i]) {
                points.insert(points.end(), flat.points.begin() + 3 * i, flat.points.begin() + 3 * i + 3);
                pixels.insert(pixels.end(), flat.pixels.begin() + 2 * i, flat.pixels.begin() + 2 * i + 2);
            }
        const veltrane::PoseResult reference =
            veltrane::estimatePose(points.size() / 3, points.data(), pixels.data(), sceneIntrinsics());
        ASSERT_EQ(reference.status, PoseStatus::solved) << "seed " << seed << ": " << describe(reference);
        const auto& C = reference.covariance;
        const double rotationSigma = std::sqrt(C[0] + C[7] + C[14]);
        const double off = veltrane::pose_detail::rotationAngle(robust.rotation, reference.rotation);
        if (off > 6 * rotationSigma) {
            ++farOff;
            which += " " + std::to_string(seed) + " (" + std::to_string(off / rotationSigma) + " σ)";
        }
    }
    EXPECT_GE(solved, 190u);
    EXPECT_LE(farOff, 2u) << "far off:" << which;
}

}  // namespace
