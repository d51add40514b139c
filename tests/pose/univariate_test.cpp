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
    double tolerance;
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
// (1e-8 here); two roots 1e-6 apart separate to ε over their gap (1e-9).
INSTANTIATE_TEST_SUITE_P(
    Cases, SturmRoots,
    ::testing::Values(
        RootCase{"eightSimple", {-3, -1.5, -0.2, 0.1, 0.7, 2, 5, 9}, {}, -10, 10, {-3, -1.5, -0.2, 0.1, 0.7, 2, 5, 9}, 1e-12},
        RootCase{"positiveOnly", {-3, -1.5, -0.2, 0.1, 0.7, 2, 5, 9}, {}, 0, 10, {0.1, 0.7, 2, 5, 9}, 1e-12},
        RootCase{"complexPairs", {0.5, 4}, {1.0, 0.01, 7.0}, -100, 100, {0.5, 4}, 1e-12},
        RootCase{"noRealRoot", {}, {1.0, 2.0, 3.0, 0.5}, -100, 100, {}, 0},
        RootCase{"doubleRoot", {1, 1, 3, -2}, {1.0, 5.0}, -10, 10, {-2, 1, 3}, 1e-7},
        RootCase{"cluster1e6", {1, 1 + 1e-6, 2, 3}, {}, 0, 5, {1, 1 + 1e-6, 2, 3}, 1e-9},
        RootCase{"rootOnTheUpperEnd", {1, 2}, {}, 0, 2, {1, 2}, 1e-14},
        RootCase{"widelyScaled", {1e-3, 1, 1e3}, {}, 0, 1e4, {1e-3, 1, 1e3}, 1e-12},
        RootCase{"linear", {0.25}, {}, -1, 1, {0.25}, 1e-15}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// A polynomial that is not one (zero, or non-finite) and an empty interval give no roots.
TEST(SturmRoots, NoRootsFromNoPolynomial)
{
    double roots[maximumSturmDegree];
    const double zero[3] = {0, 0, 0}, constant[1] = {2}, nan[3] = {1, NAN, 1}, line[2] = {-1, 1};
    EXPECT_EQ(sturmRoots(zero, 2, -1, 1, roots), 0);
    EXPECT_EQ(sturmRoots(constant, 0, -1, 1, roots), 0);
    EXPECT_EQ(sturmRoots(nan, 2, -1, 1, roots), 0);
    EXPECT_EQ(sturmRoots(line, 1, 2, 0, roots), 0);
}

}  // namespace
