// The four-point solver with unknown focal length against quadruples seen by a known
// camera (f from 300 to 5,000 px): the truth is among the solutions, every solution is a
// proper rotation with f > 0 and the points in front, and near-degenerate quadruples
// (nearly coplanar, nearly collinear, on the optical axis) give finite results, never NaN.
#include "pose/minimal/p4pf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "scene_generator.h"

namespace {

using veltrane::Vector3;
using namespace veltrane::pose_detail;

struct Quadruple {
    double pixels[8];
    Vector3 points[4];
    FocalPose truth;
};

Vector3 convert(const veltrane_scenes::Vector3& v) { return {v.x, v.y, v.z}; }

// The camera points given, the object points and pixels made from a random pose and focal.
Quadruple fromCameraPoints(veltrane_scenes::SceneRandom& random, const Vector3 camera[4], double focal)
{
    Quadruple q;
    q.truth.focal = focal;
    q.truth.pose.rotation = random.rotation().m;
    q.truth.pose.translation = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
    for (int i = 0; i < 4; ++i) {
        q.pixels[2 * i] = focal * camera[i][0] / camera[i][2];
        q.pixels[2 * i + 1] = focal * camera[i][1] / camera[i][2];
        q.points[i] = multiplyTransposed(q.truth.pose.rotation, camera[i] - q.truth.pose.translation);
    }
    return q;
}

// A focal length log-uniform in [300, 5000] px; points within its field of view of a
// 1,000 px image (half-width tan = 500 / f), at depths 2 to 10.
double randomFocal(veltrane_scenes::SceneRandom& random) { return 300.0 * std::exp(random.uniform(0, std::log(5000.0 / 300.0))); }

Vector3 pointInView(veltrane_scenes::SceneRandom& random, double focal)
{
    const double depth = random.uniform(2, 10), half = 500.0 / focal;
    return {depth * random.uniform(-half, half), depth * random.uniform(-half, half), depth};
}

Quadruple randomGeneral(veltrane_scenes::SceneRandom& random)
{
    const double focal = randomFocal(random);
    Vector3 camera[4];
    for (Vector3& x : camera)
        x = pointInView(random, focal);
    return fromCameraPoints(random, camera, focal);
}

// Four points on a plane through a point on the axis, tilted by 20° to 70° from face-on
Quadruple randomPlanar(veltrane_scenes::SceneRandom& random, double outOfPlane = 0.0)
{
    const double focal = randomFocal(random);
    const double tilt = random.uniform(20, 70) * M_PI / 180.0, spin = random.uniform(0, 2 * M_PI);
    const Vector3 normal = {std::sin(tilt) * std::cos(spin), std::sin(tilt) * std::sin(spin), -std::cos(tilt)};
    const Vector3 centre = {0, 0, random.uniform(4, 8)};
    Vector3 camera[4];
    for (int i = 0; i < 4; ++i) {
        // A pixel in view, its ray cut with the plane, then moved off it by ±outOfPlane.
        // (at a depth of 1 to 20: a wide view of a steep plane can meet it behind the camera).
        const double half = 500.0 / focal;
        double depth;
        Vector3 ray;
        do {
            ray = {random.uniform(-half, half), random.uniform(-half, half), 1.0};
            depth = dot(normal, centre) / dot(normal, ray);
        } while (!(depth > 1.0 && depth < 20.0));
        camera[i] = depth * ray + ((i % 2 ? 1.0 : -1.0) * outOfPlane) * normal;
    }
    return fromCameraPoints(random, camera, focal);
}

double relativeError(const FocalPose& a, const FocalPose& b)
{
    return larger(larger(std::fabs(a.focal - b.focal) / b.focal, rotationAngle(a.pose.rotation, b.pose.rotation)),
                  norm(a.pose.translation - b.pose.translation) / (1.0 + norm(b.pose.translation)));
}

// What every solution must be, whatever the input: finite, f > 0, a proper rotation, the
// four points in front of the camera.
void expectAdmissible(const Quadruple& q, const FocalPose& s)
{
    EXPECT_TRUE(std::isfinite(s.focal) && s.focal > 0.0);
    EXPECT_TRUE(properRotation(s.pose.rotation));
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(cameraPoint(s.pose, q.points[i])[2], 0.0);
}

// The nearest solution to the truth, checking each.
double nearestToTruth(const Quadruple& q, const FocalPose* solutions, int count)
{
    double nearest = INFINITY;
    for (int s = 0; s < count; ++s) {
        expectAdmissible(q, solutions[s]);
        nearest = std::fmin(nearest, relativeError(solutions[s], q.truth));
    }
    return nearest;
}

// Exact general quadruples: the truth comes back to 1e-9 in f (relative), the rotation (rad)
// and the translation (relative), for every one of them.
TEST(P4Pf, ExactGeneralQuadruplesGiveTheTrueCamera)
{
    veltrane_scenes::SceneRandom random(4);
    std::map<int, int> histogram;
    for (int trial = 0; trial < 1000; ++trial) {
        const Quadruple q = randomGeneral(random);
        FocalPose solutions[maximumP4PfSolutions];
        const int count = solveP4Pf(q.pixels, q.points, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", f = " + std::to_string(q.truth.focal));
        EXPECT_LT(nearestToTruth(q, solutions, count), 1e-9);
        ++histogram[count];
    }
    EXPECT_GT(histogram[2] + histogram[3] + histogram[4], 0);  // more than one solution happens
}

// Exact coplanar quadruples: one solution, the truth, to 1e-9.
TEST(P4Pf, ExactPlanarQuadruplesGiveTheTrueCamera)
{
    veltrane_scenes::SceneRandom random(8);
    for (int trial = 0; trial < 300; ++trial) {
        const Quadruple q = randomPlanar(random);
        FocalPose solutions[maximumP4PfSolutions];
        const int count = solveP4Pf(q.pixels, q.points, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial));
        EXPECT_EQ(count, 1);
        EXPECT_LT(nearestToTruth(q, solutions, count), 1e-9);
    }
}

