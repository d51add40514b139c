// Measurements that no pose fits because they are a mirror image of the scene: an image
// flipped left to right or upside down, rays reversed, rays with z negated. Least squares
// finds them inconsistent; the robust pose, which can always fit a part of them, must too,
// and says why: the pose of the mirrored measurements fits them all.
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <string>

#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseStatus;
using veltrane_scenes::SceneKind;

struct MirrorCase {
    const char* name;
    bool pixels;        // pixels with intrinsics, otherwise rays
    int mirror;         // pixels: 0 left to right, 1 upside down; rays: the factors of x, y, z
    double factors[3];  // rays only
};

class Mirrored : public ::testing::TestWithParam<MirrorCase> {};

// 1 px of noise, 30 points spanning depth (a plane's mirror image is the plane seen from
// its other side, which a pose fits), 100 scenes.
TEST_P(Mirrored, IsInconsistentForBothFits)
{
    const MirrorCase& c = GetParam();
    for (SceneKind kind : {SceneKind::general})
        for (std::uint64_t seed = 1; seed <= 100; ++seed) {
            Flat flat = flatten(veltrane_scenes::makeScene(seed, veltrane_scenes::SceneOptions{30, kind, 1.0, 1.0}));
            for (std::size_t i = 0; i < 30; ++i) {
                if (c.pixels)
                    flat.pixels[2 * i + std::size_t(c.mirror)] = 800.0 - flat.pixels[2 * i + std::size_t(c.mirror)];
                for (int a = 0; a < 3; ++a)
                    flat.rays[3 * i + std::size_t(a)] *= c.factors[a];
            }
            const veltrane::PoseResult fit =
                c.pixels ? veltrane::estimatePose(30, flat.points.data(), flat.pixels.data(), sceneIntrinsics())
                         : veltrane::estimatePose(30, flat.points.data(), flat.rays.data());
            const veltrane::RobustPoseResult robust =
                c.pixels ? veltrane::estimatePoseRobust(30, flat.points.data(), flat.pixels.data(), sceneIntrinsics())
                         : veltrane::estimatePoseRobust(30, flat.points.data(), flat.rays.data());
            SCOPED_TRACE(std::string(veltrane_scenes::sceneKindName(kind)) + " seed " + std::to_string(seed));
            EXPECT_EQ(fit.status, PoseStatus::inconsistent) << describe(fit);
            EXPECT_EQ(robust.status, PoseStatus::inconsistent) << describe(robust);
            if (robust.inlierCount > 0) {
                EXPECT_NE(robust.message.find("the measurements fit a mirrored image"), std::string::npos)
                    << robust.message;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Measurements, Mirrored,
                         ::testing::Values(MirrorCase{"imageLeftToRight", true, 0, {1, 1, 1}},
                                           MirrorCase{"imageUpsideDown", true, 1, {1, 1, 1}},
                                           MirrorCase{"raysReversed", false, 0, {-1, -1, -1}},
                                           MirrorCase{"raysZNegated", false, 0, {1, 1, -1}},
                                           MirrorCase{"raysXNegated", false, 0, {-1, 1, 1}}),
                         [](const ::testing::TestParamInfo<MirrorCase>& info) { return std::string(info.param.name); });

// The mirror check must not take wrong correspondences for a mirror: half the points
// moved at random still give the pose of the other half, "solved".
TEST(Mirrored, HalfTheCorrespondencesWrongIsStillSolved)
{
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        veltrane_scenes::Scene scene = veltrane_scenes::makeScene(seed, veltrane_scenes::SceneOptions{40, SceneKind::general, 1.0, 1.0});
        veltrane_scenes::SceneRandom random(seed + 100);
        for (std::size_t i = 0; i < 40; i += 2)
            scene.pixels[i] = {random.uniform(0, 800), random.uniform(0, 800)};
        const Flat flat = flatten(scene);
        const veltrane::RobustPoseResult robust =
            veltrane::estimatePoseRobust(40, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(robust.status, PoseStatus::solved) << describe(robust);
    }
}

}  // namespace
