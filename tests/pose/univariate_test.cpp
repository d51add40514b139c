// The Sturm root finder against polynomials made from chosen roots: every real root in the
// interval is found once, ascending, to the accuracy its conditioning allows; complex
// pairs, roots outside the interval, multiple roots and clusters are no extra roots.
#include "pose/minimal/univariate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace veltrane::pose_detail;

// The coefficients, constant term first, of lead·Π(x − rᵢ)·Π(x² + qⱼ) (qⱼ > 0: no real root).
std::vector<double> fromRoots(const std::vector<double>& roots, const std::vector<double>& complexPairs, double lead = 1.0)
{
    std::vector<double> c = {lead};
    const auto multiply = [&c](const std::vector<double>& factor) {
        std::vector<double> product(c.size() + factor.size() - 1, 0.0);
        for (std::size_t i = 0; i < c.size(); ++i)
            for (std::size_t j = 0; j < factor.size(); ++j)
                product[i + j] += c[i] * factor[j];
        c = product;
    };
    for (double r : roots)
        multiply({-r, 1.0});
    for (double q : complexPairs)
        multiply({q, 0.0, 1.0});
    return c;
}

struct RootCase {
    const char* name;
    std::vector<double> roots, complexPairs;
    double lower, upper;
    std::vector<double> expected;  // the distinct roots in (lower, upper]
    double tolerance;              // relative to 1 + |root|
};

class SturmRoots : public ::testing::TestWithParam<RootCase> {};

TEST_P(SturmRoots, FindsEachRealRootInTheIntervalOnce)
{
    const RootCase& c = GetParam();
    const std::vector<double> coefficients = fromRoots(c.roots, c.complexPairs, 0.37);
    double roots[maximumSturmDegree];
    const int count = sturmRoots(coefficients.data(), int(coefficients.size()) - 1, c.lower, c.upper, roots);
    ASSERT_EQ(count, int(c.expected.size()));
    for (int k = 0; k < count; ++k)
        EXPECT_NEAR(roots[k], c.expected[k], c.tolerance * (1.0 + std::fabs(c.expected[k]))) << "root " << k;
}

