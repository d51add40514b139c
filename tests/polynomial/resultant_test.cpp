/*
 * Tests the Sylvester matrix, the stacking operator % and the determinant by expansion along
 * column zero, with elements that are polynomials in one or two variables. Test data starts as
 * nested lists of doubles, is turned into library objects by toMatrix or overConstants, and comes
 * back through toVector for comparison. Most comparisons go bit for bit, so the sign of a zero,
 * the number of coefficients and the order of rounding all count. Expected values are written out
 * by hand, built with the library's own operators, or computed by the plain reference from the
 * same lists. Ownership of the results is checked alongside their values.
 */
#include <string>
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif
#include <vector>

#include <gtest/gtest.h>

#include "containers/matrix.h"
#include "polynomial/polynomial.h"
#include "polynomial/random_polynomials.h"
#include "support/expect_message.h"
#include "support/message_texts.h"
#include "support/polynomial_bridge.h"
#include "support/reference_elimination.h"

namespace {

using veltrane::matrix;
using veltrane::matrix_decomposer;
using veltrane::polynomial;
using veltrane_test::bitDifference;
using veltrane_test::fromVector;
using veltrane_test::ownsExactly;
using veltrane_test::toVector;
using inX = polynomial<double>;
using inYoverX = polynomial<inX>;
using list1 = std::vector<double>;
using list2 = std::vector<list1>;

// Deduces the element type from the matrix, so the same call serves both element types and views
// made by subMatrix.
template <class T>
T det(const matrix<T>& m)
{
    return matrix_decomposer<T>::LaplacianDet(m);
}

// A polynomial over constant polynomials: the coefficient list of p in X of count 1.
inYoverX overConstants(const list1& values)
{
    // The list {-1, 0, 1} becomes {{-1}, {0}, {1}}: a zero keeps its place as a constant of count
    // 1, so the degree stays 2.
    list2 p;
    for (double v : values)
        p.push_back({v});
    return fromVector(p);
}

// Each element as a list of its coefficients, row by row.
template <class T>
auto elements(const matrix<T>& m)
{
    // The call inside decltype is not evaluated, so a matrix without rows or columns is never
    // indexed here.
    std::vector<std::vector<decltype(toVector(m(0, 0)))>> rows(m.rowCount());
    for (unsigned i = 0; i < m.rowCount(); ++i)
        for (unsigned j = 0; j < m.columnCount(); ++j)
            rows[i].push_back(toVector(m(i, j)));
    return rows;
}

// The inverse of elements: list1 entries give inX elements and list2 entries give inYoverX. Each
// row must be at least as long as the first, which sets the column count.
template <class V>
auto toMatrix(const std::vector<std::vector<V>>& rows)
{
    using element = decltype(fromVector(rows[0][0]));
    // Without rows there is no rows[0] to ask for a width, so the result is 0x0.
    const unsigned n = unsigned(rows.size()), c = n ? unsigned(rows[0].size()) : 0u;
    matrix<element> m(n, c);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < c; ++j)
            m(i, j) = fromVector(rows[i][j]);
    return m;
}