double reprojectionSquares(const Quadruple& q, const FocalPose& c)
{
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        const Vector3 x = cameraPoint(c.pose, q.points[i]);
        const double du = c.focal * x[0] / x[2] - q.pixels[2 * i], dv = c.focal * x[1] / x[2] - q.pixels[2 * i + 1];
        sum += du * du + dv * dv;
    }
    return sum;
}

// Pixels with 0.5 px of noise: four points no longer fix a square-pixel camera exactly, and
// the solution nearest the truth is the least-squares fit of the eight equations near it,
// so it fits the pixels at least as well as the truth does. Noise can also turn the real
// solutions of the relaxed system complex: a few quadruples (2 % here) give none.
TEST(P4Pf, NoisyQuadruplesGiveTheLeastSquaresCameraNearTheTruth)
{
    veltrane_scenes::SceneRandom random(99);
    int found = 0, fitting = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Quadruple q = randomGeneral(random);
        for (double& p : q.pixels)
            p += 0.5 * random.normal();
        FocalPose solutions[maximumP4PfSolutions];
        const int count = solveP4Pf(q.pixels, q.points, solutions);
        int nearest = -1;
        for (int s = 0; s < count; ++s) {
            expectAdmissible(q, solutions[s]);
            if (nearest < 0 || relativeError(solutions[s], q.truth) < relativeError(solutions[nearest], q.truth))
                nearest = s;
        }
        if (nearest < 0)
            continue;
        ++found;
        fitting += reprojectionSquares(q, solutions[nearest]) <= reprojectionSquares(q, q.truth) * (1.0 + 1e-9);
    }
    EXPECT_GE(found, 380);
    EXPECT_GE(fitting, 360);
}

// The solutions do not depend on the units of the object or of the pixels: scaled by powers
// of two, the same cameras come back, f scaled with the pixels.
TEST(P4Pf, SolutionsFollowTheUnits)
{
    veltrane_scenes::SceneRandom random(15);
    for (int trial = 0; trial < 50; ++trial) {
        Quadruple q = randomGeneral(random);
        FocalPose reference[maximumP4PfSolutions], scaled[maximumP4PfSolutions];
        const int count = solveP4Pf(q.pixels, q.points, reference);
        for (double& p : q.pixels)
            p *= 0.125;
        for (Vector3& X : q.points)
            X = 1024.0 * X;
        ASSERT_EQ(solveP4Pf(q.pixels, q.points, scaled), count);
        for (int s = 0; s < count; ++s) {
            EXPECT_NEAR(scaled[s].focal, 0.125 * reference[s].focal, 1e-12 * reference[s].focal);
            EXPECT_LT(rotationAngle(scaled[s].pose.rotation, reference[s].pose.rotation), 1e-12);
        }
    }
}

struct NearDegenerateCase {
    const char* name;
    int kind;          // 0: off a plane, 1: near a line, 2: near the optical axis
    double offset;     // off the plane or line (relative to the object), or the axis (rad)
    double tolerance;  // how close the truth must come back; NaN: no solution required
};

class P4PfNearDegenerate : public ::testing::TestWithParam<NearDegenerateCase> {};

