// Householder bidiagonalisation: exact small cases, the sign pattern of reflections
// that change only signs, the properties on random matrices (exactly bidiagonal,
// U B V^T = A, orthogonal factors), operands that are views, and the shape checks.
#include "decomposition/bidiagonalization.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "decomposition/svd.h"
#include "decomposition/test_support.h"
#include "support/expect_message.h"
#include "support/matrix_values.h"
#include "support/message_texts.h"

namespace {

namespace text = veltrane_test::text;
using veltrane_test::identity;
using veltrane_test::rowOrder;
using veltrane_test::sameBits;
using veltrane_test::expectNear;
using decomposition_test::largestMagnitude;
using decomposition_test::matrixOf;
using decomposition_test::orthogonalityError;
using decomposition_test::randomMatrix;
using decomposition_test::randomSource;
using decomposition_test::reconstructionError;
using veltrane::diagonalMatrix;
using veltrane::matrix;
using decomposer = veltrane::matrix_decomposer<double>;

// Each reflection sends its vector to a multiple of the first unit vector, with the sign opposite
// to the leading entry. That rule fixes the signs expected below: the first column (1, 0, 0, 0)
// becomes -1, which turns the rest of the first row into (-2, -2), and the row reflection then
// makes that +2 sqrt(2).
TEST(Bidiagonalization, FourByThreeWorkedExample)
{
    // The reduction overwrites its operand, so A is kept apart to check the product U B V^T at the
    // end.
    const matrix<double> A = matrixOf(4, 3, {1, 2, 2, 0, 3, 4, 0, 0, 5, 0, 0, 0});
    matrix<double> B = A.compactCopy();
    matrix<double> U = identity(4);
    matrix<double> V = identity(3);
    decomposer::CompactBidiagonalization(B, &U, &V);

    // The row reflection also turns (3, 4) into (-7, 1) * half and (0, 5) into (-5, 5) * half. The
    // second column is then (-7, -5) * half, of length sqrt(74 / 2) = sqrt(37), and the entry
    // beside it is (-3.5 - 12.5) / sqrt(37) = -2.6303838.
    const double half = std::sqrt(0.5);
    // The two printed values carry eight digits.
    expectNear(B, {-1, 2 * std::sqrt(2.0), 0, 0, std::sqrt(37.0), -2.6303838, 0, 0, -2.4659848, 0, 0, 0},
               5e-8);
    // The first row and column stay those of the identity because row reflections begin at column
    // 1. With three columns there is just one of them, so V is that single reflection.
    expectNear(V, {1, 0, 0, 0, -half, -half, 0, -half, half}, 1e-15);
    // The tolerance above would let rounding residue through, so entries outside the two diagonals
    // are compared exactly: they have to be set to zero, not merely come out small.
    EXPECT_EQ(B(0, 2), 0.0);
    EXPECT_EQ(B(1, 0), 0.0);
    EXPECT_EQ(B(3, 2), 0.0);
    EXPECT_LT(reconstructionError(A, U, B, V), 1e-14);
    EXPECT_LT(orthogonalityError(U), 1e-15);
}

TEST(Bidiagonalization, ReflectionsThatOnlyChangeSigns)
{
    // (3, 4): one column reflection.
    matrix<double> column = matrixOf(2, 1, {3, 4});
    matrix<double> U = identity(2);
    decomposer::CompactBidiagonalization(column, &U, nullptr);
    // The length is 5 and the leading entry is positive, hence -5.
    expectNear(column, {-5, 0}, 1e-15);
    EXPECT_EQ(column(1), 0.0);
    // U is the reflection itself. Its first column is (3, 4) / -5 = (-0.6, -0.8), and U times (-5,
    // 0) gives back (3, 4).
    expectNear(U, {-0.6, -0.8, -0.8, 0.6}, 1e-15);

    // Identities: every reflector is the first unit vector.
    matrix<double> I2 = identity(2);
    matrix<double> U2 = identity(2);
    matrix<double> V2 = identity(2);
    decomposer::CompactBidiagonalization(I2, &U2, &V2);
    // The last column is a single entry and is reflected too, so 1 becomes -1 there as well.
    // Comparing doubles with == lets -0.0 pass for 0.0, which matters because sign changes can
    // produce negative zeros.
    EXPECT_EQ(rowOrder(I2), (std::vector<double>{-1, 0, 0, -1}));
    EXPECT_EQ(rowOrder(U2), (std::vector<double>{-1, 0, 0, -1}));
    EXPECT_TRUE(sameBits(V2, identity(2))) << "two columns get no row reflection";

    matrix<double> I3 = identity(3);
    matrix<double> U3 = identity(3);
    matrix<double> V3 = identity(3);
    decomposer::CompactBidiagonalization(I3, &U3, &V3);
    // The middle entry changes sign twice. After the first column step the rest of row 0 is zero,
    // yet its row reflection is still applied and negates column 1, giving -1; the next column
    // reflection turns that into +1. The outer entries are negated once each.
    EXPECT_EQ(rowOrder(I3), (std::vector<double>{-1, 0, 0, 0, 1, 0, 0, 0, -1}));
    EXPECT_EQ(rowOrder(U3), (std::vector<double>{-1, 0, 0, 0, -1, 0, 0, 0, -1}));
    // Only column 1 is negated, by the reflection of the zero row. The factors still agree in the
    // middle: (-1) * 1 * (-1) = 1.
    EXPECT_EQ(rowOrder(V3), (std::vector<double>{1, 0, 0, 0, -1, 0, 0, 0, 1}));
}

TEST(Bidiagonalization, GeneralTwoByTwoLeavesVAlone)
{
    randomSource random = randomSource::forCurrentTest();
    const matrix<double> A = randomMatrix(2, 2, random);
    matrix<double> B = A.compactCopy();
    matrix<double> U = identity(2);
    matrix<double> V = identity(2);
    decomposer::CompactBidiagonalization(B, &U, &V);
    // A row reflection needs at least two entries to the right of the diagonal, so with two
    // columns V must not be written at all.
    EXPECT_TRUE(sameBits(V, identity(2)));
    EXPECT_EQ(B(1, 0), 0.0);
    EXPECT_LT(reconstructionError(A, U, B, V), 1e-15);
}

// Exactly bidiagonal (every other entry compares equal to 0.0), U B V^T = A, orthogonal
// U and V. Householder reductions keep the residual within a small multiple of
// n eps max|A|; 1e-14 max|A| leaves room for 20 columns.
TEST(Bidiagonalization, PropertiesOnRandomMatrices)
{
    randomSource random = randomSource::forCurrentTest();
    // No shape has fewer rows than columns, as the reduction requires. Single columns, square and
    // tall matrices are covered.
    const unsigned shapes[][2] = {{1, 1}, {3, 1}, {2, 2}, {5, 5}, {6, 5}, {10, 5}, {100, 5}, {20, 20}, {9, 4}};
    for (const auto& shape : shapes) {
        const unsigned m = shape[0], n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n << ", seed " << random.seed());
        for (int trial = 0; trial < 5; ++trial) {
            const matrix<double> A = randomMatrix(m, n, random);
            matrix<double> B = A.compactCopy();
            matrix<double> U = identity(m);
            matrix<double> V = identity(n);
            decomposer::CompactBidiagonalization(B, &U, &V);
            for (unsigned i = 0; i < m; ++i)
                for (unsigned j = 0; j < n; ++j)
                    if (j != i && j != i + 1) {
                        EXPECT_EQ(B(i, j), 0.0) << "at " << i << ", " << j;
                    }
            // The bound grows with the largest entry of A because rounding error scales with the
            // data; the orthogonality bounds need no such factor.
            EXPECT_LT(reconstructionError(A, U, B, V), 1e-14 * largestMagnitude(A));
            EXPECT_LT(orthogonalityError(U), 1e-14);
            EXPECT_LT(orthogonalityError(V), 1e-14);
        }
    }
}

