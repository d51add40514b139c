// The distance solver end to end through CVeltrane::findDistances: exact data with
// distances worked out by hand, seeded scenes with a known camera, and the inputs
// that must give false with the output untouched. Accuracy bounds: the decomposition
// deflates at a relative 1e-8, which puts the typical error near 1e-11 and the worst
// seen at a few 1e-6; 1e-5 relative is the bound for every consistent scene, 1e-9
// for the hand-made example whose worst error is near 1e-11.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Veltrane.h>

#include "scene_generator.h"
#include "solver/distance_solver.h"

namespace {

using point3d = CVeltrane::point3d;
using veltrane_scenes::Scene;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A value no solver result can be, recognised bit for bit.
const double untouched = -123456.75;

// Camera at the origin, camera frame = object frame, so each ray is its point.
// Distances 5, 5, 5, 7, 9 and, with the sixth point, 11.
const std::vector<point3d> handPoints = {{0, 0, 5}, {3, 0, 4}, {0, 4, 3},
                                         {2, 3, 6}, {1, 4, 8}, {2, 6, 9}};
const std::vector<double> handDistances = {5, 5, 5, 7, 9, 11};

struct Solved {
    bool ok = false;
    std::vector<double> distances;
};

// Solves with an output array of n slots plus two guard slots, all preset to
// `untouched`; the guards must stay so.
Solved solve(const std::vector<point3d>& points, const std::vector<point3d>& rays)
{
    const unsigned n = unsigned(points.size());
    std::vector<double> output(n + 2, untouched);
    Solved solved;
    solved.ok = CVeltrane::findDistances(n, points.data(), rays.data(), output.data());
    EXPECT_EQ(output[n], untouched);
    EXPECT_EQ(output[n + 1], untouched);
    output.resize(n);
    solved.distances = output;
    return solved;
}

// The solver's core on the same arrays, for the reason of a refusal.
veltrane::SolveReport report(const std::vector<point3d>& points, const std::vector<point3d>& rays)
{
    const unsigned n = unsigned(points.size());
    std::vector<double> output(n, untouched);
    const veltrane::cluster<point3d> objects(n, const_cast<point3d*>(points.data()), 0);
    const veltrane::cluster<point3d> rayCluster(n, const_cast<point3d*>(rays.data()), 0);
    veltrane::cluster<double> distances(n, output.data(), 0);
    return veltrane::solveDistancesReporting(objects, rayCluster, distances);
}

bool allUntouched(const std::vector<double>& values)
{
    for (double v : values)
        if (std::memcmp(&v, &untouched, sizeof v) != 0)
            return false;
    return true;
}

double worstRelativeError(const std::vector<double>& computed, const std::vector<double>& truth)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        worst = std::fmax(worst, std::fabs(computed[i] - truth[i]) / truth[i]);
    return worst;
}

point3d times(const point3d& p, double factor)
{
    return point3d(p.x * factor, p.y * factor, p.z * factor);
}

std::vector<point3d> scaled(const std::vector<point3d>& points, double factor)
{
    std::vector<point3d> result;
    for (const point3d& p : points)
        result.push_back(times(p, factor));
    return result;
}

struct SceneData {
    std::vector<point3d> points;
    std::vector<point3d> rays;
    std::vector<double> distances;
};

SceneData sceneData(const Scene& scene)
{
    return {veltrane_scenes::convertPoints<point3d>(scene.objectPoints),
            veltrane_scenes::convertPoints<point3d>(scene.rays), scene.distances};
}

TEST(DistanceSolver, HandMadeFivePointsGiveFiveFiveFiveSevenNine)
{
    for (unsigned n : {5u, 6u}) {
        const std::vector<point3d> points(handPoints.begin(), handPoints.begin() + n);
        const Solved solved = solve(points, points);
        ASSERT_TRUE(solved.ok) << "n = " << n;
        const std::vector<double> truth(handDistances.begin(), handDistances.begin() + n);
        EXPECT_LT(worstRelativeError(solved.distances, truth), 1e-9) << "n = " << n;
    }
}

