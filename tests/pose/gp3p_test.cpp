// The generalized three-point solver against rigs with a known pose: every solution puts
// the three points on their rays, the true pose is among them, a single camera gets the
// three-point solver's solutions, and rigs whose centres nearly coincide, or whose two rays
// share a camera, give finite proper rotations and the truth.
#include "pose/minimal/gp3p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "minimal_scenes.h"
#include "pose/minimal/p3p.h"

namespace {

using namespace minimal_scenes;

struct RigCase {
    const char* name;
    double spread;  // how far the centres lie apart, in the scene's units (points 2–10 away)
    bool shared;    // the first two rays from one camera
    double offset;  // the rig frame's origin this far from the scene (the solver works about its centres)
};

class GeneralizedP3PRigs : public ::testing::TestWithParam<RigCase> {};

// Exact rigs: the truth is among the solutions to 1e-10, every solution is a proper
// rotation that puts all three points on their rays (1e-10 rad) and they are distinct. The
// near-central rigs are the single camera perturbed by ε-sized baselines, which moves no
// solution by more than the baseline: the truth stays within 1e-10. A rig frame whose
// origin lies 1e4 away costs the centres' rounding, 1e-12 each, well inside (the
// translation's error is relative to 1 + ‖t‖).
TEST_P(GeneralizedP3PRigs, ExactRigsGiveTheTruth)
{
    const RigCase& c = GetParam();
    veltrane_scenes::SceneRandom random(31);
    std::map<int, int> histogram;
    for (int trial = 0; trial < 500; ++trial) {
        RigScene<3> scene = randomRig<3>(random, c.spread, c.shared);
        const Vector3 shift = {c.offset, -0.5 * c.offset, 0.25 * c.offset};
        for (Vector3& centre : scene.centres)
            centre = centre + shift;
        scene.truth.translation = scene.truth.translation + shift;
        Pose solutions[maximumGeneralizedP3PSolutions];
        const int count = solveGeneralizedP3P(scene.centres, scene.directions, scene.points, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (int s = 0; s < count; ++s) {
            EXPECT_TRUE(properRotation(solutions[s].rotation, 1e-12));
            EXPECT_LT(worstRayAngle(scene, solutions[s]), 1e-10);
            for (int other = 0; other < s; ++other)
                EXPECT_GT(poseDistance(solutions[s], solutions[other]), 1e-8);
        }
        EXPECT_LT(nearestToTruth(solutions, count, scene.truth), 1e-10);
        ++histogram[count];
    }
    // Rigs with several solutions are among them (random rigs give 1 to 5).
    EXPECT_GT(histogram[3] + histogram[4], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneralizedP3PRigs,
                         ::testing::Values(RigCase{"wideRig", 2.0, false, 0.0}, RigCase{"smallRig", 0.1, false, 0.0},
                                           RigCase{"twoRaysShareACamera", 1.0, true, 0.0},
                                           RigCase{"centresApart1e6", 1e-6, false, 0.0},
                                           RigCase{"centresApart1e9", 1e-9, false, 0.0},
                                           RigCase{"oneCamera", 0.0, false, 0.0},
                                           RigCase{"rigFrameFarAway", 1.0, false, 1e4},
                                           RigCase{"oneCameraFarAway", 0.0, false, 1e4}),
                         [](const ::testing::TestParamInfo<RigCase>& info) { return std::string(info.param.name); });

// The positive real solutions counted without the solver: λ₁ swept, λ₂ and λ₃ taken on
// each branch of E₁₂ and E₁₃ (the quadratics of the header's derivation, solved for the
// rig's geometry directly), and the sign changes of E₂₃ counted. A root where two branches
// meet can hide from the sweep, so it is a lower bound.
int countedSolutions(const RigScene<3>& scene)
{
    Vector3 d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = (1.0 / norm(scene.directions[i])) * scene.directions[i];
    // Point j on ray j at distance `edge` from the point P on ray i: λⱼ = dⱼ·(P − cⱼ) ± √….
    const auto onRay = [&](const Vector3& P, int j, double edge, double sign, double& depth) {
        const Vector3 offset = P - scene.centres[j];
        const double along = dot(d[j], offset), across = dot(offset, offset) - along * along;
        const double squared = edge * edge - across;
        depth = along + sign * std::sqrt(std::fmax(0.0, squared));
        return squared >= 0.0 && depth > 0.0;
    };
    const double e12 = norm(scene.points[0] - scene.points[1]), e13 = norm(scene.points[0] - scene.points[2]);
    const double e23 = norm(scene.points[1] - scene.points[2]);
    const int steps = 200000;
    const double top = 40.0;
    return signChangesOnBranches(steps, [&](int branch, int step, double& g) {
        const Vector3 P1 = scene.centres[0] + (top * step / steps) * d[0];
        double l2, l3;
        if (!onRay(P1, 1, e12, branch & 1 ? 1.0 : -1.0, l2) || !onRay(P1, 2, e13, branch & 2 ? 1.0 : -1.0, l3))
            return false;
        g = norm((scene.centres[1] + l2 * d[1]) - (scene.centres[2] + l3 * d[2])) - e23;
        return true;
    });
}

// None of the real solutions that an independent sweep finds is missing, and random rigs
// make between 1 and at least 4 of them; at one centre the solutions are the three-point
// solver's, one for one.
TEST(GeneralizedP3P, CountsMatchIndependentCounts)
{
    veltrane_scenes::SceneRandom random(7);
    int most = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const RigScene<3> scene = randomRig<3>(random, 1.5);
        Pose solutions[maximumGeneralizedP3PSolutions];
        const int count = solveGeneralizedP3P(scene.centres, scene.directions, scene.points, solutions);
        EXPECT_GE(count, countedSolutions(scene)) << "trial " << trial;
        most = std::max(most, count);
    }
    EXPECT_GE(most, 4);
    for (int trial = 0; trial < 200; ++trial) {
        const RigScene<3> scene = randomRig<3>(random, 0.0);
        Pose general[maximumGeneralizedP3PSolutions], central[maximumP3PSolutions];
        Vector3 rays[3];
        for (int i = 0; i < 3; ++i)
            rays[i] = scene.directions[i];
        // The three-point solver's camera is at the origin: the rig's centre moved there.
        const Vector3 centre = scene.centres[0];
        Vector3 points[3];
        for (int i = 0; i < 3; ++i)
            points[i] = scene.points[i];
        const int count = solveGeneralizedP3P(scene.centres, scene.directions, scene.points, general);
        const int expected = solveP3P(rays, points, central);
        ASSERT_EQ(count, expected) << "trial " << trial;
        for (int s = 0; s < expected; ++s) {
            central[s].translation = central[s].translation + centre;
            EXPECT_LT(nearestToTruth(general, count, central[s]), 1e-10) << "trial " << trial;
        }
    }
}

// Input that fixes no pose: a zero or non-finite direction or centre, two points equal,
// the three points on one line.
TEST(GeneralizedP3P, DegenerateInputGivesNoSolution)
{
    veltrane_scenes::SceneRandom random(3);
    const RigScene<3> scene = randomRig<3>(random, 1.0);
    Pose solutions[maximumGeneralizedP3PSolutions];
    ASSERT_GT(solveGeneralizedP3P(scene.centres, scene.directions, scene.points, solutions), 0);
    Vector3 bad[3] = {scene.directions[0], {0, 0, 0}, scene.directions[2]};
    EXPECT_EQ(solveGeneralizedP3P(scene.centres, bad, scene.points, solutions), 0);
    bad[1] = {NAN, 0, 1};
    EXPECT_EQ(solveGeneralizedP3P(scene.centres, bad, scene.points, solutions), 0);
    const Vector3 centres[3] = {scene.centres[0], {INFINITY, 0, 0}, scene.centres[2]};
    EXPECT_EQ(solveGeneralizedP3P(centres, scene.directions, scene.points, solutions), 0);
    const Vector3 repeated[3] = {scene.points[0], scene.points[0], scene.points[2]};
    EXPECT_EQ(solveGeneralizedP3P(scene.centres, scene.directions, repeated, solutions), 0);
    const Vector3 collinear[3] = {scene.points[0], scene.points[1], 2.0 * scene.points[1] - scene.points[0]};
    EXPECT_EQ(solveGeneralizedP3P(scene.centres, scene.directions, collinear, solutions), 0);
}

}  // namespace