// The reduction as composed from the value-returning house, ReflectLeft and ReflectRight
// (a new matrix for every vector and product): the reference for the in-place kernels.
void composedBidiagonalization(matrix<double>& A, matrix<double>* U, matrix<double>* V)
{
    using reflector = veltrane::matrix_decomposition<double>;
    const unsigned m = A.rowCount(), n = A.columnCount();
    for (unsigned i = 0; i < n; ++i) {
        // subMatrix takes first row, first column, last row, last column, all inclusive. The
        // reflector is computed before the block is changed, since the next step overwrites the
        // column it comes from.
        const matrix<double> h = reflector::house(A.subMatrix(i, i, m - 1, i));
        // The sub-matrix is a view, so the product lands in A itself.
        veltrane::ReflectLeft(A.subMatrix(i, i, m - 1, n - 1), h);
        // Multiplying U from the right collects the reflections in the order they are applied, so
        // that U B V^T returns the original. Columns before i are already final.
        if (U)
            veltrane::ReflectRight(U->columnRange(i, m - 1), h);
        // Replaces rounding residue with exact zeros. In the last step of a square matrix the
        // first row is m and the last is m - 1, which has to count as an empty range.
        A.subMatrix(i + 1, i, m - 1, i).fill(0.0);
        // With fewer than two entries right of the diagonal the row is already bidiagonal. For n =
        // 3 only i = 0 gets here.
        if (i + 2 < n) {
            const matrix<double> g = reflector::house(transpose(A.subMatrix(i, i + 1, i, n - 1)));
            // Starting at column i + 1 leaves the zeros just made in column i untouched.
            veltrane::ReflectRight(A.subMatrix(i, i + 1, m - 1, n - 1), g);
            if (V)
                veltrane::ReflectRight(V->columnRange(i + 1, n - 1), g);
            A.subMatrix(i, i + 2, i, n - 1).fill(0.0);
        }
    }
}

