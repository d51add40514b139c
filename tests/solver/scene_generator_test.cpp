// The synthetic scenes that the solver's tests and the benchmarks are built on: the ground truth
// they carry must be the truth (points seen in front, inside the field of view, at the distances
// given), and a seed must always give the same scene.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "scene_generator.h"

namespace {

using namespace veltrane_scenes;

struct KindCase {
    const char* name;
    SceneKind kind;
};

class SceneGeneratorKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SceneGeneratorKinds, PointsLieInFrontInsideTheFieldOfViewAtTheGivenDistances)
{
    const SceneOptions options{50, GetParam().kind, 0.0, 1.0};
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const Scene scene = makeScene(seed, options);
        ASSERT_EQ(scene.objectPoints.size(), 50u);
        ASSERT_EQ(scene.rays.size(), 50u);
        ASSERT_EQ(scene.distances.size(), 50u);
        for (std::size_t i = 0; i < 50; ++i) {
            const Vector3 seen = scene.rotation.apply(scene.objectPoints[i]) + scene.translation;
            EXPECT_GE(seen.z, nearestDepth);
            EXPECT_LE(seen.z, farthestDepth);
            // Without noise the ray is the seen point divided by its depth (a few ulps apart),
            // so the image lies within tan(26.5°) of the axis.
            EXPECT_NEAR(scene.rays[i].x, seen.x / seen.z, 1e-15);
            EXPECT_NEAR(scene.rays[i].y, seen.y / seen.z, 1e-15);
            EXPECT_EQ(scene.rays[i].z, 1.0);
            EXPECT_LE(std::fabs(scene.rays[i].x), tanHalfFieldOfView + 1e-15);
            EXPECT_LE(std::fabs(scene.rays[i].y), tanHalfFieldOfView + 1e-15);
            EXPECT_NEAR(scene.distances[i], norm(seen), 4e-16 * scene.distances[i]);
        }
    }
}

TEST_P(SceneGeneratorKinds, RotationIsOrthonormalWithDeterminantOne)
{
    const Rotation r = makeScene(7, SceneOptions{10, GetParam().kind, 0.0, 1.0}).rotation;
    const Vector3 rows[3] = {{r.m[0], r.m[1], r.m[2]}, {r.m[3], r.m[4], r.m[5]}, {r.m[6], r.m[7], r.m[8]}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(dot(rows[i], rows[j]), i == j ? 1.0 : 0.0, 1e-15);
    EXPECT_NEAR(dot(cross(rows[0], rows[1]), rows[2]), 1.0, 1e-15);
}

TEST_P(SceneGeneratorKinds, SameSeedGivesTheSameSceneBitForBit)
{
    const SceneOptions options{20, GetParam().kind, 1.0, 1.0};
    const Scene a = makeScene(42, options), b = makeScene(42, options), other = makeScene(43, options);
    auto bytesEqual = [](const auto& x, const auto& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
    };
    EXPECT_TRUE(bytesEqual(a.objectPoints, b.objectPoints));
    EXPECT_TRUE(bytesEqual(a.rays, b.rays));
    EXPECT_TRUE(bytesEqual(a.pixels, b.pixels));
    EXPECT_TRUE(bytesEqual(a.distances, b.distances));
    EXPECT_FALSE(bytesEqual(a.objectPoints, other.objectPoints));
}

INSTANTIATE_TEST_SUITE_P(, SceneGeneratorKinds,
                         ::testing::Values(KindCase{"general", SceneKind::general},
                                           KindCase{"nearPlanar", SceneKind::nearPlanar},
                                           KindCase{"planar", SceneKind::planar}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SceneGenerator, PlanarPointsLieOnTheObjectPlaneAndNearPlanarOnesWithinTheJitter)
{
    const Scene planar = makeScene(3, SceneOptions{30, SceneKind::planar, 0.0, 1.0});
    for (const Vector3& p : planar.objectPoints)
        EXPECT_EQ(p.z, 0.0);
    const Scene nearPlanar = makeScene(3, SceneOptions{30, SceneKind::nearPlanar, 0.0, 1.0});
    double largestOffset = 0;
    for (const Vector3& p : nearPlanar.objectPoints)
        largestOffset = std::fmax(largestOffset, std::fabs(p.z));
    // 0.3 % of the plane's depth, which lies between 4 and 8.
    EXPECT_GT(largestOffset, 0.0);
    EXPECT_LE(largestOffset, 0.003 * nearPlanar.translation.z);
}

TEST(SceneGenerator, UnitsScaleObjectPointsTranslationAndDistancesButNotTheRays)
{
    const Scene unit = makeScene(5, SceneOptions{10, SceneKind::general, 1.0, 1.0});
    const Scene scaled = makeScene(5, SceneOptions{10, SceneKind::general, 1.0, 1000.0});
    EXPECT_EQ(scaled.translation.z, 1000.0 * unit.translation.z);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(scaled.objectPoints[i].x, 1000.0 * unit.objectPoints[i].x);
        EXPECT_EQ(scaled.rays[i].x, unit.rays[i].x);
        EXPECT_EQ(scaled.rays[i].y, unit.rays[i].y);
        EXPECT_NEAR(scaled.distances[i], 1000.0 * unit.distances[i], 1e-12 * scaled.distances[i]);
    }
}

TEST(SceneGenerator, RotationAngleIsExactForSmallAndLargeTurns)
{
    // Turns about z by 1e-7°, 1°, 90° and 179°; the small one is where acos of the trace
    // would give an error of the order of its own size.
    const double radiansPerDegree = 3.14159265358979323846 / 180;
    const Rotation identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    for (double degrees : {1e-7, 1.0, 90.0, 179.0}) {
        const double c = std::cos(degrees * radiansPerDegree), s = std::sin(degrees * radiansPerDegree);
        const Rotation turn{{c, -s, 0, s, c, 0, 0, 0, 1}};
        EXPECT_NEAR(rotationAngleDegrees(identity, turn), degrees, 1e-12 * degrees) << degrees;
    }
}

TEST(SceneGenerator, UniformNumbersAreTheTopBitsOfTheStandardEngine)
{
    // The standard fixes the 10000th output of a default-seeded mt19937_64 (seed 5489); the
    // uniform number is its top 53 bits, so scenes are the same with every standard library.
    SceneRandom random(5489);
    for (int i = 0; i < 9999; ++i)
        random.uniform();
    EXPECT_EQ(random.uniform(), static_cast<double>(9981545732273789042ull >> 11) * 0x1.0p-53);
}

TEST(SceneGenerator, PixelNoiseHasTheRequestedSpread)
{
    // 2 px noise on 5000 points: the sample deviation of the pixel offsets is within 4 % of
    // 2 px (its standard error is 2 / sqrt(2 · 10000) ≈ 0.7 %).
    const Scene clean = makeScene(11, SceneOptions{5000, SceneKind::general, 0.0, 1.0});
    const Scene noisy = makeScene(11, SceneOptions{5000, SceneKind::general, 2.0, 1.0});
    double sumSquares = 0, sum = 0;
    for (std::size_t i = 0; i < 5000; ++i)
        for (int k = 0; k < 2; ++k) {
            const double offset = noisy.pixels[i][k] - clean.pixels[i][k];
            sum += offset;
            sumSquares += offset * offset;
        }
    EXPECT_NEAR(sum / 10000, 0.0, 0.1);
    EXPECT_NEAR(std::sqrt(sumSquares / 10000), 2.0, 0.08);
}

}  // namespace