TEST_P(P4PfNearDegenerate, FiniteAndTrueWhereDetermined)
{
    const NearDegenerateCase& c = GetParam();
    veltrane_scenes::SceneRandom random(29);
    int found = 0;
    for (int trial = 0; trial < 100; ++trial) {
        Quadruple q;
        if (c.kind == 0) {
            q = randomPlanar(random, c.offset * 4.0);
        } else {
            const double focal = randomFocal(random);
            Vector3 camera[4];
            if (c.kind == 1) {
                // Three points on a segment 1 m long, off it by the offset, and a fourth away.
                const Vector3 a = pointInView(random, focal), direction = convert(random.unitVector());
                const Vector3 across = cross(direction, convert(random.unitVector()));
                camera[0] = a, camera[1] = a + direction;
                camera[2] = a + random.uniform(0.2, 0.8) * direction + (c.offset / norm(across)) * across;
                camera[3] = pointInView(random, focal);
            } else {
                // Every point within the angle of the optical axis, one exactly on it.
                for (int i = 0; i < 4; ++i) {
                    const double depth = random.uniform(2, 10), spread = i == 0 ? 0.0 : c.offset;
                    camera[i] = {depth * random.uniform(-spread, spread), depth * random.uniform(-spread, spread),
                                 depth};
                }
            }
            q = fromCameraPoints(random, camera, focal);
        }
        FocalPose solutions[maximumP4PfSolutions];
        const int count = solveP4Pf(q.pixels, q.points, solutions);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const double nearest = nearestToTruth(q, solutions, count);
        for (int s = 0; s < count; ++s)
            EXPECT_TRUE(std::isfinite(norm(solutions[s].pose.translation)));
        if (!std::isnan(c.tolerance)) {
            EXPECT_LT(nearest, c.tolerance);
        }
        found += nearest < 1e-6;
    }
    RecordProperty("truth_found_of_100", found);
}

// Tolerances: points off a plane by 1e-2 of the object's size are solved by the general
// route, whose (WᵀW)⁻¹ has a condition number near the inverse square of that flatness, so
// digits go (1e-7); from 1e-2 down the homography's start joins in, which Gauss–Newton
// polishes from an error of about the flatness to rounding (1e-8). Near a line or the axis
// only admissible solutions are asked (a narrow cone of rays fixes f·distance, not f).
INSTANTIATE_TEST_SUITE_P(
    Cases, P4PfNearDegenerate,
    ::testing::Values(NearDegenerateCase{"offPlane1e2", 0, 1e-2, 1e-7}, NearDegenerateCase{"offPlane1e4", 0, 1e-4, 1e-8},
                      NearDegenerateCase{"offPlane1e7", 0, 1e-7, 1e-8}, NearDegenerateCase{"nearLine1e3", 1, 1e-3, std::nan("")},
                      NearDegenerateCase{"onLine", 1, 0.0, std::nan("")},
                      NearDegenerateCase{"nearAxis1e3", 2, 1e-3, std::nan("")},
                      NearDegenerateCase{"nearAxis1e8", 2, 1e-8, std::nan("")}),
    [](const ::testing::TestParamInfo<NearDegenerateCase>& info) { return std::string(info.param.name); });

// A plane seen face-on does not fix f: no solution rather than a guess.
TEST(P4Pf, FaceOnPlaneGivesNoSolution)
{
    const Vector3 camera[4] = {{-0.5, -0.4, 5}, {0.6, -0.3, 5}, {0.2, 0.5, 5}, {-0.4, 0.3, 5}};
    Quadruple q;
    for (int i = 0; i < 4; ++i) {
        q.pixels[2 * i] = 1000.0 * camera[i][0] / camera[i][2];
        q.pixels[2 * i + 1] = 1000.0 * camera[i][1] / camera[i][2];
        q.points[i] = camera[i] - Vector3{0, 0, 5};
    }
    FocalPose solutions[maximumP4PfSolutions];
    EXPECT_EQ(solveP4Pf(q.pixels, q.points, solutions), 0);
}

// Input that fixes no camera: a non-finite pixel or point, two points equal, every pixel
// at the principal point.
TEST(P4Pf, DegenerateInputGivesNoSolution)
{
    veltrane_scenes::SceneRandom random(3);
    const Quadruple good = randomGeneral(random);
    FocalPose solutions[maximumP4PfSolutions];
    ASSERT_GT(solveP4Pf(good.pixels, good.points, solutions), 0);
    Quadruple bad = good;
    bad.pixels[3] = NAN;
    EXPECT_EQ(solveP4Pf(bad.pixels, bad.points, solutions), 0);
    bad = good;
    bad.points[2][1] = INFINITY;
    EXPECT_EQ(solveP4Pf(bad.pixels, bad.points, solutions), 0);
    bad = good;
    bad.points[3] = bad.points[1];
    EXPECT_EQ(solveP4Pf(bad.pixels, bad.points, solutions), 0);
    bad = good;
    for (double& p : bad.pixels)
        p = 0.0;
    EXPECT_EQ(solveP4Pf(bad.pixels, bad.points, solutions), 0);
}

}  // namespace