TEST(SylvesterMatrix, LayoutsAndDeterminants)
{
    struct row {
        const char* name;
        list1 p, q;
        std::vector<list1> layout;  // the constant of each element
        double determinant;
    };
    // For degrees m and n the layout has n shifted rows of p, then m of q. With {-2, 1} and {1, 0,
    // 1} that is two rows and one; column zero gives -2 * (-2 * 1 - 1 * 0) + 1 * (1 * 1 - 0 * -2)
    // = 4 + 1 = 5. A constant p = 5 against degree 2 fills both rows itself: 5 * 5 = 25.
    const row rows[] = {
        {"degrees 2 and 2",
         {-1, 0, 1},
         {-4, 0, 1},
         {{-1, 0, 1, 0}, {0, -1, 0, 1}, {-4, 0, 1, 0}, {0, -4, 0, 1}},
         9},
        {"degrees 1 and 1, sign (-1)^(1*1)", {-2, 1}, {-3, 1}, {{-2, 1}, {-3, 1}}, 1},
        {"degrees 1 and 2", {-2, 1}, {1, 0, 1}, {{-2, 1, 0}, {0, -2, 1}, {1, 0, 1}}, 5},
        {"degrees 0 and 2", {5}, {1, 2, 3}, {{5, 0}, {0, 5}}, 25},
    };
    for (const row& r : rows) {
        const matrix<inX> s = sylvesterMatrix(overConstants(r.p), overConstants(r.q));
        // The result must be a matrix with its own storage and adjacent rows, not a view.
        EXPECT_TRUE(s.owns()) << r.name;
        EXPECT_EQ(s.rowSkip(), 0u) << r.name;
        // These two stop the test on a wrong shape, since the loops below index the expected
        // layout with the matrix's own bounds.
        ASSERT_EQ(s.rowCount(), r.layout.size()) << r.name;
        ASSERT_EQ(s.columnCount(), r.layout.size()) << r.name;
        for (unsigned i = 0; i < s.rowCount(); ++i)
            for (unsigned j = 0; j < s.columnCount(); ++j) {
                // The whole coefficient list is compared, so a padding zero must be +0.0 with
                // count 1.
                EXPECT_EQ(bitDifference(toVector(s(i, j)), {r.layout[i][j]}), "")
                    << r.name << " (" << i << ", " << j << ")";
                EXPECT_TRUE(ownsExactly(s(i, j)));
            }
        const inX d = det(s);
        EXPECT_EQ(bitDifference(toVector(d), {r.determinant}), "") << r.name;
    }

    // Two constants give order 0 + 0 = 0. Building that matrix is allowed; taking its determinant
    // throws.
    const matrix<inX> empty = sylvesterMatrix(overConstants({2}), overConstants({3}));
    EXPECT_EQ(empty.rowCount(), 0u);
    EXPECT_THROWS_MESSAGE(det(empty), veltrane_test::text::laplacianEmpty);
}

TEST(SylvesterMatrix, BivariateElementsAreCopiesAndZerosArePolynomialZeros)
{
    using inZoverYoverX = polynomial<inYoverX>;
    // The leading number is the degree, one less than the count of coefficients after it: p0 is
    // ((1, 2), (3)).
    inYoverX p0(1u, inX(1u, 1.0, 2.0), inX(3.0));
    const inZoverYoverX p(1u, p0, inYoverX(0u, inX(4.0)));
    const inZoverYoverX q(1u, inYoverX(0u, inX(5.0)), inYoverX(0u, inX(2u, 6.0, 7.0, 8.0)));
    const matrix<inYoverX> s = sylvesterMatrix(p, q);
    ASSERT_EQ(s.rowCount(), 2u);
    EXPECT_EQ(bitDifference(toVector(s(0, 0)), toVector(p0)), "");
    EXPECT_EQ(bitDifference(toVector(s(1, 1)), list2{{6.0, 7.0, 8.0}}), "");
    // Different addresses show that the element has its own coefficients and does not share those
    // of p.
    EXPECT_NE(s(0, 0).data(), p[0].data());

    // Degrees 2 and 1: one row of r, then two of q; (1, 2) and (2, 0) lie outside both
    // and are the zero ((0.0)).
    const inZoverYoverX r(2u, p0, p0, p0);
    // The order is 2 + 1 = 3. With q = (q0, q1), row 1 is (q0, q1, 0) and row 2 is (0, q0, q1), so
    // (1, 0) holds ((5.0)).
    const matrix<inYoverX> t = sylvesterMatrix(r, q);
    ASSERT_EQ(t.rowCount(), 3u);
    EXPECT_EQ(bitDifference(toVector(t(1, 0)), list2{{5.0}}), "");
    EXPECT_EQ(bitDifference(toVector(t(1, 2)), list2{{0.0}}), "");
    EXPECT_EQ(bitDifference(toVector(t(2, 0)), list2{{0.0}}), "");
    EXPECT_TRUE(ownsExactly(t(2, 0)));
}