// The library reflects in place in one workspace; every bit is that of the composition,
// with and without factors, on views too, and with zero columns and signed zeros.
TEST(Bidiagonalization, InPlaceReflectionsGiveTheBitsOfTheComposedOnes)
{
    randomSource random = randomSource::forCurrentTest();
    const unsigned shapes[][2] = {{1, 1}, {3, 1}, {2, 2}, {3, 3}, {6, 5}, {10, 5}, {45, 5}, {20, 20}, {9, 4}};
    for (const auto& shape : shapes) {
        const unsigned m = shape[0], n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n << ", seed " << random.seed());
        for (int trial = 0; trial < 6; ++trial) {
            matrix<double> A = randomMatrix(m + 1, n + 2, random);
            if (trial == 1)
                A.columnRange(0, 0).fill(0.0);
            if (trial == 2)
                A.rowRange(0, 0).fill(-0.0);
            const bool withFactors = trial % 2 == 0;
            // A view with a row skip, and factors that are the identity.
            matrix<double> B = A.subMatrix(1, 1, m, n);
            // Taken before the reduction, which writes through B into A; both routines must start
            // from the same values.
            matrix<double> plain = B.compactCopy();
            matrix<double> U = identity(m), plainU = identity(m);
            matrix<double> V = identity(n), plainV = identity(n);
            // Odd trials pass no factors, so U and V must then still be the identity.
            decomposer::CompactBidiagonalization(B, withFactors ? &U : nullptr,
                                                 withFactors ? &V : nullptr);
            composedBidiagonalization(plain, withFactors ? &plainU : nullptr,
                                      withFactors ? &plainV : nullptr);
            EXPECT_TRUE(sameBits(B.compactCopy(), plain)) << "trial " << trial;
            EXPECT_TRUE(sameBits(U, plainU)) << "trial " << trial;
            EXPECT_TRUE(sameBits(V, plainV)) << "trial " << trial;
        }
    }
}