TEST(DistanceSolver, ConsistentScenesGiveTheTrueDistances)
{
    // n = 5 ... 30 in general position, exact pixels: none refused.
    for (unsigned n : {5u, 6u, 7u, 8u, 9u, 10u, 12u, 15u, 20u, 30u}) {
        const unsigned seeds = n <= 10 ? 6 : 1;
        for (unsigned seed = 1; seed <= seeds; ++seed) {
            SceneOptions options;
            options.pointCount = n;
            const SceneData scene = sceneData(veltrane_scenes::makeScene(1000 * n + seed, options));
            const Solved solved = solve(scene.points, scene.rays);
            ASSERT_TRUE(solved.ok) << "n = " << n << ", seed " << 1000 * n + seed;
            EXPECT_LT(worstRelativeError(solved.distances, scene.distances), 1e-5)
                << "n = " << n << ", seed " << 1000 * n + seed;
        }
    }
}

TEST(DistanceSolver, NoisyScenesAreNotRefused)
{
    // 0 to 2 pixels of noise, 5 to 20 points, general and (near-)planar objects: the
    // rank test must not mistake noise for degeneracy.
    veltrane_scenes::SceneRandom random(4242);
    for (unsigned trial = 0; trial < 60; ++trial) {
        SceneOptions options;
        options.pointCount = 5 + trial % 16;
        options.kind = trial % 3 == 0   ? SceneKind::general
                    : trial % 3 == 1 ? SceneKind::nearPlanar
                                     : SceneKind::planar;
        options.noisePixels = 2.0 * random.uniform();
        const SceneData scene = sceneData(veltrane_scenes::makeScene(random, options));
        const Solved solved = solve(scene.points, scene.rays);
        EXPECT_TRUE(solved.ok) << "trial " << trial << ", " << options.pointCount << " points, "
                               << veltrane_scenes::sceneKindName(options.kind) << ", "
                               << options.noisePixels << " px";
        for (double d : solved.distances)
            EXPECT_TRUE(std::isfinite(d));
    }
}

TEST(DistanceSolver, RayLengthsDoNotMatter)
{
    const std::vector<point3d> points(handPoints.begin(), handPoints.begin() + 6);
    const Solved reference = solve(points, points);
    ASSERT_TRUE(reference.ok);

    // Powers of two scale dot products and lengths exactly: the same bits.
    std::vector<point3d> rays = points;
    for (std::size_t i = 0; i < rays.size(); ++i)
        rays[i] = times(points[i], std::ldexp(1.0, int(7 * i) - 20));
    const Solved powers = solve(points, rays);
    ASSERT_TRUE(powers.ok);
    EXPECT_EQ(std::memcmp(powers.distances.data(), reference.distances.data(),
                          sizeof(double) * points.size()),
              0);

    // Any other positive factors change the cosines by rounding only.
    const double factors[6] = {0.3, 7.0, 1e-3, 123.456, 2.5e4, 0.77};
    for (std::size_t i = 0; i < rays.size(); ++i)
        rays[i] = times(points[i], factors[i]);
    const Solved other = solve(points, rays);
    ASSERT_TRUE(other.ok);
    EXPECT_LT(worstRelativeError(other.distances, reference.distances), 1e-9);
}

// Rays of the exact examples and of seeded scenes, as the scenes give them and at
// powers of two that keep their products normal.
std::vector<point3d> ordinaryRays()
{
    std::vector<point3d> rays(handPoints);
    for (unsigned n : {5u, 8u, 12u, 20u}) {
        SceneOptions options;
        options.pointCount = n;
        const SceneData scene = sceneData(veltrane_scenes::makeScene(4000 + n, options));
        rays.insert(rays.end(), scene.rays.begin(), scene.rays.end());
    }
    const std::size_t given = rays.size();
    for (int exponent : {-300, -40, -1, 3, 60, 400})
        for (std::size_t r = 0; r < given; ++r)
            rays.push_back(times(rays[r], std::ldexp(1.0, exponent)));
    return rays;
}

