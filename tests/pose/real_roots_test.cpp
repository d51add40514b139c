// The real-root finder against polynomials built from chosen roots: every real root comes
// back, sorted, to the accuracy its conditioning allows, and complex pairs add none.
#include "pose/minimal/real_roots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using veltrane::pose_detail::realRoots;

// Π (x − rᵢ) · Π (x² + qⱼ), constant term first.
std::vector<double> fromRoots(const std::vector<double>& roots, const std::vector<double>& positiveQuadratics)
{
    std::vector<double> p = {1.0};
    const auto multiplyBy = [&p](const std::vector<double>& factor) {
        std::vector<double> product(p.size() + factor.size() - 1, 0.0);
        for (std::size_t i = 0; i < p.size(); ++i)
            for (std::size_t j = 0; j < factor.size(); ++j)
                product[i + j] += p[i] * factor[j];
        p = product;
    };
    for (double r : roots)
        multiplyBy({-r, 1.0});
    for (double q : positiveQuadratics)
        multiplyBy({q, 0.0, 1.0});
    return p;
}

struct RootCase {
    const char* name;
    std::vector<double> roots;       // sorted
    std::vector<double> quadratics;  // x² + q, q > 0: no real root
    double tolerance;                // relative to max(1, |root|)
};

class RealRoots : public ::testing::TestWithParam<RootCase> {};

TEST_P(RealRoots, FindsEveryRealRootSorted)
{
    const RootCase& c = GetParam();
    const std::vector<double> p = fromRoots(c.roots, c.quadratics);
    double roots[veltrane::pose_detail::maximumRootDegree];
    const int count = realRoots(p.data(), int(p.size()) - 1, roots);
    ASSERT_EQ(count, int(c.roots.size()));
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR(roots[i], c.roots[i], c.tolerance * std::fmax(1.0, std::fabs(c.roots[i]))) << i;
}

// Tolerances: well-separated roots to a few ulps of the coefficients' rounding; roots 1e-3
// apart are perturbed by ε over the gap times the coefficients' size.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealRoots,
    ::testing::Values(RootCase{"linear", {0.75}, {}, 1e-15}, RootCase{"quadratic", {-2.0, 3.0}, {}, 1e-14},
                      RootCase{"eightSpread", {-7, -3.5, -1, -0.25, 0.1, 0.5, 2, 9}, {}, 1e-11},
                      RootCase{"eightMixedWithComplex", {-1.5, 0.3, 4.0}, {1.0, 0.01, 3.0}, 1e-12},
                      RootCase{"noRealRoot", {}, {2.0, 0.5, 1.0, 7.0}, 0.0},
                      RootCase{"close", {0.999, 1.0, 1.001}, {0.2}, 1e-9},
                      RootCase{"wideMagnitudes", {-1e4, 1e-4, 1.0, 1e3}, {}, 1e-10},
                      RootCase{"tenth", {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5}, {}, 1e-10}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// Double roots, where the sign does not change, are found at the extrema that rounding puts
// at zero, once each; never more roots than the degree, whatever rounding does. Their
// accuracy is that of a double root, √ε.
TEST(RealRootsDouble, DoubleRootsComeBackOnce)
{
    const std::vector<double> p = fromRoots({1, 1, 2, 2, 3, 3, 4, 4}, {});
    double roots[veltrane::pose_detail::maximumRootDegree];
    const int count = realRoots(p.data(), 8, roots);
    ASSERT_GE(count, 4);
    ASSERT_LE(count, 8);
    for (int expected = 1; expected <= 4; ++expected) {
        double nearest = INFINITY;
        for (int i = 0; i < count; ++i)
            nearest = std::fmin(nearest, std::fabs(roots[i] - expected));
        EXPECT_LT(nearest, 1e-7) << expected;
    }
    for (int i = 1; i < count; ++i)
        EXPECT_LT(roots[i - 1], roots[i]);
}

// A zero or non-finite leading coefficient, or a degree out of range, gives no roots.
TEST(RealRootsInput, DegenerateInputGivesNoRoots)
{
    double roots[veltrane::pose_detail::maximumRootDegree];
    const double zeroLeading[3] = {1.0, 2.0, 0.0};
    EXPECT_EQ(realRoots(zeroLeading, 2, roots), 0);
    const double infiniteLeading[3] = {1.0, 2.0, INFINITY};
    EXPECT_EQ(realRoots(infiniteLeading, 2, roots), 0);
    const double nanCoefficient[3] = {NAN, 0.0, 1.0};
    EXPECT_EQ(realRoots(nanCoefficient, 2, roots), 0);
    EXPECT_EQ(realRoots(zeroLeading, 0, roots), 0);
}

}  // namespace
