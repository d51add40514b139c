// The two-point solvers for a known vertical direction against scenes with a known pose:
// every solution keeps the verticals aligned and puts both points on their rays, the truth
// is among them, and the degenerate geometries (a vertical along the optical axis or
// against it, points on one vertical line, parallel rays, no vertical) give no NaN.
#include "pose/minimal/upright_p2p.h"

#include <gtest/gtest.h>

#include "minimal_scenes.h"

namespace {

using namespace minimal_scenes;

struct UprightCase {
    const char* name;
    double spread;           // the rig's centres apart (0: a single camera at the origin)
    Vector3 cameraVertical;  // (0, 0, 0): a random one
};

class UprightP2P : public ::testing::TestWithParam<UprightCase> {};

// A scene with the truth's vertical: the object's vertical is random, the camera's is R·it.
RigScene<2> uprightScene(veltrane_scenes::SceneRandom& random, const UprightCase& c, Vector3& cameraVertical,
                         Vector3& objectVertical)
{
    RigScene<2> scene = randomRig<2>(random, c.spread);
    if (c.spread == 0.0) {
        // A single camera at the origin: the scene's common centre moved there.
        scene.truth.translation = scene.truth.translation - scene.centres[0];
        scene.centres[0] = scene.centres[1] = {0, 0, 0};
    }
    cameraVertical = norm(c.cameraVertical) > 0.0 ? c.cameraVertical : convert(random.unitVector());
    objectVertical = random.uniform(0.5, 2.0) * multiplyTransposed(scene.truth.rotation, cameraVertical);
    return scene;
}

int solve(const UprightCase& c, const Vector3& cameraVertical, const Vector3& objectVertical, const RigScene<2>& scene,
          Pose solutions[maximumUprightP2PSolutions])
{
    if (c.spread == 0.0)
        return solveUprightP2P(cameraVertical, objectVertical, scene.directions, scene.points, solutions);
    return solveGeneralizedUprightP2P(cameraVertical, objectVertical, scene.centres, scene.directions, scene.points,
                                      solutions);
}

// Exact scenes: the truth is among the solutions to 1e-10, and every solution is a proper
// rotation that takes the object's vertical onto the camera's (1e-12 rad) and puts both
// points on their rays (1e-10 rad).
TEST_P(UprightP2P, ExactScenesGiveTheTruth)
{
    const UprightCase& c = GetParam();
    veltrane_scenes::SceneRandom random(59);
    int two = 0;
    for (int trial = 0; trial < 500; ++trial) {
        Vector3 cameraVertical, objectVertical;
        const RigScene<2> scene = uprightScene(random, c, cameraVertical, objectVertical);
        Pose solutions[maximumUprightP2PSolutions];
        const int count = solve(c, cameraVertical, objectVertical, scene, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (int s = 0; s < count; ++s) {
            EXPECT_TRUE(properRotation(solutions[s].rotation, 1e-12));
            const Vector3 turned = multiply(solutions[s].rotation, objectVertical);
            EXPECT_LT(std::atan2(norm(cross(turned, cameraVertical)), dot(turned, cameraVertical)), 1e-12);
            EXPECT_LT(worstRayAngle(scene, solutions[s]), 1e-10);
        }
        EXPECT_LT(nearestToTruth(solutions, count, scene.truth), 1e-10);
        two += count == 2;
    }
    EXPECT_GT(two, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UprightP2P,
    ::testing::Values(UprightCase{"randomVertical", 0.0, {0, 0, 0}}, UprightCase{"verticalAlongTheImageY", 0.0, {0, 1, 0}},
                      UprightCase{"verticalAlongTheOpticalAxis", 0.0, {0, 0, 1}},
                      UprightCase{"verticalAgainstTheOpticalAxis", 0.0, {0, 0, -1}},
                      UprightCase{"rig", 1.0, {0, 0, 0}}, UprightCase{"rigNearlyCentral", 1e-9, {0, -1, 0}}),
    [](const ::testing::TestParamInfo<UprightCase>& info) { return std::string(info.param.name); });

// Geometry that fixes no pose gives no solution rather than NaN: both points on one
// vertical line (the angle free), parallel rays, a zero or non-finite vertical or ray,
// both rays horizontal.
TEST(UprightP2PDegenerate, NoSolutionWithoutNaN)
{
    const Vector3 up = {0, -1, 0};
    const Vector3 rays[2] = {{0.1, 0.2, 1}, {-0.3, 0.1, 1}};
    const Vector3 points[2] = {5.0 * rays[0], 4.0 * rays[1]};  // at the identity pose
    Pose solutions[maximumUprightP2PSolutions];
    ASSERT_GT(solveUprightP2P(up, up, rays, points, solutions), 0);
    const Vector3 vertical[2] = {{0.5, 2, 5}, {0.5, -1, 5}};
    EXPECT_EQ(solveUprightP2P(up, up, rays, vertical, solutions), 0);
    const Vector3 parallel[2] = {rays[0], 3.0 * rays[0]};
    EXPECT_EQ(solveUprightP2P(up, up, parallel, points, solutions), 0);
    EXPECT_EQ(solveUprightP2P({0, 0, 0}, up, rays, points, solutions), 0);
    EXPECT_EQ(solveUprightP2P({NAN, 1, 0}, up, rays, points, solutions), 0);
    const Vector3 zeroRay[2] = {rays[0], {0, 0, 0}};
    EXPECT_EQ(solveUprightP2P(up, up, zeroRay, points, solutions), 0);
    const Vector3 horizontal[2] = {{1, 0, 0.5}, {-1, 0, 1}};
    EXPECT_EQ(solveUprightP2P({0, 0, 1}, {0, 0, 1}, horizontal, points, solutions), 0);
    const Vector3 centres[2] = {{0, 0, 0}, {INFINITY, 0, 0}};
    EXPECT_EQ(solveGeneralizedUprightP2P(up, up, centres, rays, points, solutions), 0);
}

}  // namespace