// Bringing rays to unit size changes no cosine of an ordinary input, so no result.
TEST(DistanceSolver, RaysAtUnitSizeGiveTheCosinesOfTheRaysAsGiven)
{
    const std::vector<point3d> rays = ordinaryRays();
    for (std::size_t a = 0; a < rays.size(); a += 7)
        for (std::size_t b = 0; b < rays.size(); b += 5) {
            point3d sa, sb;
            ASSERT_TRUE(veltrane::scaleRayToUnitSize(rays[a], sa));
            ASSERT_TRUE(veltrane::scaleRayToUnitSize(rays[b], sb));
            const double given =
                veltrane::cosineBetween(rays[a], rays[b], rays[a].length(), rays[b].length());
            const double unit = veltrane::cosineBetween(sa, sb, sa.length(), sb.length());
            ASSERT_EQ(std::memcmp(&given, &unit, sizeof given), 0) << "rays " << a << ", " << b;
        }
}

// A pair's distance and cosine are formed once and serve every triple: that holds only
// because each is the same bits whichever way round the pair is formed, signed zeros and
// tiny values included.
TEST(DistanceSolver, PairValuesAreTheSameBitsEitherWayRound)
{
    std::vector<point3d> points = ordinaryRays();
    points.push_back({0.0, -0.0, 1e-310});
    points.push_back({-0.0, 0.0, -1e-310});
    points.push_back({1e-160, -3e-170, 2.5});
    for (std::size_t a = 0; a < points.size(); a += 3)
        for (std::size_t b = 0; b < points.size(); b += 4) {
            const point3d &p = points[a], &q = points[b];
            const double d1 = veltrane::distanceBetween(p, q), d2 = veltrane::distanceBetween(q, p);
            const double c1 = veltrane::cosineBetween(p, q, p.length(), q.length());
            const double c2 = veltrane::cosineBetween(q, p, q.length(), p.length());
            ASSERT_EQ(std::memcmp(&d1, &d2, sizeof d1), 0) << a << ", " << b;
            ASSERT_EQ(std::memcmp(&c1, &c2, sizeof c1), 0) << a << ", " << b;
        }
}

// Rays of any finite non-zero length, the whole scene's or a single one, from 2^-1000 to
// 2^1000 (and subnormal): solved with the usual accuracy, never a wrong true. Components
// near 1e-160 once had subnormal squares, and the call returned true with errors up to
// 18 times the distance.
TEST(DistanceSolver, ShortAndLongRaysAreSolvedAlike)
{
    SceneOptions options;
    options.pointCount = 8;
    const SceneData scene = sceneData(veltrane_scenes::makeScene(8008, options));
    const Solved given = solve(scene.points, scene.rays);
    ASSERT_TRUE(given.ok);
    std::vector<int> exponents;
    for (int e = -1000; e <= 1000; e += 40)
        exponents.push_back(e);
    for (int e : {-537, -536, -523, -510, -505, 511, 512})
        exponents.push_back(e);
    for (int e : exponents) {
        const double factor = std::ldexp(1.0, e);
        const Solved whole = solve(scene.points, scaled(scene.rays, factor));
        ASSERT_TRUE(whole.ok) << "rays times 2^" << e;
        EXPECT_LT(worstRelativeError(whole.distances, scene.distances), 1e-5) << "2^" << e;
        for (unsigned i : {0u, 5u}) {
            std::vector<point3d> rays = scene.rays;
            rays[i] = times(rays[i], factor);
            const Solved one = solve(scene.points, rays);
            ASSERT_TRUE(one.ok) << "ray " << i << " times 2^" << e;
            EXPECT_LT(worstRelativeError(one.distances, scene.distances), 1e-5)
                << "ray " << i << " times 2^" << e;
        }
    }
    // Subnormal components, and the ray once refused as of zero length.
    for (const point3d& ray : {point3d(1e-170, 0, 0), point3d(4e-320, 1e-321, -0.0)}) {
        point3d unit;
        ASSERT_TRUE(veltrane::scaleRayToUnitSize(ray, unit));
        EXPECT_GE(std::fabs(unit.x), 0.5);
        EXPECT_LT(std::fabs(unit.x), 1.0);
    }
    std::vector<point3d> rays = scene.rays;
    rays[3] = times(rays[3], 1e-312);
    const Solved subnormal = solve(scene.points, rays);
    ASSERT_TRUE(subnormal.ok);
    EXPECT_LT(worstRelativeError(subnormal.distances, scene.distances), 1e-5);
}

