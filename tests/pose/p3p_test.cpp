// The three-point solver against triples with a known pose: every solution it gives puts
// the three points on their rays, the true pose is among them, the number of solutions
// matches an independent count of the real roots, and thin triangles or nearly parallel
// rays give finite rotations, never NaN.
#include "pose/minimal/p3p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "minimal_scenes.h"
#include "scene_generator.h"

namespace {

using veltrane::Vector3;
using veltrane::pose_detail::Pose;
using namespace veltrane::pose_detail;

struct Triple {
    Vector3 rays[3];
    Vector3 points[3];
    Pose truth;
};

Vector3 convert(const veltrane_scenes::Vector3& v) { return {v.x, v.y, v.z}; }

// Three points in the viewing volume of a random camera; rays of random length.
Triple randomTriple(veltrane_scenes::SceneRandom& random)
{
    Triple triple;
    const veltrane_scenes::Rotation rotation = random.rotation();
    triple.truth.rotation = rotation.m;
    triple.truth.translation = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
    for (int i = 0; i < 3; ++i) {
        const double depth = random.uniform(2, 10);
        const Vector3 x = {depth * random.uniform(-0.5, 0.5), depth * random.uniform(-0.5, 0.5), depth};
        triple.rays[i] = random.uniform(0.1, 10) * x;
        triple.points[i] = multiplyTransposed(rotation.m, x - triple.truth.translation);
    }
    return triple;
}

bool properRotation(const veltrane::Matrix3& R, double tolerance)
{
    const veltrane::Matrix3 product = multiply(transposed(R), R);
    for (int k = 0; k < 9; ++k)
        if (!(std::fabs(product[k] - (k % 4 == 0 ? 1.0 : 0.0)) <= tolerance))
            return false;
    const double det = dot(row(R, 0), cross(row(R, 1), row(R, 2)));
    return std::fabs(det - 1.0) <= tolerance;
}

// The largest angle between a ray and R·X + t over the three points.
double worstRayAngle(const Triple& triple, const Pose& pose)
{
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        const Vector3 x = cameraPoint(pose, triple.points[i]);
        worst = std::fmax(worst, std::atan2(norm(cross(x, triple.rays[i])), dot(x, triple.rays[i])));
    }
    return worst;
}

double poseDistance(const Pose& a, const Pose& b)
{
    return rotationAngle(a.rotation, b.rotation) + norm(a.translation - b.translation) / (1.0 + norm(b.translation));
}

// The positive real solutions counted without the solver: λ₁ swept over its range, λ₂
// and λ₃ taken on each branch of the first two equations, and the sign changes of the
// third counted. A root at the end of a branch, where two branches meet, can hide from it,
// so it is a lower bound; the solver's own solutions are checked against the equations.
int countedSolutions(const Triple& triple)
{
    Vector3 y[3];
    for (int i = 0; i < 3; ++i)
        y[i] = (1.0 / norm(triple.rays[i])) * triple.rays[i];
    const auto squared = [](const Vector3& v) { return dot(v, v); };
    const double a12 = squared(triple.points[0] - triple.points[1]);
    const double a13 = squared(triple.points[0] - triple.points[2]);
    const double a23 = squared(triple.points[1] - triple.points[2]);
    const double b12 = dot(y[0], y[1]), b13 = dot(y[0], y[2]), b23 = dot(y[1], y[2]);
    const double top = std::fmin(std::sqrt(a12 / (1 - b12 * b12)), std::sqrt(a13 / (1 - b13 * b13)));
    const int steps = 50000;
    return minimal_scenes::signChangesOnBranches(steps, [&](int branch, int step, double& g) {
        const double s2 = branch & 1 ? 1.0 : -1.0, s3 = branch & 2 ? 1.0 : -1.0;
        const double l1 = top * step / steps;
        const double l2 = b12 * l1 + s2 * std::sqrt(std::fmax(0.0, a12 - l1 * l1 * (1 - b12 * b12)));
        const double l3 = b13 * l1 + s3 * std::sqrt(std::fmax(0.0, a13 - l1 * l1 * (1 - b13 * b13)));
        if (!(l2 > 0.0 && l3 > 0.0))
            return false;
        g = l2 * l2 + l3 * l3 - 2 * b23 * l2 * l3 - a23;
        return true;
    });
}

