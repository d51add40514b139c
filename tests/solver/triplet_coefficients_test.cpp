#include "solver/triplet_coefficients.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "containers/matrix.h"
#include "polynomial/polynomial.h"
#include "scene_generator.h"
#include "solver/triplet_straight_line.h"
#include "allocation_counter.h"
#include "support/polynomial_bridge.h"
#include "support/reference_elimination.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define VELTRANE_TEST_MXCSR 1
#endif

namespace {

using veltrane::matrix;
using veltrane::matrix_decomposer;
using veltrane::polynomial;
using row5 = std::array<double, 5>;

row5 rowOf(double dJK, double dIK, double dIJ, double cJK, double cIK, double cIJ)
{
    row5 row{};
    veltrane::tripletCoefficients(dJK, dIK, dIJ, cJK, cIK, cIJ, row.data());
    return row;
}

bool sameBits(const row5& a, const row5& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

std::string show(const row5& r)
{
    std::string s;
    for (double v : r)
        s += std::to_string(v) + ' ';
    return s;
}

struct exactRow {
    const char* name;
    double dJK, dIK, dIJ, cJK, cIK, cIJ;
    row5 expected;
};

// Rows that are exact in double arithmetic, each a known quartic in s.
const exactRow exactRows[] = {
    {"16(s-16)^4, orthogonal rays", 3, 4, 5, 0, 0, 0, {1048576, -262144, 24576, -1024, 16}},
    {"(2s-7)^4", 1, 2, 2, 0, 0, 0, {2401, -2744, 1176, -224, 16}},
    {"(2s-1)^4", 1, 1, 1, 0, 0, 0, {1, -8, 24, -32, 16}},
    {"4s(s-1)^3, cosines one half", 1, 1, 1, 0.5, 0.5, 0.5, {0, -4, 12, -12, 4}},
    {"parallel rays", 3, 4, 5, 1, 1, 1, {331776, 0, 0, 0, 0}},
};

TEST(TripletCoefficients, ExactRowsBitForBit)
{
    for (const exactRow& c : exactRows) {
        const row5 row = rowOf(c.dJK, c.dIK, c.dIJ, c.cJK, c.cIK, c.cIJ);
        EXPECT_TRUE(sameBits(row, c.expected)) << c.name << ": " << show(row);
    }
}

// The inputs of one call; the generator mixes ordinary values with exact zeros of both
// signs, ones and negative distances, where signed zeros and operand order show.
struct inputs {
    double dJK, dIK, dIJ, cJK, cIK, cIJ;
};

class inputGenerator {
public:
    explicit inputGenerator(unsigned seed) : random_(seed) {}

    inputs next()
    {
        return {distance(), distance(), distance(), cosine(), cosine(), cosine()};
    }

private:
    double special()
    {
        static const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0};
        return values[std::uniform_int_distribution<int>(0, 5)(random_)];
    }
    bool rarely() { return std::uniform_int_distribution<int>(0, 7)(random_) == 0; }
    double distance()
    {
        if (rarely())
            return special();
        const double d = std::uniform_real_distribution<double>(0.0, 10.0)(random_);
        return rarely() ? -d : d;
    }
    double cosine()
    {
        if (rarely())
            return special() / 2.0 * 2.0;
        return std::uniform_real_distribution<double>(-1.0, 1.0)(random_);
    }

    std::mt19937_64 random_;
};

// The heart of the matter: the library's kernels against the plain reference, bit for bit.
TEST(TripletCoefficients, MatchesPlainEliminationBitForBit)
{
    inputGenerator generator(20261222);
    for (int n = 0; n < 4000; ++n) {
        const inputs in = generator.next();
        const reference::triplet expected =
            reference::tripletElimination(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
        const row5 row = rowOf(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
        ASSERT_TRUE(sameBits(row, expected.row))
            << "case " << n << ": " << show(row) << "vs " << show(expected.row);
    }
}

// The elimination of tripletCoefficients spelled out with the public templates, so
// that its intermediate resultants can be looked at.
struct resultants {
    polynomial<polynomial<double>> h;
    polynomial<double> k;
};

resultants eliminate(const inputs& in)
{
    using inX = polynomial<double>;
    using inYoverX = polynomial<inX>;
    using inZoverYoverX = polynomial<inYoverX>;
    const double jk = -(in.dJK * in.dJK), ik = -(in.dIK * in.dIK), ij = -(in.dIJ * in.dIJ);
    const inZoverYoverX f1(2u, inYoverX(2u, inX(jk), inX(0.0), inX(1.0)),
                           inYoverX(1u, inX(0.0), inX(in.cJK * -2.0)), inYoverX(0u, inX(1.0)));
    const inZoverYoverX f2(2u, inYoverX(0u, inX(2u, ik, 0.0, 1.0)),
                           inYoverX(0u, inX(1u, 0.0, in.cIK * -2.0)), inYoverX(0u, inX(1.0)));
    const inYoverX g(2u, inX(2u, ij, 0.0, 1.0), inX(1u, 0.0, in.cIJ * -2.0), inX(1.0));
    const matrix<inYoverX> s1 = sylvesterMatrix(f1, f2);
    EXPECT_EQ(s1.rowCount(), 4u);
    resultants r{matrix_decomposer<inYoverX>::LaplacianDet(s1), inX()};
    const matrix<inX> s2 = sylvesterMatrix(r.h, g);
    EXPECT_EQ(s2.rowCount(), 6u);
    r.k = matrix_decomposer<inX>::LaplacianDet(s2);
    return r;
}

TEST(TripletCoefficients, ResultantsHaveTheCountsOfTheRules)
{
    const resultants r = eliminate({3, 4, 5, 0.1, 0.2, 0.3});
    ASSERT_EQ(r.h.count(), 5u);
    const unsigned inX[] = {5, 5, 4, 3, 3};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(r.h[i].count(), inX[i]) << "coefficient " << i << " of H";
    EXPECT_EQ(r.k.count(), 13u);
    EXPECT_TRUE(veltrane_test::ownsExactly(r.h));
    EXPECT_TRUE(veltrane_test::ownsExactly(r.k));
}

// Every coefficient and every count of H and K against the plain elimination.
TEST(TripletCoefficients, IntermediateResultantsMatchPlainElimination)
{
    inputGenerator generator(7);
    for (int n = 0; n < 300; ++n) {
        const inputs in = generator.next();
        const resultants r = eliminate(in);
        const reference::triplet expected =
            reference::tripletElimination(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
        ASSERT_EQ(veltrane_test::bitDifference(veltrane_test::toVector(r.h), expected.h, "H"), "")
            << "case " << n;
        ASSERT_EQ(veltrane_test::bitDifference(veltrane_test::toVector(r.k), expected.k, "K"), "")
            << "case " << n;
    }
}

TEST(TripletCoefficients, SignOfADistanceDoesNotMatter)
{
    inputGenerator generator(11);
    for (int n = 0; n < 200; ++n) {
        const inputs in = generator.next();
        const row5 row = rowOf(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
        EXPECT_TRUE(sameBits(row, rowOf(-in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ)));
        EXPECT_TRUE(sameBits(row, rowOf(in.dJK, -in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ)));
        EXPECT_TRUE(sameBits(row, rowOf(in.dJK, in.dIK, -in.dIJ, in.cJK, in.cIK, in.cIJ)));
    }
}

// Exchanging the two pair points eliminates the distances in the other order: the same
// polynomial, rounded along another path. For inputs with cancellation the two differ by
// far more than a few ulps of the values, so each slot is compared against its rounding
// scale, the sum of the magnitudes of the terms that make it up.
TEST(TripletCoefficients, ExchangingThePairPointsAgreesToRounding)
{
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> distance(0.5, 10.0), cosine(-1.0, 1.0);
    int identical = 0;
    for (int n = 0; n < 2000; ++n) {
        const double dJK = distance(random), dIK = distance(random), dIJ = distance(random);
        const double cJK = cosine(random), cIK = cosine(random), cIJ = cosine(random);
        const row5 a = rowOf(dJK, dIK, dIJ, cJK, cIK, cIJ);
        const row5 b = rowOf(dJK, dIJ, dIK, cJK, cIJ, cIK);
        const row5 scale = reference::tripletRoundingScale(dJK, dIK, dIJ, cJK, cIK, cIJ);
        for (int p = 0; p < 5; ++p) {
            EXPECT_LE(std::fabs(a[p] - b[p]), 8 * std::numeric_limits<double>::epsilon() * scale[p])
                << "case " << n << ", slot " << p;
            identical += a[p] == b[p];
        }
    }
    // Not all equal by accident of a symmetric computation: the orders really differ.
    EXPECT_LT(identical, 2000 * 5);
    for (const exactRow& c : exactRows)
        EXPECT_TRUE(sameBits(rowOf(c.dJK, c.dIJ, c.dIK, c.cJK, c.cIJ, c.cIK), c.expected)) << c.name;
}

TEST(TripletCoefficients, WritesTheFiveSlotsOnly)
{
    double block[7];
    const double sentinel = -123.25;
    std::fill(block, block + 7, sentinel);
    veltrane::tripletCoefficients(3, 4, 5, 0, 0, 0, block + 1);
    EXPECT_EQ(block[0], sentinel);
    EXPECT_EQ(block[6], sentinel);
    const row5 inside = {block[1], block[2], block[3], block[4], block[5]};
    EXPECT_TRUE(sameBits(inside, exactRows[0].expected));
}

// Points seen from a camera at the origin: the squared distance of the reference point
// is a root of its row's quartic, up to rounding of the terms. The cosines and distances
// come rounded, and nearly coplanar rays or points close to the centre magnify that
// beyond the rounding of the elimination itself, so such triples are left out.
TEST(TripletCoefficients, SquaredReferenceDistanceIsARoot)
{
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
    using veltrane_scenes::norm;
    using veltrane_scenes::Vector3;
    int checked = 0;
    while (checked < 1000) {
        Vector3 p[3];
        for (Vector3& q : p)
            q = {coordinate(random), coordinate(random), coordinate(random)};
        const Vector3 &i = p[0], &j = p[1], &k = p[2];
        const double volume = i.x * (j.y * k.z - j.z * k.y) - i.y * (j.x * k.z - j.z * k.x) +
                              i.z * (j.x * k.y - j.y * k.x);
        if (norm(i) < 1 || norm(j) < 1 || norm(k) < 1 ||
            std::fabs(volume) < 0.2 * norm(i) * norm(j) * norm(k))
            continue;
        ++checked;
        const veltrane_scenes::Triple t = veltrane_scenes::tripleSeenFromOrigin(i, j, k);
        const row5 row = rowOf(t.distanceJK, t.distanceIK, t.distanceIJ, t.cosineJK, t.cosineIK,
                               t.cosineIJ);
        const double s = i.x * i.x + i.y * i.y + i.z * i.z;
        double value = 0.0, magnitude = 0.0, power = 1.0;
        for (double c : row) {
            value += c * power;
            magnitude += std::fabs(c * power);
            power *= s;
        }
        ASSERT_GT(magnitude, 0.0);
        EXPECT_LT(std::fabs(value), 1e-10 * magnitude) << "triple " << checked;
    }
}

// Which NaN comes out (its sign) depends on how the compiler orders the operands of a
// commutative operation, so NaN is matched as NaN; every other slot bit for bit.
TEST(TripletCoefficients, NonFiniteInputsPropagate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const inputs cases[] = {{nan, 4, 5, 0, 0, 0}, {3, 4, 5, 0, nan, 0}, {inf, 4, 5, 0.5, 0.5, 0.5},
                            {3, 4, 5, 0, 0, inf}, {3, 4, inf, 0, 0, 0}};
    for (const inputs& in : cases) {
        const row5 row = rowOf(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
        const row5 expected =
            reference::tripletElimination(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ).row;
        bool anyNaN = false;
        for (int p = 0; p < 5; ++p) {
            anyNaN = anyNaN || std::isnan(row[p]);
            if (std::isnan(expected[p]))
                EXPECT_TRUE(std::isnan(row[p])) << "slot " << p;
            else
                EXPECT_EQ(std::memcmp(&row[p], &expected[p], sizeof(double)), 0) << "slot " << p;
        }
        EXPECT_TRUE(anyNaN);
    }
}

}  // namespace

namespace {

row5 genericRow(const inputs& in)
{
    row5 row{};
    veltrane::genericTripletCoefficients(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ, row.data());
    return row;
}

bool applies(const inputs& in)
{
    return veltrane::straightLineApplies(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
}

// Inputs over the whole range the straight-line path accepts: each value is a signed
// zero, one, or a random mantissa times 2^e, e anywhere from deep in the subnormal range
// to just below the path's limit, and now and then all six share one scale.
class wideInputGenerator {
public:
    explicit wideInputGenerator(unsigned seed) : random_(seed) {}

    inputs next()
    {
        const bool shared = pick(4) == 0;
        const int scale = std::uniform_int_distribution<int>(-1060, maxExponent)(random_);
        auto value = [&](double mantissa) {
            switch (pick(10)) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return pick(2) ? 1.0 : -1.0;
            default: {
                const int e = shared ? scale
                                     : std::uniform_int_distribution<int>(-1060, maxExponent)(random_);
                return std::ldexp(pick(2) ? mantissa : -mantissa, e);
            }
            }
        };
        inputs in;
        double* slots[6] = {&in.dJK, &in.dIK, &in.dIJ, &in.cJK, &in.cIK, &in.cIJ};
        for (double* slot : slots)
            *slot = value(std::uniform_real_distribution<double>(0.5, 1.0)(random_));
        return in;
    }

    // Squares up to 2^116 and cosine terms up to 2^59 stay inside the path's limit.
    static const int maxExponent = 58;

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::mt19937_64 random_;
};

// The straight-line path against the generic elimination, on ordinary triples and on
// zeros, negative, tiny (down to subnormal) and huge values.
TEST(TripletCoefficients, StraightLineMatchesGenericEliminationBitForBit)
{
    ASSERT_GE(veltrane::straight_line::largestInput, std::ldexp(1.0, 2 * (wideInputGenerator::maxExponent + 1)));
    inputGenerator ordinary(20261224);
    wideInputGenerator wide(20261225);
    for (int n = 0; n < 120000; ++n) {
        const inputs in = n % 2 == 0 ? ordinary.next() : wide.next();
        ASSERT_TRUE(applies(in)) << "case " << n;
        row5 fast{};
        veltrane::straight_line::tripletRow(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ,
                                            fast.data());
        const row5 generic = genericRow(in);
        ASSERT_TRUE(sameBits(fast, generic))
            << "case " << n << ": " << show(fast) << "vs " << show(generic);
    }
}

// Which path runs (the test program counts its allocations): the straight-line one,
// allocating nothing, exactly where every value
// is finite and bounded; otherwise the generic one, which allocates.
struct pathCase {
    const char* name;
    inputs in;
    bool straightLine;
};

const double limitDistance = std::sqrt(veltrane::straight_line::largestInput);
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const pathCase pathCases[] = {
    {"Ordinary", {3, 4, 5, 0.1, 0.2, 0.3}, true},
    {"ZerosAndOnes", {0.0, -0.0, 1, 0.0, -0.0, 1}, true},
    {"Subnormal", {1e-310, 4e-320, 5, -1e-315, 0.5, 0.25}, true},
    {"DistanceAtTheLimit", {limitDistance * 0.999, 4, 5, 0.1, 0.2, 0.3}, true},
    {"DistanceBeyondTheLimit", {3, 4, limitDistance * 1.001, 0.1, 0.2, 0.3}, false},
    {"CosineBeyondTheLimit", {3, 4, 5, 0.1, -veltrane::straight_line::largestInput, 0.3}, false},
    {"NaNDistance", {notANumber, 4, 5, 0.1, 0.2, 0.3}, false},
    {"InfiniteCosine", {3, 4, 5, 0.1, 0.2, infinity}, false},
    {"SquareOverflows", {1e200, 4, 5, 0.1, 0.2, 0.3}, false},
};

TEST(TripletCoefficients, PathTakenAndItsAllocations)
{
    for (const pathCase& c : pathCases) {
        EXPECT_EQ(applies(c.in), c.straightLine) << c.name;
        row5 row{};
        const std::uint64_t before = veltrane_allocations::allocationCount();
        veltrane::tripletCoefficients(c.in.dJK, c.in.dIK, c.in.dIJ, c.in.cJK, c.in.cIK, c.in.cIJ,
                                      row.data());
        const std::uint64_t allocations = veltrane_allocations::allocationCount() - before;
        if (c.straightLine)
            EXPECT_EQ(allocations, 0u) << c.name;
        else
            EXPECT_GT(allocations, 0u) << c.name;
    }
}

// Outside round-to-nearest, or with tiny values flushed to zero, the generic elimination
// runs, and it still matches the plain model run in the same mode, bit for bit, where
// the rounding is symmetric in sign. (Upward and downward rounding are checked for the
// path only: the compiler assumes a symmetric rounding, folding (-a) * b into -(a * b),
// so neither the library nor the model is compiled faithfully there.)
struct modeCase {
    const char* name;
    int rounding;          // for fesetround
    unsigned controlBits;  // added to the SSE control register (0 where there is none)
    bool symmetric;
};

class TripletCoefficientsInMode : public ::testing::TestWithParam<modeCase> {};

TEST_P(TripletCoefficientsInMode, TakesTheGenericPathAndMatchesThePlainModel)
{
    const modeCase mode = GetParam();
#ifdef VELTRANE_TEST_MXCSR
    const unsigned savedControl = _mm_getcsr();
#else
    if (mode.controlBits != 0)
        GTEST_SKIP() << "no SSE control register";
#endif
    const int savedRounding = std::fegetround();
    inputGenerator generator(99);
    for (int n = 0; n < 60; ++n) {
        inputs in = generator.next();
        // Tiny enough that products of the elimination go subnormal.
        if (n % 2 == 1) {
            in.dJK *= 1e-40;
            in.dIK *= 1e-40;
            in.dIJ *= 1e-40;
        }
        std::fesetround(mode.rounding);
#ifdef VELTRANE_TEST_MXCSR
        _mm_setcsr(_mm_getcsr() | mode.controlBits);
#endif
        const bool straightLine = applies(in);
        const row5 row = rowOf(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
        const reference::triplet expected =
            reference::tripletElimination(in.dJK, in.dIK, in.dIJ, in.cJK, in.cIK, in.cIJ);
#ifdef VELTRANE_TEST_MXCSR
        _mm_setcsr(savedControl);
#endif
        std::fesetround(savedRounding);
        ASSERT_FALSE(straightLine) << "case " << n;
        if (mode.symmetric) {
            ASSERT_TRUE(sameBits(row, expected.row))
                << "case " << n << ": " << show(row) << "vs " << show(expected.row);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TripletCoefficientsInMode,
                         ::testing::Values(modeCase{"RoundDown", FE_DOWNWARD, 0u, false},
                                           modeCase{"RoundUp", FE_UPWARD, 0u, false},
                                           modeCase{"RoundTowardZero", FE_TOWARDZERO, 0u, true},
                                           modeCase{"FlushToZero", FE_TONEAREST, 0x8000u, true},
                                           modeCase{"DenormalsAreZero", FE_TONEAREST, 0x0040u, true}),
                         [](const ::testing::TestParamInfo<modeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