// Without U or V only A changes, and A comes out the same either way; every operand may
// be a view into a larger matrix, whose other elements stay as they were.
TEST(Bidiagonalization, AbsentFactorsAndViews)
{
    randomSource random = randomSource::forCurrentTest();
    const matrix<double> A = randomMatrix(7, 4, random);
    matrix<double> B = A.compactCopy();
    matrix<double> U = identity(7);
    matrix<double> V = identity(4);
    decomposer::CompactBidiagonalization(B, &U, &V);

    matrix<double> alone = A.compactCopy();
    decomposer::CompactBidiagonalization(alone, nullptr, nullptr);
    // The calls with one or no factor must take the same path through A, so the results are
    // compared bit for bit, not within a tolerance.
    EXPECT_TRUE(sameBits(alone, B));
    matrix<double> onlyV = A.compactCopy();
    matrix<double> V2 = identity(4);
    decomposer::CompactBidiagonalization(onlyV, nullptr, &V2);
    EXPECT_TRUE(sameBits(onlyV, B));
    EXPECT_TRUE(sameBits(V2, V));

    // The parents are larger than the operands and filled with random values, so a stray write
    // outside a view would show up.
    matrix<double> parentA = randomMatrix(9, 6, random);
    parentA.subMatrix(1, 2, 7, 5) = A;
    matrix<double> parentU = randomMatrix(8, 9, random);
    parentU.subMatrix(0, 1, 6, 7) = identity(7);
    matrix<double> parentV = randomMatrix(5, 5, random);
    parentV.subMatrix(1, 0, 4, 3) = identity(4);
    // These must be independent copies, made after the operands are embedded and before the
    // reduction; a view would change along with its parent.
    const matrix<double> beforeA = parentA.compactCopy();
    const matrix<double> beforeU = parentU.compactCopy();
    const matrix<double> beforeV = parentV.compactCopy();

    matrix<double> viewA = parentA.subMatrix(1, 2, 7, 5);
    matrix<double> viewU = parentU.subMatrix(0, 1, 6, 7);
    matrix<double> viewV = parentV.subMatrix(1, 0, 4, 3);
    decomposer::CompactBidiagonalization(viewA, &viewU, &viewV);
    EXPECT_TRUE(sameBits(viewA, B));
    EXPECT_TRUE(sameBits(viewU, U));
    EXPECT_TRUE(sameBits(viewV, V));
    // Putting the old contents back into each view's rectangle means any difference left in the
    // parent lies outside it.
    parentA.subMatrix(1, 2, 7, 5) = beforeA.subMatrix(1, 2, 7, 5);
    parentU.subMatrix(0, 1, 6, 7) = beforeU.subMatrix(0, 1, 6, 7);
    parentV.subMatrix(1, 0, 4, 3) = beforeV.subMatrix(1, 0, 4, 3);
    EXPECT_TRUE(sameBits(parentA, beforeA)) << "only the view's rectangle is written";
    EXPECT_TRUE(sameBits(parentU, beforeU));
    EXPECT_TRUE(sameBits(parentV, beforeV));
}

TEST(Bidiagonalization, NoColumnsIsLeftAsItIs)
{
    matrix<double> A(3, 0);
    matrix<double> U = identity(3);
    matrix<double> V(0, 0);
    decomposer::CompactBidiagonalization(A, &U, &V);
    EXPECT_EQ(A.rowCount(), 3u);
    EXPECT_EQ(A.columnCount(), 0u);
    // With no columns there is nothing to reflect, so U stays the identity and does not pick up
    // even a sign change.
    EXPECT_TRUE(sameBits(U, identity(3)));
}

TEST(Bidiagonalization, ShapeChecksChangeNothing)
{
    // Two rows and three columns: a matrix with more columns than rows is rejected.
    matrix<double> wide = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_THROWS_MESSAGE(decomposer::CompactBidiagonalization(wide, nullptr, nullptr),
                          text::bidiagonalization);
    EXPECT_EQ(rowOrder(wide), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    matrix<double> tall = matrixOf(3, 2, {1, 2, 3, 4, 5, 6});
    // U must be square with as many rows as the operand, here 3 x 3, and V must be 2 x 2. Each
    // call below pairs one wrong factor with a right or absent one, so the exception can be traced
    // to a single check.
    matrix<double> badU = matrixOf(3, 2, {1, 0, 0, 1, 0, 0});
    matrix<double> goodU = identity(3);
    matrix<double> badV = identity(3);
    matrix<double> goodV = identity(2);
    EXPECT_THROWS_MESSAGE(decomposer::CompactBidiagonalization(tall, &badU, &goodV),
                          text::bidiagonalization);
    EXPECT_THROWS_MESSAGE(decomposer::CompactBidiagonalization(tall, &goodU, &badV),
                          text::bidiagonalization);
    EXPECT_THROWS_MESSAGE(decomposer::BidiagonalSVD(tall, nullptr, &badV, 1e-8),
                          text::bidiagonalization);
    // Checked once after all three calls, as the shapes must be tested before anything is written;
    // the correctly shaped factors must be unchanged as well.
    EXPECT_EQ(rowOrder(tall), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(sameBits(goodU, identity(3)));
    EXPECT_TRUE(sameBits(goodV, identity(2)));
    EXPECT_TRUE(sameBits(badV, identity(3)));
}

}  // namespace