// Exact triples: the truth is among the solutions to 1e-10 (observed ~1e-14), every
// solution is a proper rotation that puts all three points on their rays (1e-10 rad),
// they are distinct, and none of the real roots counted independently is missing; random
// triples make 1 to 4 of them.
TEST(P3P, ExactTriplesGiveEverySolution)
{
    veltrane_scenes::SceneRandom random(17);
    std::map<int, int> histogram;
    for (int trial = 0; trial < 400; ++trial) {
        const Triple triple = randomTriple(random);
        Pose solutions[maximumP3PSolutions];
        const int count = solveP3P(triple.rays, triple.points, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial));
        double nearest = INFINITY;
        for (int s = 0; s < count; ++s) {
            EXPECT_TRUE(properRotation(solutions[s].rotation, 1e-12));
            EXPECT_LT(worstRayAngle(triple, solutions[s]), 1e-10);
            nearest = std::fmin(nearest, poseDistance(solutions[s], triple.truth));
            for (int other = 0; other < s; ++other)
                EXPECT_GT(poseDistance(solutions[s], solutions[other]), 1e-8);
        }
        EXPECT_LT(nearest, 1e-10);
        EXPECT_GE(count, countedSolutions(triple));
        ++histogram[count];
    }
    EXPECT_GT(histogram[4], 0);
    EXPECT_GT(histogram[2], 0);
}

// The depths scale with the object: the same triples in units of a power of two from 2⁻⁴⁶⁵
// (1e-140) to 2⁴⁶⁵ give the same solutions bit for bit, scaled, as every step of the solver
// commutes with an exact scaling until the frames' squared lengths leave the normal range.
TEST(P3P, SolutionsScaleWithTheObjectsUnits)
{
    veltrane_scenes::SceneRandom random(41);
    for (int trial = 0; trial < 50; ++trial) {
        const Triple triple = randomTriple(random);
        Pose reference[maximumP3PSolutions];
        const int count = solveP3P(triple.rays, triple.points, reference);
        ASSERT_GT(count, 0);
        for (int exponent : {-465, -66, 66, 465}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", units 2^" + std::to_string(exponent));
            const double units = std::ldexp(1.0, exponent);
            const Vector3 points[3] = {units * triple.points[0], units * triple.points[1], units * triple.points[2]};
            Pose scaled[maximumP3PSolutions];
            ASSERT_EQ(solveP3P(triple.rays, points, scaled), count);
            for (int s = 0; s < count; ++s) {
                EXPECT_EQ(scaled[s].rotation, reference[s].rotation);
                EXPECT_EQ((1.0 / units) * scaled[s].translation, reference[s].translation);
            }
        }
    }
}

struct NearDegenerateCase {
    const char* name;
    double thinness;    // the third point's offset from the line of the first two, in m
    double separation;  // the angle between the first two rays, in radians (0: as drawn)
    double tolerance;   // how close the truth must come back; NaN: no solution required
};

class P3PNearDegenerate : public ::testing::TestWithParam<NearDegenerateCase> {};