TEST(DistanceSolver, AnyUnitWorks)
{
    const std::vector<point3d> points(handPoints.begin(), handPoints.begin() + 5);
    const std::vector<double> truth(handDistances.begin(), handDistances.begin() + 5);
    const Solved metres = solve(points, points);
    ASSERT_TRUE(metres.ok);

    // A power of two changes only the exponent of every coordinate: the distances
    // are those of the unscaled object times the same power, bit for bit.
    for (int exponent : {-60, -10, -1, 1, 10, 60}) {
        const Solved solved = solve(scaled(points, std::ldexp(1.0, exponent)), points);
        ASSERT_TRUE(solved.ok) << "2^" << exponent;
        for (std::size_t i = 0; i < truth.size(); ++i)
            EXPECT_EQ(solved.distances[i], std::ldexp(metres.distances[i], exponent))
                << "2^" << exponent << ", point " << i;
    }

    // Millimetres and other decimal units round every coordinate, so only the
    // accuracy is the same (without the normalisation to unit size, millimetres
    // were 10.9 % off).
    for (double unit : {1e-20, 1e-6, 1e-3, 1e2, 1e3, 1e6, 1e20}) {
        const Solved solved = solve(scaled(points, unit), points);
        ASSERT_TRUE(solved.ok) << "unit " << unit;
        std::vector<double> expected;
        for (double d : truth)
            expected.push_back(d * unit);
        EXPECT_LT(worstRelativeError(solved.distances, expected), 1e-5)
            << "unit " << unit;
    }

    // A seeded scene in millimetres against the same scene in metres.
    SceneOptions options;
    options.pointCount = 12;
    const SceneData inMetres = sceneData(veltrane_scenes::makeScene(99, options));
    options.units = 1000.0;
    const SceneData inMillimetres = sceneData(veltrane_scenes::makeScene(99, options));
    const Solved a = solve(inMetres.points, inMetres.rays);
    const Solved b = solve(inMillimetres.points, inMillimetres.rays);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_LT(worstRelativeError(a.distances, inMetres.distances), 1e-5);
    EXPECT_LT(worstRelativeError(b.distances, inMillimetres.distances), 1e-5);
}

TEST(DistanceSolver, AFailingPassKeepsTheEarlierDistancesAndLeavesTheRest)
{
    // Rays that no camera could see these points along: passes 0 and 1 still find
    // admissible ratios, the null vector of pass 2 gives four negative ones (about
    // -0.27, -0.006, -4.6e3 and -8, far from any rounding).
    const std::vector<point3d> points = {{-2, 3, 11}, {-2, -3, 6}, {4, -3, 8},
                                         {1, 2, 7},   {5, -2, 2},  {2, -2, 9}};
    const std::vector<point3d> rays = {{1, 4, 9},  {4, 3, 10},  {1, -5, 2},
                                       {0, 5, 4},  {-1, 4, 10}, {3, -5, 9}};
    const Solved solved = solve(points, rays);
    EXPECT_FALSE(solved.ok);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isfinite(solved.distances[i])) << i;
        EXPECT_GT(solved.distances[i], 0.0) << i;
    }
    EXPECT_TRUE(allUntouched({solved.distances.begin() + 2, solved.distances.end()}));
    const veltrane::SolveReport why = report(points, rays);
    EXPECT_EQ(why.outcome, veltrane::SolveOutcome::noAdmissibleRatio);
    EXPECT_EQ(why.referencePoint, 2u);
}