TEST(Stacking, RowsOfTheFirstAboveTheRowsOfTheSecond)
{
    // Finite values are needed because expectRows compares with ==, under which a NaN differs from
    // itself.
    veltrane_test::randomPolynomials random(5, false);
    auto randomRows = [&](unsigned rows, unsigned columns) {
        std::vector<std::vector<list2>> m(rows, std::vector<list2>(columns));
        for (auto& r : m)
            for (auto& e : r)
                e = random.inYoverX(3, 3);
        return m;
    };
    const auto a = randomRows(2, 3), b = randomRows(1, 3);
    const matrix<inYoverX> ma = toMatrix(a), mb = toMatrix(b);
    // No rows but three columns: the width still has to match for stacking.
    const matrix<inYoverX> none(0, 3);

    auto expectRows = [](const matrix<inYoverX>& m, std::vector<std::vector<list2>> rows,
                         const char* name) {
        EXPECT_TRUE(m.owns()) << name;
        EXPECT_EQ(m.rowSkip(), 0u) << name;
        EXPECT_EQ(m.rowCount(), rows.size()) << name;
        EXPECT_EQ(elements(m), rows) << name;
        for (unsigned i = 0; i < m.rowCount(); ++i)
            for (unsigned j = 0; j < m.columnCount(); ++j)
                EXPECT_TRUE(ownsExactly(m(i, j))) << name;
    };
    auto ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    expectRows(ma % mb, ab, "2x3 over 1x3");
    expectRows(ma % none, a, "2x3 over 0x3");
    expectRows(none % ma, a, "0x3 over 2x3");
    // A view with a row skip stacks as its elements.
    expectRows(ma.subMatrix(0, 1, 1, 2) % mb.subMatrix(0, 0, 0, 1),
               {{a[0][1], a[0][2]}, {a[1][1], a[1][2]}, {b[0][0], b[0][1]}}, "views");
    // Row counts add up, 2 + 1 = 3, even where there is no element to copy.
    const matrix<inYoverX> noColumns = matrix<inYoverX>(2, 0) % matrix<inYoverX>(1, 0);
    EXPECT_EQ(noColumns.rowCount(), 3u);
    EXPECT_EQ(noColumns.columnCount(), 0u);

    // subMatrix takes first row, first column, last row, last column, with both ends included.
    // This view is therefore two columns wide against three.
    EXPECT_THROWS_MESSAGE(ma % mb.subMatrix(0, 0, 0, 1), veltrane_test::text::stack);
}

TEST(LaplacianDet, ShapesThatAreRefused)
{
    struct row {
        unsigned rows, columns;
        const char* text;
    };
    // 0x0 is square and reports emptiness, while 0x2 and 2x0 hold no elements either but report
    // their unequal sides.
    const row rows[] = {
        {0, 0, veltrane_test::text::laplacianEmpty},
        {2, 3, veltrane_test::text::laplacianNotSquare},
        {0, 2, veltrane_test::text::laplacianNotSquare},
        {2, 0, veltrane_test::text::laplacianNotSquare},
    };
    for (const row& r : rows) {
        EXPECT_THROWS_MESSAGE(det(matrix<inX>(r.rows, r.columns)), r.text)
            << r.rows << "x" << r.columns;
        EXPECT_THROWS_MESSAGE(det(matrix<inYoverX>(r.rows, r.columns)), r.text)
            << r.rows << "x" << r.columns;
    }
}

// Orders 1, 2 and 3 spelled out with the library's own operators, in the expansion's
// order: entry on the left of each product, the running sum on the left of each sum,
// the sign on the entry.
TEST(LaplacianDet, SmallOrdersExpandAlongColumnZero)
{
    // Infinities and NaN stay enabled here, so a term left out or reordered has more ways to show.
    veltrane_test::randomPolynomials random(17);
    for (int n = 0; n < 300; ++n) {
        std::vector<std::vector<list2>> rows(3, std::vector<list2>(3));
        for (auto& r : rows)
            for (auto& e : r)
                e = random.inYoverX(3, 3);
        const matrix<inYoverX> m = toMatrix(rows);

        const inYoverX one = det(m.subMatrix(0, 0, 0, 0));
        EXPECT_EQ(bitDifference(toVector(one), toVector(m(0, 0))), "");
        EXPECT_TRUE(ownsExactly(one));

        // The 2x2 minor of rows r0 and r1 in columns 1 and 2. The minus sits on the entry m(r1,
        // 1), not on the product.
        auto det2 = [&](unsigned r0, unsigned r1) {
            return m(r0, 1) * m(r1, 2) + (-m(r1, 1)) * m(r0, 2);
        };
        const inYoverX two = det(m.subMatrix(1, 1, 2, 2));
        ASSERT_EQ(bitDifference(toVector(two), toVector(det2(1, 2))), "") << n;

        // Each entry of column zero multiplies the minor of the other two rows, with signs +, -,
        // +. The sum must grow as (t0 + t1) + t2, because floating-point addition grouped
        // otherwise can round differently.
        inYoverX three = m(0, 0) * det2(1, 2);
        three += (-m(1, 0)) * det2(0, 2);
        three += m(2, 0) * det2(0, 1);
        const inYoverX d = det(m);
        ASSERT_EQ(bitDifference(toVector(d), toVector(three)), "") << n;
        EXPECT_TRUE(ownsExactly(d));
    }
}

