/*
 * Checks polynomial construction, indexing, assignment and arithmetic for double coefficients and
 * for coefficients that are themselves polynomials. Lists run from the constant term upward, and
 * the leading unsigned argument is the degree, one less than the count. Results are turned into
 * plain vectors and compared by bits, so that 0.0 and -0.0 count as different, then tested for
 * owning their storage. Hand-worked rows fix the rules on counts and zeros first; the last test
 * then holds the operators against plain reference arithmetic on random lists. Borrowed arrays and
 * polynomials with spare capacity recur because count, capacity and ownership must stay distinct.
 */
#include "polynomial/polynomial.h"

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "polynomial/random_polynomials.h"
#include "support/expect_message.h"
#include "support/message_texts.h"
#include "support/polynomial_bridge.h"
#include "support/reference_elimination.h"

namespace {

using veltrane::polynomial;
using veltrane_test::bitDifference;
using veltrane_test::fromVector;
using veltrane_test::ownsExactly;
using veltrane_test::toVector;
using inX = polynomial<double>;
using inYoverX = polynomial<inX>;
using list1 = std::vector<double>;
using list2 = std::vector<list1>;

// An infinity times a padded 0.0 gives NaN, which makes visible a term that would otherwise add
// nothing to a product.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The coefficient-list form takes coefficients of the coefficient type only: a double
// is no polynomial coefficient, and a polynomial no double one.
static_assert(!std::is_constructible_v<inYoverX, unsigned, double>);
static_assert(!std::is_constructible_v<inYoverX, unsigned, double, double>);
static_assert(!std::is_constructible_v<inX, unsigned, inX>);
// The accepted counterpart: it shows that the refusals above come from the argument types and not
// from a list form that is missing altogether.
static_assert(std::is_constructible_v<inYoverX, unsigned, inX, inX>);
// The constant form exists for double coefficients only.
static_assert(!std::is_constructible_v<inYoverX, double>);

TEST(PolynomialConstruction, CountsAndCoefficients)
{
    struct row {
        const char* name;
        inX p;
        list1 expected;
    };
    // The literal's type picks the constructor: inX(3) is a degree and gives four zeros, whereas
    // inX(7.0) is a constant with count 1.
    const row rows[] = {
        {"zero polynomial", inX(), {0.0}},
        {"degree 3", inX(3), {0.0, 0.0, 0.0, 0.0}},
        {"constant", inX(7.0), {7.0}},
        {"constant -0.0", inX(-0.0), {-0.0}},
        {"list", inX(2, -4.0, 0.0, 1.0), {-4.0, 0.0, 1.0}},
        {"list of integers", inX(1u, 2, 3), {2.0, 3.0}},
        {"list with a zero highest coefficient", inX(2u, 1.0, 2.0, 0.0), {1.0, 2.0, 0.0}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bitDifference(toVector(r.p), r.expected), "") << r.name;
        EXPECT_TRUE(ownsExactly(r.p)) << r.name;
    }
}

TEST(PolynomialConstruction, CoefficientsBeyondTheCountAreTheZero)
{
    const inX p(2, -4.0, 0.0, 1.0);
    EXPECT_EQ(p.coefficient(0), -4.0);
    const double positiveZero = 0.0;
    // 3 is the first index past the count and 100 is far past it. The bytes are compared because
    // == would also accept -0.0.
    for (unsigned k : {3u, 100u}) {
        const double c = p.coefficient(k);
        EXPECT_EQ(std::memcmp(&c, &positiveZero, sizeof c), 0) << k;
    }

    const inYoverX q(2u, inX(1u, 1.0, 2.0), inX(3.0), inX(2u, 4.0, 5.0, 6.0));
    // The zero of a nested polynomial is a polynomial of count 1 holding 0.0, not an empty one.
    const inX beyond = q.coefficient(5);
    EXPECT_EQ(bitDifference(toVector(beyond), {0.0}), "");
    EXPECT_TRUE(ownsExactly(beyond));

    // A coefficient read is a copy: changing it leaves the polynomial as it was.
    inX copy = q.coefficient(2);
    EXPECT_TRUE(ownsExactly(copy));
    copy[0] = 99.0;
    EXPECT_EQ(q[2][0], 4.0);
}

TEST(PolynomialConstruction, NestedCoefficientsTakeOnlyWhatTheArgumentUses)
{
    inX spare(3u, 1.0, 2.0, 3.0, 4.0);
    spare = 5.0;  // capacity 4, count 1
    const inYoverX q(1u, spare, inX(2u, 1.0, 2.0, 3.0));
    EXPECT_EQ(bitDifference(toVector(q), list2{{5.0}, {1.0, 2.0, 3.0}}), "");
    EXPECT_TRUE(ownsExactly(q));

    // Degree 2 gives three coefficients, and each is a usable zero polynomial of count 1.
    const inYoverX zeros(2);
    EXPECT_EQ(bitDifference(toVector(zeros), list2{{0.0}, {0.0}, {0.0}}), "");
    EXPECT_TRUE(ownsExactly(zeros));

    // A third level of nesting, with ownership checked on each coefficient, since copying must go
    // deep enough to reach the innermost blocks.
    const polynomial<inYoverX> z(1u, q, inYoverX(0u, inX(1u, 0.0, 7.0)));
    ASSERT_EQ(z.count(), 2u);
    EXPECT_EQ(bitDifference(toVector(z[0]), toVector(q)), "");
    EXPECT_EQ(bitDifference(toVector(z[1]), list2{{0.0, 7.0}}), "");
    EXPECT_TRUE(ownsExactly(z[0]) && ownsExactly(z[1]));
}

TEST(PolynomialConstruction, ListOfTheWrongLengthIsRefused)
{
    // Degree 2 needs three coefficients and gets two; degree 0 needs one and gets two. Too short
    // and too long end in the same text.
    EXPECT_THROWS_MESSAGE(inX(2u, 1.0, 2.0), veltrane_test::text::clusterIndex);
    EXPECT_THROWS_MESSAGE(inX(0u, 1.0, 2.0), veltrane_test::text::clusterIndex);
}

TEST(PolynomialAccess, IndexBeyondTheCountThrows)
{
    inX p(2, -4.0, 0.0, 1.0);
    p = 1.0;  // count 1, capacity 3
    // Slot 1 still lies inside the block of three, so only a check against the count, not the
    // capacity, refuses it.
    EXPECT_THROWS_MESSAGE(p[1], veltrane_test::text::clusterIndex);
    const inYoverX q(1u, inX(1.0), inX(2.0));
    EXPECT_THROWS_MESSAGE(q[2], veltrane_test::text::clusterIndex);
}

TEST(PolynomialConstantAssignment, KeepsTheBlockAndSetsCountOne)
{
    inX p(3u, 1.0, 2.0, 3.0, 4.0);
    // Taken before the assignment, so that a reallocation would show as a changed address.
    const double* block = p.data();
    p = 7.0;
    EXPECT_EQ(p.capacity(), 4u);
    EXPECT_EQ(p.count(), 1u);
    EXPECT_EQ(p.data(), block);
    EXPECT_EQ(p[0], 7.0);
    // The old block held 2.0 in this slot. A read past the count must give zero, not that
    // leftover.
    EXPECT_EQ(p.coefficient(1), 0.0);

    // An owning polynomial without a block gets one.
    inX empty(0u, nullptr, 1);
    empty = 2.5;
    EXPECT_EQ(bitDifference(toVector(empty), {2.5}), "");
    EXPECT_TRUE(ownsExactly(empty));

    // A borrowing one writes into the block it borrows.
    double borrowed[2] = {8.0, 9.0};
    // The last argument is the ownership flag, and 0 means borrowed. The assignment lowers the
    // count to 1 but may not touch the second slot, which keeps its 9.0.
    inX view(2u, borrowed, 0);
    view = -1.0;
    EXPECT_EQ(view.count(), 1u);
    EXPECT_EQ(borrowed[0], -1.0);
    EXPECT_EQ(borrowed[1], 9.0);
    EXPECT_EQ(view.ownership(), 0);

    // A borrower of no storage has nowhere to write and may not allocate, so it throws, and its
    // count and capacity must survive the throw.
    inX nothing(0u, nullptr, 0);
    EXPECT_THROWS_MESSAGE(nothing = 1.0, veltrane_test::text::bufferAllocate);
    EXPECT_EQ(nothing.count(), 0u);
    EXPECT_EQ(nothing.capacity(), 0u);
}

// Worked by hand from the rules; counts are never trimmed, a missing coefficient enters
// as 0.0 (never -0.0), and a product visits every k from 0 to i.
TEST(PolynomialArithmetic, CasesWorkedByHand)
{
    struct row {
        const char* name;
        inX result;
        list1 expected;
    };
    const inX a(1u, 1.0, 2.0);
    // Signed zeros expose the padding: (-0,-0)+(-0) gives -0 + -0 = -0 in slot 0, but -0 + 0.0 =
    // 0.0 in slot 1. In (1)(inf,1), coefficient 1 is 1*1 + 0.0*inf, which is NaN; skipping the
    // missing coefficient would give 1.
    const row rows[] = {
        {"(-1,1)(1,1)", inX(1u, -1.0, 1.0) * inX(1u, 1.0, 1.0), {-1.0, 0.0, 1.0}},
        {"(1,2)+(3,4,5)", a + inX(2u, 3.0, 4.0, 5.0), {4.0, 6.0, 5.0}},
        {"(3,4,5)+(1,2)", inX(2u, 3.0, 4.0, 5.0) + a, {4.0, 6.0, 5.0}},
        {"zeros are kept", a + (-a), {0.0, 0.0}},
        {"(0)(1,2,3)", inX(0.0) * inX(2u, 1.0, 2.0, 3.0), {0.0, 0.0, 0.0}},
        {"(2)(1,2,3)", inX(2.0) * inX(2u, 1.0, 2.0, 3.0), {2.0, 4.0, 6.0}},
        {"-(0)", -inX(0.0), {-0.0}},
        {"-(1,-0)", -inX(1u, 1.0, -0.0), {-1.0, 0.0}},
        {"(-0)+(-0)", inX(-0.0) + inX(-0.0), {-0.0}},
        {"missing enters as +0.0", inX(1u, -0.0, -0.0) + inX(-0.0), {-0.0, 0.0}},
        {"products start from +0.0", inX(-0.0) * inX(1.0), {0.0}},
        {"every k is visited", inX(1.0) * inX(1u, inf, 1.0), {inf, nan}},
        {"every k is visited, other side", inX(1u, inf, 1.0) * inX(1.0), {inf, nan}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bitDifference(toVector(r.result), r.expected), "") << r.name;
        EXPECT_TRUE(ownsExactly(r.result)) << r.name;
    }
}

TEST(PolynomialArithmetic, BivariateCountsFollowTheRules)
{
    struct row {
        const char* name;
        inYoverX result;
        list2 expected;
    };
    const inYoverX one(0u, inX(1.0));
    const inYoverX b(1u, inX(2u, 1.0, 2.0, 3.0), inX(1.0));
    // In the sum row the pairs are (1,2)+(1) = (2,2), (3)+(1,2,3) = (4,2,3) and, with a zero
    // polynomial for the missing one, (0)+(4) = (4). Padding thus happens on both levels
    // independently.
    const row rows[] = {
        // Coefficient 1 has the term (0.0) x (1,2,3): three zeros raise its count to 3.
        {"((1)) x ((1,2,3),(1))", one * b, {{1.0, 2.0, 3.0}, {1.0, 0.0, 0.0}}},
        {"((1,2,3),(1)) x ((1))", b * one, {{1.0, 2.0, 3.0}, {1.0, 0.0, 0.0}}},
        {"sum takes the longer of each pair",
         inYoverX(1u, inX(1u, 1.0, 2.0), inX(3.0)) +
             inYoverX(2u, inX(1.0), inX(2u, 1.0, 2.0, 3.0), inX(4.0)),
         {{2.0, 2.0}, {4.0, 2.0, 3.0}, {4.0}}},
        {"negation keeps every count", -b, {{-1.0, -2.0, -3.0}, {-1.0}}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bitDifference(toVector(r.result), r.expected), "") << r.name;
        EXPECT_TRUE(ownsExactly(r.result)) << r.name;
    }
}

TEST(PolynomialArithmetic, OperandsAreLeftAlone)
{
    double borrowed[3] = {1.0, 2.0, 3.0};
    const inX view(3u, borrowed, 0);
    inX spare(3u, 1.0, 1.0, 1.0, 1.0);
    spare = 2.0;
    // One operand borrows its block and the other has count 1 in a block of four, so a result that
    // took over either operand's storage or capacity would fail here.
    for (const inX& result : {view + spare, spare + view, view * spare, -view}) {
        EXPECT_TRUE(ownsExactly(result));
        EXPECT_NE(result.data(), borrowed);
    }
    EXPECT_EQ(bitDifference(toVector(view), {1.0, 2.0, 3.0}), "");
    EXPECT_EQ(view.ownership(), 0);
    // The spare capacity must still be there: an operator may not compact its operand either.
    EXPECT_EQ(spare.capacity(), 4u);
    EXPECT_EQ(bitDifference(toVector(spare), {2.0}), "");
}

TEST(PolynomialAddAssign, OwningTargetTakesTheSum)
{
    inX p(1u, 1.0, 2.0);
    // The target grows from two coefficients to five: 1+1, 2+1, then three ones added to missing
    // zeros.
    inX& same = (p += inX(4u, 1.0, 1.0, 1.0, 1.0, 1.0));
    EXPECT_EQ(&same, &p);
    EXPECT_EQ(bitDifference(toVector(p), {2.0, 3.0, 1.0, 1.0, 1.0}), "");
    EXPECT_TRUE(ownsExactly(p));

    inYoverX q(0u, inX(1.0));
    // Growth on both levels: coefficient 0 goes from one entry to two, and coefficient 1 is new.
    q += inYoverX(1u, inX(1u, 1.0, 1.0), inX(2.0));
    EXPECT_EQ(bitDifference(toVector(q), list2{{2.0, 1.0}, {2.0}}), "");
    EXPECT_TRUE(ownsExactly(q));
}

TEST(PolynomialAddAssign, BorrowingTargetNeedsTheSumsCount)
{
    double borrowed[3] = {1.0, 2.0, 3.0};
    inX view(3u, borrowed, 0);
    // The sum has the longer count, 3, which equals the view's, so it can go into the borrowed
    // array: 1+10, 2+20 and 3+0.
    view += inX(1u, 10.0, 20.0);
    EXPECT_EQ(view.ownership(), 0);
    EXPECT_EQ(view.data(), borrowed);
    EXPECT_EQ(borrowed[0], 11.0);
    EXPECT_EQ(borrowed[1], 22.0);
    EXPECT_EQ(borrowed[2], 3.0);

    const inX longer(3u, 1.0, 1.0, 1.0, 1.0);
    // This sum would need four slots. The refusal must come before any write, so the values from
    // the previous step are still there afterwards.
    EXPECT_THROWS_MESSAGE(view += longer, veltrane_test::text::bufferSwap);
    EXPECT_EQ(view.count(), 3u);
    EXPECT_EQ(bitDifference(toVector(view), {11.0, 22.0, 3.0}), "");
    EXPECT_EQ(bitDifference(toVector(longer), {1.0, 1.0, 1.0, 1.0}), "");
}

TEST(PolynomialAssignment, BorrowingTargetNeedsTheSourcesCount)
{
    double borrowed[2] = {1.0, 2.0};
    inX view(2u, borrowed, 0);
    EXPECT_THROWS_MESSAGE(view = inX(2u, 1.0, 2.0, 3.0), veltrane_test::text::bufferAssign);
    EXPECT_EQ(bitDifference(toVector(view), {1.0, 2.0}), "");
    // With equal counts the values are written through to the caller's array.
    view = inX(1u, 5.0, 6.0);
    EXPECT_EQ(borrowed[0], 5.0);
    EXPECT_EQ(borrowed[1], 6.0);

    inX owner(4);
    // Unlike assignment of a constant, which keeps the larger block, assigning a polynomial leaves
    // an owner with exactly the two coefficients of its source.
    owner = inX(1u, 5.0, 6.0);
    EXPECT_TRUE(ownsExactly(owner));
}

// The arithmetic against the plain reference on random lists: every bit, every count,
// and results that own exactly their coefficients at every level.
TEST(PolynomialArithmetic, MatchesPlainArithmeticBitForBit)
{
    // One generator with a fixed seed serves all rounds, so what round n draws depends on the
    // draws before it; adding or reordering draws changes the later cases.
    veltrane_test::randomPolynomials random(1234);
    for (int n = 0; n < 3000; ++n) {
        const list1 a = random.inX(6), b = random.inX(6);
        const inX pa = fromVector(a), pb = fromVector(b);
        const list1 expectedSum = reference::add(a, b);
        ASSERT_EQ(bitDifference(toVector(pa + pb), expectedSum), "") << n;
        ASSERT_EQ(bitDifference(toVector(-pa), reference::negate(a)), "") << n;
        ASSERT_EQ(bitDifference(toVector(pa * pb), reference::multiply(a, b)), "") << n;
        // Compound assignment runs on a copy, which leaves pa intact, and must agree with the same
        // reference sum as the plain operator.
        inX sum = pa;
        sum += pb;
        ASSERT_EQ(bitDifference(toVector(sum), expectedSum), "") << n;
        ASSERT_TRUE(ownsExactly(sum));

        const list2 c = random.inYoverX(), d = random.inYoverX();
        const inYoverX pc = fromVector(c), pd = fromVector(d);
        const inYoverX product = pc * pd;
        ASSERT_EQ(bitDifference(toVector(pc + pd), reference::add(c, d)), "") << n;
        ASSERT_EQ(bitDifference(toVector(-pc), reference::negate(c)), "") << n;
        ASSERT_EQ(bitDifference(toVector(product), reference::multiply(c, d)), "") << n;
        ASSERT_TRUE(ownsExactly(product) && ownsExactly(pc + pd) && ownsExactly(-pc));
        inYoverX bivariateSum = pc;
        bivariateSum += pd;
        ASSERT_EQ(bitDifference(toVector(bivariateSum), reference::add(c, d)), "") << n;
        ASSERT_TRUE(ownsExactly(bivariateSum));
    }
}

}  // namespace