// Inputs that must give false with nothing written.
struct RefusedCase {
    const char* name;
    std::vector<point3d> points;
    std::vector<point3d> rays;
    veltrane::SolveOutcome outcome;  // the reason the solver's core gives
};


std::vector<point3d> handFive() { return {handPoints.begin(), handPoints.begin() + 5}; }

std::vector<point3d> withPoint(std::vector<point3d> points, unsigned i, point3d p)
{
    points[i] = p;
    return points;
}

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedInput : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInput, GivesFalseAndWritesNothing)
{
    const Solved solved = solve(GetParam().points, GetParam().rays);
    EXPECT_FALSE(solved.ok);
    EXPECT_TRUE(allUntouched(solved.distances));
    EXPECT_EQ(report(GetParam().points, GetParam().rays).outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    DistanceSolver, RefusedInput,
    ::testing::Values(
        RefusedCase{"NanCoordinate", withPoint(handFive(), 3, {2, nan, 6}), handFive(),
                    veltrane::SolveOutcome::unusableObject},
        RefusedCase{"InfiniteCoordinate", withPoint(handFive(), 0, {0, 0, -inf}), handFive(),
                    veltrane::SolveOutcome::unusableObject},
        RefusedCase{"CoordinatesWhoseSpreadOverflows", scaled(handFive(), 1e160), handFive(),
                    veltrane::SolveOutcome::unusableObject},
        RefusedCase{"NanRay", handFive(), withPoint(handFive(), 4, {nan, 4, 8}),
                    veltrane::SolveOutcome::unusableRay},
        RefusedCase{"InfiniteRay", handFive(), withPoint(handFive(), 1, {3, inf, 4}),
                    veltrane::SolveOutcome::unusableRay},
        RefusedCase{"ZeroRay", handFive(), withPoint(handFive(), 2, {0, 0, 0}),
                    veltrane::SolveOutcome::unusableRay},
        // A finite ray is usable however long or short (its length overflowing, once a
        // refusal, is no reason: rays are brought to unit size first); one with a zero
        // and a non-finite component is not.
        RefusedCase{"RayWithZeroAndInfiniteComponents", handFive(),
                    withPoint(handFive(), 0, {0, 0, -inf}), veltrane::SolveOutcome::unusableRay},
        RefusedCase{"AllPointsEqual", std::vector<point3d>(5, point3d(1, 2, 3)), handFive(),
                    veltrane::SolveOutcome::unusableObject},
        RefusedCase{"CollinearPoints",
                    {{-2, 1, 5}, {-1, 1, 5}, {0, 1, 5}, {1, 1, 5}, {2, 1, 5}},
                    {{-2, 1, 5}, {-1, 1, 5}, {0, 1, 5}, {1, 1, 5}, {2, 1, 5}},
                    veltrane::SolveOutcome::noUniqueSolution},
        RefusedCase{"DuplicatedPoint", withPoint(handFive(), 4, handPoints[3]),
                    withPoint(handFive(), 4, handPoints[3]),
                    veltrane::SolveOutcome::noUniqueSolution},
        // The plane y = 0 holds the camera centre and every point.
        RefusedCase{"CameraInThePlaneOfThePoints",
                    {{0, 0, 5}, {3, 0, 4}, {-3, 0, 4}, {1, 0, 7}, {-2, 0, 6}},
                    {{0, 0, 5}, {3, 0, 4}, {-3, 0, 4}, {1, 0, 7}, {-2, 0, 6}},
                    veltrane::SolveOutcome::noUniqueSolution},
        RefusedCase{"FourPoints", {handPoints.begin(), handPoints.begin() + 4},
                    {handPoints.begin(), handPoints.begin() + 4},
                    veltrane::SolveOutcome::inadmissible}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(DistanceSolver, NullArraysAreRefusedWithoutBeingTouched)
{
    const std::vector<point3d> points = handFive();
    std::vector<double> output(5, untouched);
    EXPECT_FALSE(CVeltrane::findDistances(5, nullptr, points.data(), output.data()));
    EXPECT_FALSE(CVeltrane::findDistances(5, points.data(), nullptr, output.data()));
    EXPECT_TRUE(allUntouched(output));
    EXPECT_FALSE(CVeltrane::findDistances(5, points.data(), points.data(), nullptr));
    EXPECT_FALSE(CVeltrane::findDistances(6, nullptr, nullptr, nullptr));
}

TEST(DistanceSolver, SizesThatDoNotFitAreRefusedBeforeAnythingIsRead)
{
    // Rows (n-1)(n-2)/2, formed without wrapping at any n.
    EXPECT_EQ(veltrane::coefficientRowCount(5), 6u);
    EXPECT_EQ(veltrane::coefficientRowCount(6), 10u);
    EXPECT_EQ(veltrane::coefficientRowCount(7), 15u);
    EXPECT_EQ(veltrane::coefficientRowCount(UINT_MAX), 9223372026117357571u);  // (2^32-2)(2^32-3)/2

    // 41450 points make 858,989,076 rows, 4,294,945,380 elements; one more point
    // makes more elements than an unsigned count holds.
    EXPECT_TRUE(veltrane::coefficientMatrixFits(41450));
    EXPECT_FALSE(veltrane::coefficientMatrixFits(41451));
    EXPECT_FALSE(veltrane::coefficientMatrixFits(UINT_MAX));

    // Arrays of five only: reading a sixth element would be out of bounds.
    const std::vector<point3d> points = handFive();
    std::vector<double> output(5, untouched);
    for (unsigned n : {41451u, 100000u, UINT_MAX})
        EXPECT_FALSE(CVeltrane::findDistances(n, points.data(), points.data(), output.data())) << n;
    EXPECT_TRUE(allUntouched(output));
}

// The averaging rule of a pass: admissible ratios are 0 <= q < +inf.
struct RatioCase {
    const char* name;
    double ratios[4];
    bool ok;
    double distance;
};

void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class AveragingRule : public ::testing::TestWithParam<RatioCase> {};

TEST_P(AveragingRule, AveragesTheAdmissibleRatios)
{
    double distance = untouched;
    const bool ok = veltrane::distanceFromRatios(GetParam().ratios, distance);
    ASSERT_EQ(ok, GetParam().ok);
    if (!ok) {
        EXPECT_EQ(distance, untouched);
        return;
    }
    // Bit for bit, the sign of zero included.
    const double expected = GetParam().distance;
    EXPECT_EQ(std::memcmp(&distance, &expected, sizeof distance), 0) << distance;
}

INSTANTIATE_TEST_SUITE_P(
    DistanceSolver, AveragingRule,
    ::testing::Values(
        RatioCase{"NegativeAndInfiniteAreLeftOut", {4.0, -1.0, 9.0, inf}, true, std::sqrt(6.5)},
        RatioCase{"NanIsLeftOut", {4.0, nan, 9.0, 16.0}, true, std::sqrt(29.0 / 3.0)},
        RatioCase{"ZeroIsAdmissible", {0.0, -1.0, -2.0, -3.0}, true, 0.0},
        // The sum starts at +0.0, so a -0.0 ratio gives +0.0, not -0.0.
        RatioCase{"NegativeZeroGivesPositiveZero", {-0.0, -1.0, -2.0, -3.0}, true, 0.0},
        // Added in the order q0 .. q3: (1 + 2^-53) + 2^-53 rounds to 1 each time.
        RatioCase{"AddedInOrder", {1.0, 0x1p-53, 0x1p-53, -1.0}, true, std::sqrt(1.0 / 3.0)},
        RatioCase{"FourAdmissible", {4.0, 4.0, 4.0, 4.0}, true, 2.0},
        RatioCase{"AllNegative", {-1.0, -4.0, -9.0, -16.0}, false, 0.0},
        RatioCase{"NothingAdmissible", {nan, inf, -inf, -0.5}, false, 0.0}),
    [](const ::testing::TestParamInfo<RatioCase>& info) { return std::string(info.param.name); });

}  // namespace