TEST(LaplacianDet, OneByOneIsACopyOfTheElement)
{
    matrix<inX> m(1, 1);
    m(0, 0) = inX(3u, 1.0, 2.0, 3.0, 4.0);
    m(0, 0) = 5.0;  // count 1 in a block of 4
    const inX d = det(m);
    EXPECT_EQ(bitDifference(toVector(d), {5.0}), "");
    // The source has room for more coefficients than it uses, the case where copying the block and
    // copying the coefficients differ.
    EXPECT_TRUE(ownsExactly(d));
    EXPECT_NE(d.data(), m(0, 0).data());
}

// Random matrices of every order up to 6 against the plain expansion, for both element
// types, every bit and every count: with finite values, with infinities and NaN, and with
// values so large that the expansion overflows. A quarter of the entries are zero
// throughout, as in Sylvester matrices.
TEST(LaplacianDet, MatchesPlainExpansionBitForBit)
{
    struct kind {
        const char* name;
        bool nonFinite;
        double scale;
    };
    // The scale 1e60 overflows through the products: five such factors give about 1e300, still
    // finite, but six give about 1e360, past the largest double of about 1.8e308.
    const kind kinds[] = {{"finite", false, 1.0}, {"non-finite", true, 1.0}, {"overflowing", false, 1e60}};
    for (const kind& k : kinds) {
        // One generator decides where zeros go and the lengths of the bivariate lists, the other
        // supplies the values. Both restart for each kind, so the finite and overflowing kinds
        // draw the same matrices and differ just by the scale.
        veltrane_test::randomPolynomials random(99);
        veltrane_test::randomPolynomials values(100, k.nonFinite);
        // This name hides the type alias inX inside the loop, which is why the result below is
        // spelled polynomial<double>.
        auto inX = [&](unsigned most) {
            list1 p = values.inX(most);
            // A zero entry keeps its drawn length and gets a random sign per coefficient. Such an
            // entry cannot simply be skipped in the expansion: zero times infinity is NaN, and
            // signed zeros can change a sum's sign.
            const bool zero = random.count(4) == 1;
            for (double& c : p)
                c = zero ? (random.count(2) == 1 ? 0.0 : -0.0) : c * k.scale;
            return p;
        };
        for (unsigned order = 1; order <= 6; ++order) {
            // Full expansion has order! products, 24 at order 4 but 720 at order 6, so the large
            // orders get fewer trials.
            const int trials = order <= 4 ? 150 : 15;
            for (int n = 0; n < trials; ++n) {
                std::vector<std::vector<list1>> a(order, std::vector<list1>(order));
                for (auto& r : a)
                    for (auto& e : r)
                        e = inX(4);
                const polynomial<double> da = det(toMatrix(a));
                ASSERT_EQ(bitDifference(toVector(da), reference::determinant(a)), "")
                    << k.name << ", order " << order << ", case " << n;
                ASSERT_TRUE(ownsExactly(da));

                // Bivariate elements run for orders 1 to 5.
                if (order > 5)
                    continue;
                std::vector<std::vector<list2>> b(order, std::vector<list2>(order));
                for (auto& r : b)
                    for (auto& e : r) {
                        // Zero is decided for each inner list separately, so a bivariate entry can
                        // mix zero and nonzero coefficients.
                        e.resize(random.count(3));
                        for (list1& c : e)
                            c = inX(3);
                    }
                const inYoverX db = det(toMatrix(b));
                ASSERT_EQ(bitDifference(toVector(db), reference::determinant(b)), "")
                    << k.name << ", bivariate, order " << order << ", case " << n;
                ASSERT_TRUE(ownsExactly(db));
            }
        }
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// With tiny results flushed to zero, a sum from +0.0 can end as -0.0, which a later
// +0.0 term turns back to +0.0; with tiny operands read as zero a tiny running sum meets
// the same fate; rounding toward zero changes the results of the terms. In each of these
// modes of the SSE control register the determinant must still be the plain expansion's.
// (Upward and downward rounding are left out: the compiler assumes a rounding symmetric
// in sign, folding (-a) * b into -(a * b), so neither side is compiled faithfully there.)
struct controlMode {
    const char* name;
    // Combined by OR into the control register, after its rounding field has been cleared.
    unsigned bits;
};

class LaplacianDetInMode : public ::testing::TestWithParam<controlMode> {};

TEST_P(LaplacianDetInMode, MatchesPlainExpansion)
{
    veltrane_test::randomPolynomials values(12, false);
    const unsigned saved = _mm_getcsr();
    for (int n = 0; n < 300; ++n) {
        std::vector<std::vector<list1>> a(4, std::vector<list1>(4));
        for (auto& r : a)
            for (auto& e : r) {
                e = values.inX(3);
                // Four factors near 1e-78 multiply to about 1e-312, below the smallest normal
                // double of about 2.2e-308 but not yet zero. The 3x3 case below reaches the same
                // range with 1e-103 cubed, about 1e-309.
                for (double& c : e)
                    c *= 1e-78;
            }
        std::vector<std::vector<list2>> b(3, std::vector<list2>(3));
        for (auto& r : b)
            for (auto& e : r) {
                e = values.inYoverX(2, 3);
                for (list1& c : e)
                    for (double& v : c)
                        v *= 1e-103;
            }
        // Inputs are scaled and converted before the mode changes, so both sides start from
        // identical values.
        const matrix<polynomial<double>> ma = toMatrix(a);
        const matrix<inYoverX> mb = toMatrix(b);
        // Clearing both rounding bits first selects rounding to nearest, which the two modes for
        // tiny values keep.
        _mm_setcsr((saved & ~0x6000u) | GetParam().bits);
        // Library and reference must both run in the changed mode, and their results are stored
        // before it ends.
        const list1 da = toVector(det(ma)), ra = reference::determinant(a);
        const list2 db = toVector(det(mb)), rb = reference::determinant(b);
        // Restored before the assertions, because a failing ASSERT returns at once and would leave
        // the mode set for later tests.
        _mm_setcsr(saved);
        ASSERT_EQ(bitDifference(da, ra), "") << "case " << n;
        ASSERT_EQ(bitDifference(db, rb), "") << "bivariate case " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(ControlRegister, LaplacianDetInMode,
                         ::testing::Values(controlMode{"FlushToZero", 0x8000u},
                                           controlMode{"DenormalsAreZero", 0x0040u},
                                           controlMode{"RoundTowardZero", 0x6000u}),
                         [](const ::testing::TestParamInfo<controlMode>& info) {
                             return std::string(info.param.name);
                         });
#endif

TEST(LaplacianDet, ViewWithRowSkipHasTheDeterminantOfItsCompactCopy)
{
    veltrane_test::randomPolynomials random(23, false);
    std::vector<std::vector<list2>> rows(6, std::vector<list2>(6));
    for (auto& r : rows)
        for (auto& e : r)
            e = random.inYoverX(3, 3);
    const matrix<inYoverX> m = toMatrix(rows);
    // Rows 1 to 4 and columns 2 to 5: a 4x4 window in a 6x6 matrix, so each step to the next row
    // passes over elements outside it.
    const matrix<inYoverX> view = m.subMatrix(1, 2, 4, 5);
    ASSERT_NE(view.rowSkip(), 0u);
    const inYoverX fromView = det(view);
    EXPECT_EQ(bitDifference(toVector(fromView), toVector(det(view.compactCopy()))), "");
    // Two empty results would also compare equal, so this rules that out.
    EXPECT_FALSE(toVector(fromView).empty());
}

TEST(LaplacianDet, ConstantElementsGiveAConstant)
{
    veltrane_test::randomPolynomials random(31, false);
    std::vector<std::vector<list2>> rows(4, std::vector<list2>(4));
    for (auto& r : rows)
        for (auto& e : r)
            e = {{random.value()}};
    // A product of counts a and b has a + b - 1 coefficients, so count 1 times count 1 stays 1,
    // and sums of such terms do not grow.
    const inYoverX d = det(toMatrix(rows));
    EXPECT_EQ(d.count(), 1u);
    EXPECT_EQ(d[0].count(), 1u);
}

}  // namespace