// Tolerances: simple roots to a few ulps of the polynomial's rounding (1e-13 with the
// products' own rounding); a double root moves by √ε under the coefficients' rounding
// (1e-8 here); two roots 1e-6 apart separate to ε over their gap (1e-9), three 1e-3 apart
// to ε over its square. An infinite end is cut to the bound on the roots.
INSTANTIATE_TEST_SUITE_P(
    Cases, SturmRoots,
    ::testing::Values(
        RootCase{"eightSimple", {-3, -1.5, -0.2, 0.1, 0.7, 2, 5, 9}, {}, -10, 10, {-3, -1.5, -0.2, 0.1, 0.7, 2, 5, 9}, 1e-12},
        RootCase{"positiveOnly", {-3, -1.5, -0.2, 0.1, 0.7, 2, 5, 9}, {}, 0, 10, {0.1, 0.7, 2, 5, 9}, 1e-12},
        RootCase{"complexPairs", {0.5, 4}, {1.0, 0.01, 7.0}, -100, 100, {0.5, 4}, 1e-12},
        RootCase{"noRealRoot", {}, {1.0, 2.0, 3.0, 0.5}, -100, 100, {}, 0},
        RootCase{"doubleRoot", {1, 1, 3, -2}, {1.0, 5.0}, -10, 10, {-2, 1, 3}, 1e-7},
        RootCase{"cluster1e6", {1, 1 + 1e-6, 2, 3}, {}, 0, 5, {1, 1 + 1e-6, 2, 3}, 1e-9},
        RootCase{"threeClose", {0.999, 1.0, 1.001}, {0.2}, -INFINITY, INFINITY, {0.999, 1.0, 1.001}, 1e-9},
        RootCase{"rootOnTheUpperEnd", {1, 2}, {}, 0, 2, {1, 2}, 1e-14},
        RootCase{"widelyScaled", {1e-3, 1, 1e3}, {}, 0, 1e4, {1e-3, 1, 1e3}, 1e-12},
        RootCase{"eightOrdersBothSides", {-1e4, 1e-4, 1.0, 1e3}, {}, -INFINITY, INFINITY, {-1e4, 1e-4, 1.0, 1e3}, 1e-10},
        RootCase{"wholeLine", {-7, -3.5, -1, -0.25, 0.1, 0.5, 2, 9}, {}, -INFINITY, INFINITY, {-7, -3.5, -1, -0.25, 0.1, 0.5, 2, 9}, 1e-11},
        RootCase{"positiveHalfLine", {-1.5, 0.3, 4.0}, {1.0, 0.01, 3.0}, 0, INFINITY, {0.3, 4.0}, 1e-12},
        RootCase{"noPositiveRoot", {-2, -1, -0.5}, {3.0}, 0, INFINITY, {}, 0},
        RootCase{"tenth", {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5}, {}, -INFINITY, INFINITY, {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5}, 1e-10},
        RootCase{"linear", {0.25}, {}, -1, 1, {0.25}, 1e-15},
        RootCase{"quadratic", {-2, 3}, {}, -INFINITY, INFINITY, {-2, 3}, 1e-14}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// One root in a long interval whose far end is 10¹³ times larger in value (a P4Pf octic,
// its other roots complex and far off; and a polynomial with roots from 10⁻² to 14 and a
// lead of 10⁻¹³): the chord's zero sits at the near end, the Illinois rule alone would
// need ~50 halvings to move it, and a polish that stopped at a small step of regula falsi
// gave a point far from any root.
TEST(SturmRoots, OneRootInALongIntervalIsPolishedToIt)
{
    const std::vector<double> octic = {21.77981895787525,  -1.2714766942954157, -14.518747999914922,
                                       116.73562449151723, -492.81741880200843, 71.494178575226783,
                                       -4.4060565500520497, 0.13120065769156908, -0.0016406908007960425};
    double roots[maximumSturmDegree];
    ASSERT_EQ(sturmRoots(octic.data(), 8, 0.0, INFINITY, roots), 1);
    // numpy.roots gives 0.52118331 (the others: −0.396, 0.058 ± 0.468i, 19.5 ± 11.6i, 20.3 ± 12.1i).
    EXPECT_NEAR(roots[0], 0.521183307164, 1e-11);
    ASSERT_EQ(sturmRoots(octic.data(), 8, 0.0, 1e8, roots, 1e-9), 1);
    EXPECT_NEAR(roots[0], 0.521183307164, 1e-9);

    const std::vector<double> spread = fromRoots({-13.965, -0.2807, -0.1271, -0.01514, -0.009386, 2.7965}, {0.1}, 2.4e-13);
    ASSERT_EQ(sturmRoots(spread.data(), 8, 0.0, 1e3, roots), 1);
    EXPECT_NEAR(roots[0], 2.7965, 1e-12);
    ASSERT_EQ(sturmRoots(spread.data(), 8, -INFINITY, 0.0, roots), 5);
    EXPECT_NEAR(roots[4], -0.009386, 1e-13);
}

// Double roots, where the sign does not change, split under the coefficients' rounding into
// two real roots √ε apart or a complex pair of that size (which the sequence does not see:
// two of these four): asked to, each is found (once, to √ε, or as its two halves), and
// nothing else is; never more roots than the degree.
TEST(SturmRoots, DoubleRootsThatRoundingMadeComplexAreFoundOnRequest)
{
    const std::vector<double> p = fromRoots({1, 1, 2, 2, 3, 3, 4, 4}, {});
    double roots[maximumSturmDegree];
    const int count = sturmRoots(p.data(), 8, -INFINITY, INFINITY, roots, 0.0, 1.0);
    ASSERT_GE(count, 4);
    ASSERT_LE(count, 8);
    for (int expected = 1; expected <= 4; ++expected) {
        double nearest = INFINITY;
        for (int i = 0; i < count; ++i)
            nearest = std::fmin(nearest, std::fabs(roots[i] - expected));
        EXPECT_LT(nearest, 1e-7) << expected;
    }
    for (int i = 0; i < count; ++i)
        EXPECT_LT(std::fabs(roots[i] - std::round(roots[i])), 1e-6) << i;  // halves lie further apart
    for (int i = 1; i < count; ++i)
        EXPECT_LT(roots[i - 1], roots[i]);
}

// The bound on the positive roots is above every one and below Cauchy's, and zero without
// a sign change (Descartes); mirrored, it bounds the negative ones.
TEST(SturmRoots, PositiveRootBoundIsTighterThanCauchysAndSafe)
{
    const std::vector<double> p = fromRoots({-40, -0.5, 0.01, 3, 7}, {2.0}, -3.0);
    double cauchy = 0.0;
    for (int k = 0; k < 7; ++k)
        cauchy = std::fmax(cauchy, 1.0 + std::fabs(p[k] / p[7]));
    const double positive = positiveRootBound(p.data(), 7), negative = positiveRootBound(p.data(), 7, true);
    EXPECT_GT(positive, 7.0);
    EXPECT_LT(positive, cauchy);
    EXPECT_GT(negative, 40.0);
    EXPECT_LT(negative, cauchy);
    const std::vector<double> noPositive = fromRoots({-3, -1}, {1.0});
    EXPECT_EQ(positiveRootBound(noPositive.data(), 4), 0.0);
}

// A polynomial that is not one (zero, or non-finite), a zero leading coefficient over a
// constant, a degree out of range and an empty interval give no roots.
TEST(SturmRoots, NoRootsFromNoPolynomial)
{
    double roots[maximumSturmDegree];
    const double zero[3] = {0, 0, 0}, constant[1] = {2}, nan[3] = {1, NAN, 1}, line[2] = {-1, 1};
    const double zeroLeading[2] = {1.0, 0.0}, infiniteLeading[3] = {1.0, 2.0, INFINITY};
    EXPECT_EQ(sturmRoots(zero, 2, -1, 1, roots), 0);
    EXPECT_EQ(sturmRoots(constant, 0, -1, 1, roots), 0);
    EXPECT_EQ(sturmRoots(nan, 2, -1, 1, roots), 0);
    EXPECT_EQ(sturmRoots(line, 1, 2, 0, roots), 0);
    EXPECT_EQ(sturmRoots(zeroLeading, 1, -INFINITY, INFINITY, roots), 0);
    EXPECT_EQ(sturmRoots(infiniteLeading, 2, -INFINITY, INFINITY, roots), 0);
    double eleventh[maximumSturmDegree + 2] = {};
    eleventh[0] = -1.0, eleventh[maximumSturmDegree + 1] = 1.0;
    EXPECT_EQ(sturmRoots(eleventh, maximumSturmDegree + 1, -2, 2, roots), 0);
}

}  // namespace
