// The point operations of the exported header. Their order of additions is part of
// the solver's results, so each order is pinned by a case where another order rounds
// differently; the expected values are worked out by hand in the comments.
#include <cmath>

#include <gtest/gtest.h>

#include <Veltrane.h>

namespace {

using point3d = CVeltrane::point3d;

TEST(Point3d, ConstructionTakesCoordinatesInOrderXYZ)
{
    const point3d p(1.0, 2.0, 3.0);
    EXPECT_EQ(p.x, 1.0);
    EXPECT_EQ(p.y, 2.0);
    EXPECT_EQ(p.z, 3.0);
}

TEST(Point3d, DifferenceDotAndLengthOfAThreeFourFiveTriangle)
{
    const point3d d = point3d(4.0, 6.0, 3.0) - point3d(1.0, 2.0, 3.0);
    EXPECT_EQ(d.x, 3.0);
    EXPECT_EQ(d.y, 4.0);
    EXPECT_EQ(d.z, 0.0);
    EXPECT_EQ(d.dot(d), 25.0);
    EXPECT_EQ(d.length(), 5.0);
}

TEST(Point3d, DotAddsTheZTermFirst)
{
    const double tiny = std::ldexp(1.0, -53);  // half an ulp of 1
    const point3d a(1.0, tiny, tiny);
    const point3d ones(1.0, 1.0, 1.0);
    // z first: (2^-53 + 2^-53) + 1 = 1 + 2^-52 exactly.
    // x first would give (1 + 2^-53) + 2^-53 = 1, each half-ulp tie rounding to even.
    EXPECT_EQ(a.dot(ones), 1.0 + std::ldexp(1.0, -52));
}

TEST(Point3d, LengthAddsTheXTermFirst)
{
    const double small = std::ldexp(1.0, -25);  // its square is half an ulp of 9
    const point3d p(3.0, small, small);
    // x first: (9 + 2^-50) + 2^-50 = 9, each tie rounding to even; sqrt(9) = 3.
    // z first would give sqrt(9 + 2^-49) = 3 + 2^-49/6 + ..., which rounds to 3 + 2^-51.
    EXPECT_EQ(p.length(), 3.0);
    EXPECT_EQ(std::sqrt((p.z * p.z + p.y * p.y) + p.x * p.x), 3.0 + std::ldexp(1.0, -51))
        << "the case no longer tells the orders apart";
}

}  // namespace