// A thin triangle or two nearly parallel rays: whatever comes back is a finite proper
// rotation that fits the rays as well as the conditioning allows, and where the data
// still determine the pose the truth is among the solutions.
TEST_P(P3PNearDegenerate, FiniteAndTrueWhereDetermined)
{
    const NearDegenerateCase& c = GetParam();
    veltrane_scenes::SceneRandom random(23);
    for (int trial = 0; trial < 50; ++trial) {
        Triple triple;
        triple.truth.rotation = random.rotation().m;
        triple.truth.translation = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(4, 6)};
        // Camera points: two at either end of a 1 m segment, the third near its middle.
        const Vector3 axis = random.unitVector().x > 2 ? Vector3{0, 0, 0} : convert(random.unitVector());
        const Vector3 offset = cross(axis, convert(random.unitVector()));
        const Vector3 centre = {random.uniform(-0.5, 0.5), random.uniform(-0.5, 0.5), random.uniform(4, 6)};
        Vector3 x[3] = {centre - 0.5 * axis, centre + 0.5 * axis,
                        centre + random.uniform(-0.3, 0.3) * axis + (c.thinness / norm(offset)) * offset};
        if (c.separation > 0.0)
            x[1] = (norm(x[1]) / norm(x[0])) * x[0] + (c.separation * norm(x[1])) * convert(random.unitVector());
        for (int i = 0; i < 3; ++i) {
            triple.rays[i] = x[i];
            triple.points[i] = multiplyTransposed(triple.truth.rotation, x[i] - triple.truth.translation);
        }
        Pose solutions[maximumP3PSolutions];
        const int count = solveP3P(triple.rays, triple.points, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial));
        double nearest = INFINITY;
        for (int s = 0; s < count; ++s) {
            EXPECT_TRUE(properRotation(solutions[s].rotation, 1e-9));
            EXPECT_TRUE(std::isfinite(norm(solutions[s].translation)));
            EXPECT_LT(worstRayAngle(triple, solutions[s]), 1e-5);  // √ε times the depth ratio
            nearest = std::fmin(nearest, poseDistance(solutions[s], triple.truth));
        }
        if (!std::isnan(c.tolerance)) {
            EXPECT_LT(nearest, c.tolerance);
        }
    }
}

// Tolerances: a thin triangle and its mirror image about the long edge are two solutions
// that merge as the triangle flattens, so the depths of this near-double root are good to
// about √ε (1e-8) and the rotation about the edge to √ε over the thinness, with a factor of
// up to 100 from the depth-to-edge ratio; below 1e-6 of thinness only finiteness and the
// fit to the rays are asked. Nearly parallel rays cost ε over the separation.
INSTANTIATE_TEST_SUITE_P(
    Cases, P3PNearDegenerate,
    ::testing::Values(NearDegenerateCase{"thin1e3", 1e-3, 0.0, 1e-3},
                      NearDegenerateCase{"thin1e6", 1e-6, 0.0, std::nan("")},
                      NearDegenerateCase{"collinear", 0.0, 0.0, std::nan("")},
                      NearDegenerateCase{"rays1e4apart", 0.2, 1e-4, 1e-6},
                      NearDegenerateCase{"raysParallel", 0.2, 1e-15, std::nan("")}),
    [](const ::testing::TestParamInfo<NearDegenerateCase>& info) { return std::string(info.param.name); });

// Input that fixes no triangle: a zero or non-finite ray, two points equal.
TEST(P3P, DegenerateInputGivesNoSolution)
{
    const Vector3 rays[3] = {{0, 0, 1}, {0.1, 0, 1}, {0, 0.1, 1}};
    const Vector3 points[3] = {{0, 0, 5}, {0.5, 0, 5}, {0, 0.5, 5}};
    Pose solutions[maximumP3PSolutions];
    ASSERT_GT(solveP3P(rays, points, solutions), 0);
    Vector3 bad[3] = {rays[0], {0, 0, 0}, rays[2]};
    EXPECT_EQ(solveP3P(bad, points, solutions), 0);
    bad[1] = {NAN, 0, 1};
    EXPECT_EQ(solveP3P(bad, points, solutions), 0);
    const Vector3 repeated[3] = {points[0], points[0], points[2]};
    EXPECT_EQ(solveP3P(rays, repeated, solutions), 0);
}

}  // namespace
