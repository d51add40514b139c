// The singular value decomposition: exact small cases, the properties of every result
// (orthogonal factors, S exactly diagonal and sorted, U S V^T = A) against LAPACK's
// singular values on seeded random, graded and rank-deficient matrices, matrices with
// exact zeros on the bidiagonal, the form without U, the pass budget, and the helpers of
// the iteration.
#include "decomposition/svd.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
using decomposition_test::haveReference;
using decomposition_test::largestMagnitude;
using decomposition_test::matrixOf;
using decomposition_test::matrixWithSingularValues;
using decomposition_test::orthogonalityError;
using decomposition_test::randomMatrix;
using decomposition_test::randomSource;
using decomposition_test::reconstructionError;
using decomposition_test::referenceSingularValues;
using veltrane::buffer;
using veltrane::diagonalMatrix;
using veltrane::matrix;
using decomposer = veltrane::matrix_decomposer<double>;

const double tolerance = 1e-8;  // the solver's

void expectOwningCompact(const matrix<double>& m, unsigned rows, unsigned columns)
{
    EXPECT_EQ(m.ownership(), 1);
    EXPECT_EQ(m.rowSkip(), 0u);
    EXPECT_EQ(m.rowCount(), rows);
    EXPECT_EQ(m.columnCount(), columns);
    EXPECT_EQ(m.capacity(), rows * columns);
}

// An upper bidiagonal m x n matrix with random entries.
matrix<double> randomBidiagonal(unsigned m, unsigned n, randomSource& random)
{
    matrix<double> B = diagonalMatrix<double>(m, n, 0.0, 0.0);
    for (unsigned i = 0; i < n; ++i) {
        B(i, i) = random.uniform();
        if (i + 1 < n)
            B(i, i + 1) = random.uniform();
    }
    return B;
}

// Everything a result of SVD (or, without U, of SVDWithoutU) must satisfy:
// - three owning compact factors of the right shapes;
// - S exactly +0.0 off the diagonal, its diagonal non-negative and non-increasing;
// - orthogonality to 1e-13 m (rounding grows with the number of rotations per column);
// - U S V^T = A to 1e-7 max|A|: deflation drops superdiagonal entries up to tolerance
//   times their neighbours, so the residual is about 1e-8 max|A|, not rounding;
// - LAPACK's singular values to 1e-12 of the largest.
void expectSoundDecomposition(const matrix<double>& A, const buffer<matrix<double>>& R, bool withU)
{
    const unsigned m = A.rowCount();
    const unsigned n = A.columnCount();
    ASSERT_EQ(R.ownership(), 1);
    ASSERT_EQ(R.capacity(), 3u) << "the decomposition did not converge";
    if (withU)
        expectOwningCompact(R[0], m, m);
    else
        expectOwningCompact(R[0], 0, 0);
    expectOwningCompact(R[1], m, n);
    expectOwningCompact(R[2], n, n);
    const matrix<double>& S = R[1];
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j < n; ++j)
            if (i != j) {
                EXPECT_EQ(S(i, j), 0.0) << "at " << i << ", " << j;
                EXPECT_FALSE(std::signbit(S(i, j))) << "at " << i << ", " << j;
            }
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_GE(S(i, i), 0.0) << "singular value " << i;
        if (i > 0) {
            EXPECT_LE(S(i, i), S(i - 1, i - 1)) << "singular value " << i;
        }
    }
    EXPECT_LT(orthogonalityError(R[2]), 1e-13 * m);
    if (withU) {
        EXPECT_LT(orthogonalityError(R[0]), 1e-13 * m);
        EXPECT_LE(reconstructionError(A, R[0], S, R[2]), 1e-7 * largestMagnitude(A));
    }
    if (haveReference() && n > 0) {
        const std::vector<double> reference = referenceSingularValues(A);
        const double scale = reference[0] > 0.0 ? reference[0] : 1.0;
        for (unsigned i = 0; i < n; ++i)
            EXPECT_NEAR(S(i, i), reference[i], 1e-12 * scale) << "singular value " << i;
    }
}

void expectSound(const matrix<double>& A)
{
    expectSoundDecomposition(A, decomposer::SVD(A, tolerance), true);
}

struct ExactCase {
    const char* name;
    matrix<double> A;
    std::vector<double> U, S, V;
};

TEST(SVD, SmallExactCases)
{
    const ExactCase cases[] = {
        {"2 x 1 (3, 4)", matrixOf(2, 1, {3, 4}), {-0.6, -0.8, -0.8, 0.6}, {5, 0}, {-1}},
        {"1 x 1 (5)", matrixOf(1, 1, {5}), {-1}, {5}, {-1}},
        {"1 x 1 (-5)", matrixOf(1, 1, {-5}), {-1}, {5}, {1}},
        {"diag(1, 2): values and columns reordered", matrixOf(2, 2, {1, 0, 0, 2}), {0, -1, -1, 0},
         {2, 0, 0, 1}, {0, -1, -1, 0}},
        {"3 x 2 zero: converged at once", matrix<double>(diagonalMatrix<double>(3, 2, 0.0, 0.0)),
         {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}, {1, 0, 0, 1}},
        {"2 x 2 identity", identity(2), {-1, 0, 0, -1}, {1, 0, 0, 1}, {-1, 0, 0, -1}},
        {"3 x 3 identity", identity(3), {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0, 1, 0, 0, 0, 1},
         {-1, 0, 0, 0, -1, 0, 0, 0, -1}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const buffer<matrix<double>> R = decomposer::SVD(c.A, tolerance);
        ASSERT_EQ(R.capacity(), 3u);
        expectNear(R[0], c.U, 1e-15);
        expectNear(R[1], c.S, 1e-15);
        expectNear(R[2], c.V, 1e-15);
        expectSound(c.A);
    }
}

TEST(SVD, NoColumns)
{
    const matrix<double> A(3, 0);
    const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
    ASSERT_EQ(R.capacity(), 3u);
    EXPECT_TRUE(sameBits(R[0], identity(3)));
    expectOwningCompact(R[1], 3, 0);
    expectOwningCompact(R[2], 0, 0);
    const buffer<matrix<double>> W = decomposer::SVDWithoutU(A, tolerance);
    ASSERT_EQ(W.capacity(), 3u);
    expectOwningCompact(W[0], 0, 0);
    expectOwningCompact(W[1], 3, 0);
}

// The input may be a view with a row skip; it is only read, the result is that of its
// compact copy and shares no storage with it.
TEST(SVD, ViewInputIsOnlyRead)
{
    randomSource random = randomSource::forCurrentTest();
    const matrix<double> parent = randomMatrix(9, 8, random);
    const matrix<double> before = parent.compactCopy();
    const matrix<double> view = parent.subMatrix(1, 2, 7, 6);
    const buffer<matrix<double>> R = decomposer::SVD(view, tolerance);
    const buffer<matrix<double>> C = decomposer::SVD(view.compactCopy(), tolerance);
    ASSERT_EQ(R.capacity(), 3u);
    EXPECT_TRUE(sameBits(parent, before));
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameBits(R[k], C[k])) << "factor " << k;
        const double* first = R[k].data();
        EXPECT_TRUE(first < parent.data() || first >= parent.data() + parent.capacity());
    }
    expectSoundDecomposition(view, R, true);
}

TEST(SVD, FailureTexts)
{
    const matrix<double> wide(3, 5);
    EXPECT_THROWS_MESSAGE(decomposer::SVD(wide, tolerance), text::svd);
    EXPECT_THROWS_MESSAGE(decomposer::SVDWithoutU(wide, tolerance), text::svd);
    matrix<double> B = matrixOf(3, 2, {1, 2, 3, 4, 5, 6});
    matrix<double> U = identity(2);
    EXPECT_THROWS_MESSAGE(decomposer::BidiagonalSVD(B, &U, nullptr, tolerance), text::bidiagonalization);
    EXPECT_EQ(rowOrder(B), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(SVD, AgreesWithLapackOnRandomMatrices)
{
    if (!haveReference())
        GTEST_SKIP() << "LAPACK not found";
    randomSource random = randomSource::forCurrentTest();
    const struct {
        unsigned m, n, count;
    } shapes[] = {{6, 5, 100}, {10, 5, 100}, {100, 5, 50}, {20, 20, 30}, {7, 3, 20}, {4, 4, 20}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.m << " x " << shape.n << ", seed " << random.seed());
        for (unsigned trial = 0; trial < shape.count; ++trial) {
            SCOPED_TRACE(trial);
            expectSound(randomMatrix(shape.m, shape.n, random));
        }
    }
}

// Singular values spread over twelve orders of magnitude, by construction and by scaling
// rows and columns of random matrices.
TEST(SVD, AgreesWithLapackOnGradedMatrices)
{
    if (!haveReference())
        GTEST_SKIP() << "LAPACK not found";
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", seed " << random.seed());
        expectSound(matrixWithSingularValues(10, 5, {1, 1e-3, 1e-6, 1e-9, 1e-12}, random));
        expectSound(matrixWithSingularValues(6, 5, {1e6, 1e3, 1, 1e-3, 1e-6}, random));
        matrix<double> scaled = randomMatrix(20, 5, random);
        for (unsigned i = 0; i < 20; ++i)
            for (unsigned j = 0; j < 5; ++j)
                scaled(i, j) = scaled(i, j) * std::pow(10.0, -3.0 * j) * std::pow(2.0, -double(i));
        expectSound(scaled);
    }
}

// Null spaces of dimension one and more, repeated singular values, and a repeated column.
// For a one-dimensional null space the last column of V is the null vector: A v is zero
// up to about tolerance times the largest singular value.
TEST(SVD, AgreesWithLapackOnRankDeficientMatrices)
{
    if (!haveReference())
        GTEST_SKIP() << "LAPACK not found";
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", seed " << random.seed());
        const matrix<double> A = matrixWithSingularValues(10, 5, {4, 3, 2, 1, 0}, random);
        const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
        expectSoundDecomposition(A, R, true);
        ASSERT_EQ(R.capacity(), 3u);
        EXPECT_LT(R[1](4, 4), 1e-12);
        for (unsigned i = 0; i < 10; ++i) {
            double product = 0.0;
            for (unsigned j = 0; j < 5; ++j)
                product += A(i, j) * R[2](j, 4);
            EXPECT_LT(std::fabs(product), 1e-7 * R[1](0, 0)) << "row " << i;
        }

        expectSound(matrixWithSingularValues(6, 5, {1, 1, 0, 0, 0}, random));
        expectSound(matrixWithSingularValues(20, 20, {2, 2, 2, 1, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25,
                                                      0.25, 0.25, 0.125, 0, 0, 0, 0, 0},
                                             random));
        matrix<double> repeated = randomMatrix(6, 5, random);
        repeated.column(3) = repeated.column(1);
        expectSound(repeated);
    }
}

// Exact zeros on the diagonal of the bidiagonal: an interior one is chased out of its row
// by rotations from the left, a last one out of its column by rotations from the right,
// and the values come out right. Bidiagonal inputs keep their zeros through the
// bidiagonalisation, whose reflections only change signs there.
TEST(SVD, ExactZeroDiagonalEntries)
{
    {
        SCOPED_TRACE("rows (0, 1), (0, 0)");
        const matrix<double> A = matrixOf(2, 2, {0, 1, 0, 0});
        const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
        ASSERT_EQ(R.capacity(), 3u);
        expectNear(R[1], {1, 0, 0, 0}, 1e-15);
        expectSound(A);
    }
    {
        SCOPED_TRACE("rows (1, 1, 0), (0, 0, 1), (0, 0, 1)");
        const matrix<double> A = matrixOf(3, 3, {1, 1, 0, 0, 0, 1, 0, 0, 1});
        const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
        ASSERT_EQ(R.capacity(), 3u);
        const double root2 = std::sqrt(2.0);
        expectNear(R[1], {root2, 0, 0, 0, root2, 0, 0, 0, 0}, 1e-15);
        expectSound(A);
    }
    if (!haveReference())
        GTEST_SKIP() << "LAPACK not found";
    randomSource random = randomSource::forCurrentTest();
    const unsigned shapes[][2] = {{3, 3}, {5, 5}, {6, 5}, {10, 5}, {20, 20}};
    for (const auto& shape : shapes) {
        const unsigned m = shape[0], n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n << ", seed " << random.seed());
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(trial);
            matrix<double> interior = randomBidiagonal(m, n, random);
            const unsigned k = 1 + random.below(n - 2);
            interior(k, k) = 0.0;
            expectSound(interior);

            matrix<double> first = randomBidiagonal(m, n, random);
            first(0, 0) = 0.0;
            expectSound(first);

            matrix<double> last = randomBidiagonal(m, n, random);
            last(n - 1, n - 1) = 0.0;
            expectSound(last);

            matrix<double> several = randomBidiagonal(m, n, random);
            for (unsigned i = 0; i < n; ++i)
                if (random.below(3) == 0)
                    several(i, i) = 0.0;
            several(n - 1, n - 1) = 0.0;
            expectSound(several);
        }
    }
}

// A zero first column makes the first diagonal entry of the bidiagonal exactly zero;
// the 19 nonzero singular values must all survive.
TEST(SVD, RankNineteenTwentyByTwentyKeepsItsSmallestNonzeroValue)
{
    if (!haveReference())
        GTEST_SKIP() << "LAPACK not found";
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", seed " << random.seed());
        matrix<double> A = randomMatrix(20, 20, random);
        A.column(0).fill(0.0);
        const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
        expectSoundDecomposition(A, R, true);
        ASSERT_EQ(R.capacity(), 3u);
        EXPECT_GT(R[1](18, 18), 1e-3);
        EXPECT_EQ(R[1](19, 19), 0.0);
    }
}

// Away from exact zeros on the diagonal, the passes are the plain ones: deflation of
// negligible superdiagonal entries, the topmost unreduced block, one step on it, at most
// 300 n passes. Written out here on the library's step and compared bit for bit with
// BidiagonalSVD; with tolerance 0 the budget runs out, and the state it leaves shows
// that exactly as many steps were made.
TEST(SVD, PassesWithoutZeroDiagonalEntriesAreThePlainOnes)
{
    auto plainPasses = [](matrix<double>& B, matrix<double>& U, matrix<double>& V, double bound) {
        decomposer::CompactBidiagonalization(B, &U, &V);
        const unsigned n = B.columnCount();
        unsigned budget = 300 * n + 1;
        if (n <= 1)
            return true;
        for (;;) {
            if (--budget == 0)
                return false;
            for (unsigned i = 1; i < n; ++i)
                if (!(std::fabs(B(i - 1, i)) > bound * (std::fabs(B(i - 1, i - 1)) + std::fabs(B(i, i)))))
                    B(i - 1, i) = 0.0;
            unsigned p = 0;
            while (p <= n - 2 && B(p, p + 1) == 0.0)
                ++p;
            if (p > n - 2)
                return true;
            unsigned q = p + 1;
            while (q <= n - 2 && B(q, q + 1) != 0.0)
                ++q;
            for (unsigned k = p; k < q; ++k)
                if (B(k, k) == 0.0)
                    B(k, k + 1) = 0.0;
            matrix<double> block = B.subMatrix(p, p, q, q);
            matrix<double> blockU = U.columnRange(p, q);
            matrix<double> blockV = V.columnRange(p, q);
            decomposer::GolubKahanStep(block, &blockU, &blockV);
        }
    };
    randomSource random = randomSource::forCurrentTest();
    const unsigned shapes[][2] = {{6, 5}, {10, 5}, {100, 5}, {20, 20}, {2, 2}};
    for (const auto& shape : shapes) {
        const unsigned m = shape[0], n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n << ", seed " << random.seed());
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<double> graded;
            for (unsigned k = 0; k < n; ++k)
                graded.push_back(std::pow(10.0, -double(k)));
            const matrix<double> A = trial % 2 ? randomMatrix(m, n, random)
                                               : matrixWithSingularValues(m, n, graded, random);
            matrix<double> B = A.compactCopy(), U = identity(m), V = identity(n);
            matrix<double> plainB = A.compactCopy(), plainU = identity(m), plainV = identity(n);
            const double bound = trial < 8 ? tolerance : 0.0;
            const bool converged = decomposer::BidiagonalSVD(B, &U, &V, bound);
            EXPECT_EQ(converged, plainPasses(plainB, plainU, plainV, bound));
            if (n >= 5) {
                EXPECT_EQ(converged, bound > 0.0);
            }
            EXPECT_TRUE(sameBits(B, plainB)) << "trial " << trial;
            EXPECT_TRUE(sameBits(U, plainU)) << "trial " << trial;
            EXPECT_TRUE(sameBits(V, plainV)) << "trial " << trial;
        }
    }
}

// S and V come out of the same rotations and reflections with or without U.
TEST(SVD, WithoutUGivesTheSameSAndVBitForBit)
{
    randomSource random = randomSource::forCurrentTest();
    const unsigned shapes[][2] = {{6, 5}, {45, 5}, {100, 5}, {20, 20}, {5, 5}, {3, 1}};
    for (const auto& shape : shapes) {
        const unsigned m = shape[0], n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n << ", seed " << random.seed());
        for (int trial = 0; trial < 25; ++trial) {
            matrix<double> A = randomMatrix(m, n, random);
            if (trial % 5 == 4 && n > 1) {
                A = randomBidiagonal(m, n, random);
                const unsigned k = random.below(n);
                A(k, k) = 0.0;
                A(n - 1, n - 1) = 0.0;
            }
            const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
            const buffer<matrix<double>> W = decomposer::SVDWithoutU(A, tolerance);
            ASSERT_EQ(R.capacity(), 3u);
            expectSoundDecomposition(A, W, false);
            EXPECT_TRUE(sameBits(W[1], R[1])) << "trial " << trial;
            EXPECT_TRUE(sameBits(W[2], R[2])) << "trial " << trial;

            // Given its matrix to work in, it takes the matrix's block for S and leaves
            // it empty, with the same bits; a view given so is copied, its parent untouched.
            matrix<double> given = A.compactCopy();
            const double* block = given.data();
            const buffer<matrix<double>> M = decomposer::SVDWithoutU(std::move(given), tolerance);
            EXPECT_EQ(M[1].data(), block);
            EXPECT_EQ(given.capacity(), 0u);
            EXPECT_TRUE(sameBits(M[1], R[1])) << "trial " << trial;
            EXPECT_TRUE(sameBits(M[2], R[2])) << "trial " << trial;
            matrix<double> parent(m + 1, n + 1);
            parent.fill(7.0);
            parent.subMatrix(1, 1, m, n) = A;
            const matrix<double> before = parent.compactCopy();
            const buffer<matrix<double>> F =
                decomposer::SVDWithoutU(parent.subMatrix(1, 1, m, n), tolerance);
            EXPECT_TRUE(sameBits(parent, before)) << "trial " << trial;
            EXPECT_TRUE(sameBits(F[2], R[2])) << "trial " << trial;

            // The same holds one level down, with either factor absent.
            matrix<double> both = A.compactCopy();
            matrix<double> neither = A.compactCopy();
            matrix<double> U = identity(m);
            matrix<double> V = identity(n);
            ASSERT_TRUE(decomposer::BidiagonalSVD(both, &U, &V, tolerance));
            ASSERT_TRUE(decomposer::BidiagonalSVD(neither, nullptr, nullptr, tolerance));
            EXPECT_TRUE(sameBits(both, neither)) << "trial " << trial;
        }
    }
}

// With tolerance 0 only exact zeros deflate, which random matrices do not reach within
// 300 n passes: the result is the empty owning buffer, with and without U.
TEST(SVD, ExhaustedBudgetGivesTheEmptyBuffer)
{
    randomSource random = randomSource::forCurrentTest();
    const double zero = 0.0;
    for (int trial = 0; trial < 5; ++trial) {
        const matrix<double> A = randomMatrix(6, 5, random);
        for (const buffer<matrix<double>>& R :
             {decomposer::SVD(A, zero), decomposer::SVDWithoutU(A, zero)}) {
            EXPECT_EQ(R.ownership(), 1);
            EXPECT_EQ(R.capacity(), 0u);
            EXPECT_EQ(R.data(), nullptr);
        }
        matrix<double> B = A.compactCopy();
        EXPECT_FALSE(decomposer::BidiagonalSVD(B, nullptr, nullptr, zero));
    }
}

// Non-finite entries end the iteration one way or the other (a NaN superdiagonal entry
// deflates, one whose test does not compare counts as negligible); nothing is thrown.
TEST(SVD, NonFiniteInputTerminates)
{
    randomSource random = randomSource::forCurrentTest();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        for (unsigned place : {0u, 7u, 29u}) {
            matrix<double> A = randomMatrix(6, 5, random);
            A.data()[place] = bad;
            const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
            EXPECT_TRUE(R.capacity() == 3u || R.capacity() == 0u);
            const buffer<matrix<double>> W = decomposer::SVDWithoutU(A, tolerance);
            EXPECT_EQ(W.capacity(), R.capacity());
        }
    }
}

// A superdiagonal entry equal to tolerance (|left| + |right|) is negligible; one ulp more
// is not. The bidiagonalisation of [[1, b], [0, 1]] only changes signs.
TEST(SVD, DeflationBoundIsInclusive)
{
    const double bound = tolerance * 2.0;
    const buffer<matrix<double>> atBound = decomposer::SVD(matrixOf(2, 2, {1, bound, 0, 1}), tolerance);
    ASSERT_EQ(atBound.capacity(), 3u);
    EXPECT_EQ(rowOrder(atBound[1]), (std::vector<double>{1, 0, 0, 1}));

    const double above = std::nextafter(bound, 1.0);
    const buffer<matrix<double>> R = decomposer::SVD(matrixOf(2, 2, {1, above, 0, 1}), tolerance);
    ASSERT_EQ(R.capacity(), 3u);
    // [[1, b], [0, 1]] has singular values sqrt(1 + b^2 / 4) +- b / 2.
    const double root = std::sqrt(1.0 + above * above / 4.0);
    EXPECT_NEAR(R[1](0, 0), root + above / 2, 1e-15);
    EXPECT_NEAR(R[1](1, 1), root - above / 2, 1e-15);
}

// Equal singular values keep their relative order, and a sorted diagonal moves nothing:
// the position of V's one nonzero per column shows which value went where.
TEST(SVD, OrderingIsStable)
{
    const struct {
        const char* name;
        std::vector<double> diagonal;
        std::vector<unsigned> source;  // new value i is old value source[i]
    } cases[] = {
        {"already sorted", {3, 2, 1}, {0, 1, 2}},
        {"ties", {1, 3, 1, 3}, {1, 3, 0, 2}},
        {"all equal", {2, 2, 2}, {0, 1, 2}},
        {"increasing", {1, 2, 3, 4}, {3, 2, 1, 0}},
        {"zeros last", {0, 5, 0, 5}, {1, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned n = unsigned(c.diagonal.size());
        matrix<double> A = diagonalMatrix<double>(n + 1, n, 0.0, 0.0);
        for (unsigned i = 0; i < n; ++i)
            A(i, i) = c.diagonal[i];
        const buffer<matrix<double>> R = decomposer::SVD(A, tolerance);
        ASSERT_EQ(R.capacity(), 3u);
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_EQ(R[1](i, i), c.diagonal[c.source[i]]) << "value " << i;
            EXPECT_EQ(std::fabs(R[2](c.source[i], i)), 1.0) << "column " << i << " of V";
            if (c.diagonal[c.source[i]] != 0.0) {
                EXPECT_EQ(std::fabs(R[0](c.source[i], i)), 1.0) << "column " << i << " of U";
            }
        }
        EXPECT_EQ(std::fabs(R[0](n, n)), 1.0) << "U's completing column stays";
        expectSound(A);
    }
}

TEST(Givens, AnnihilatesTheSecondAgainstTheFirst)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double a, b, c, s;
    } cases[] = {
        {3, 4, -0.6, 0.8}, {4, 3, 0.8, -0.6}, {-3, 4, 0.6, 0.8}, {1, 0, 1, 0}, {0, 0, 1, 0},
        {nan, 0, 1, 0},    {2, nan, 1, 0},    {0, 2, 0, 1},
        // |a| = |b| takes the second branch: tau = -b / a.
        {1, 1, std::sqrt(0.5), -std::sqrt(0.5)}, {-2, 2, std::sqrt(0.5), std::sqrt(0.5)},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "a = " << t.a << ", b = " << t.b);
        double c = 7, s = 7;
        decomposer::givens(t.a, t.b, c, s);
        EXPECT_DOUBLE_EQ(c, t.c);
        EXPECT_DOUBLE_EQ(s, t.s);
    }
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 50; ++trial) {
        const double a = random.uniform() * std::pow(10.0, random.below(9) - 4.0);
        const double b = random.uniform() * std::pow(10.0, random.below(9) - 4.0);
        double c, s;
        decomposer::givens(a, b, c, s);
        const double r = std::hypot(a, b);
        EXPECT_NEAR(c * c + s * s, 1.0, 4e-16);
        EXPECT_NEAR(s * a + c * b, 0.0, 4e-16 * r);
        EXPECT_NEAR(std::fabs(c * a - s * b), r, 4e-16 * r);
    }
}

TEST(Rotations, ActOnTwoColumnsOrRowsOfAView)
{
    matrix<double> M = matrixOf(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    decomposer::rotateColumns(M.columnRange(1, 3), 0.0, 1.0);  // (x0, x1) <- (-x1, x0)
    EXPECT_EQ(rowOrder(M), (std::vector<double>{1, -3, 2, 4, 5, -7, 6, 8, 9, -11, 10, 12}));
    decomposer::rotateRows(M.subMatrix(1, 1, 2, 2), 0.6, 0.8);
    EXPECT_EQ(rowOrder(M), (std::vector<double>{1, -3, 2, 4, 5, 0.6 * -7 - 0.8 * -11, 0.6 * 6 - 0.8 * 10,
                                                8, 9, 0.8 * -7 + 0.6 * -11, 0.8 * 6 + 0.6 * 10, 12}));
    EXPECT_THROWS_MESSAGE(decomposer::rotateColumns(M.column(0), 1.0, 0.0), text::matrixIndex);
    EXPECT_THROWS_MESSAGE(decomposer::rotateRows(M.rowRange(2, 2), 1.0, 0.0), text::matrixIndex);
}

TEST(Fills, BelowAndAboveTheKthDiagonal)
{
    const struct {
        const char* name;
        unsigned rows, columns, k;
        bool below;
        std::vector<double> expected;  // 0 where the fill wrote, else the element's 1
    } cases[] = {
        {"below, 4 x 3, k = 0", 4, 3, 0, true, {1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0}},
        {"below, 4 x 3, k = 1", 4, 3, 1, true, {1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1}},
        {"below, 3 x 4, k = 0", 3, 4, 0, true, {1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1}},
        {"above, 4 x 3, k = 0", 4, 3, 0, false, {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
        {"above, 4 x 3, k = 1", 4, 3, 1, false, {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Rows stop before min(rows, columns) - k - 1: row 2 keeps its (2, 3).
        {"above, 3 x 4, k = 0", 3, 4, 0, false, {1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1}},
        {"above, 1 x 3, k = 0", 1, 3, 0, false, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<double> M = diagonalMatrix<double>(c.rows, c.columns, 1.0, 1.0);
        if (c.below)
            decomposer::fillBelowDiagonal(M, c.k, 0.0);
        else
            decomposer::fillAboveDiagonal(M, c.k, 0.0);
        EXPECT_EQ(rowOrder(M), c.expected);
    }
    // A view: only its own elements.
    matrix<double> parent = diagonalMatrix<double>(4, 4, 1.0, 1.0);
    matrix<double> view = parent.subMatrix(1, 1, 3, 2);
    decomposer::fillBelowDiagonal(view, 0, 0.0);
    EXPECT_EQ(rowOrder(parent), (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1}));
}

// Steps keep U B V^T and drive the last superdiagonal entry of the block towards zero;
// the rotations act on the block only and on the given columns of U and V.
TEST(GolubKahanStep, KeepsTheProductAndShrinksTheLastSuperdiagonal)
{
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", seed " << random.seed());
        matrix<double> original = diagonalMatrix<double>(7, 7, 0.0, 0.0);
        original.subMatrix(1, 1, 5, 5) = randomBidiagonal(5, 5, random);
        matrix<double> B = original.compactCopy();
        matrix<double> U = identity(7);
        matrix<double> V = identity(7);
        matrix<double> block = B.subMatrix(1, 1, 5, 5);
        matrix<double> blockU = U.columnRange(1, 5);
        matrix<double> blockV = V.columnRange(1, 5);
        const double start = std::fabs(block(3, 4));
        for (int step = 0; step < 4; ++step)
            decomposer::GolubKahanStep(block, &blockU, &blockV);
        EXPECT_LT(std::fabs(block(3, 4)), 1e-6 * start);
        for (unsigned k = 0; k < 7; ++k) {
            EXPECT_EQ(B(0, k), 0.0);
            EXPECT_EQ(B(k, 6), 0.0);
            EXPECT_EQ(U(k, 0), k == 0 ? 1.0 : 0.0);
            EXPECT_EQ(V(6, k), k == 6 ? 1.0 : 0.0);
        }
        EXPECT_LT(reconstructionError(original, U, B, V), 1e-14);
        EXPECT_LT(orthogonalityError(U), 1e-14);
    }
}

// The step's arithmetic is fixed operation by operation, since results are compared bit
// for bit with an independent implementation: the shift from the trailing 2 x 2 part of
// b^T b, then alternate rotations of columns (into V) and rows (into U). Written out here
// on plain arrays and compared bit for bit on random 4 x 4 blocks.
TEST(GolubKahanStep, FollowsTheDocumentedArithmeticBitForBit)
{
    constexpr unsigned N = 4;
    using square = double[N][N];
    auto rotation = [](double a, double b, double& c, double& s) {
        if (!(b < 0.0 || b > 0.0)) {
            c = 1.0;
            s = 0.0;
        } else if (std::fabs(b) > std::fabs(a)) {
            const double tau = -a / b;
            s = 1.0 / std::sqrt(tau * tau + 1.0);
            c = s * tau;
        } else {
            const double tau = -b / a;
            c = 1.0 / std::sqrt(tau * tau + 1.0);
            s = c * tau;
        }
    };
    auto columns = [](square& M, unsigned k, double c, double s) {
        for (unsigned r = 0; r < N; ++r) {
            const double x0 = M[r][k], x1 = M[r][k + 1];
            M[r][k] = c * x0 - s * x1;
            M[r][k + 1] = s * x0 + c * x1;
        }
    };
    randomSource random = randomSource::forCurrentTest();
    for (int trial = 0; trial < 10; ++trial) {
        const matrix<double> start = randomBidiagonal(N, N, random);
        square b, u, v;
        for (unsigned i = 0; i < N; ++i)
            for (unsigned j = 0; j < N; ++j) {
                b[i][j] = start(i, j);
                u[i][j] = v[i][j] = i == j ? 1.0 : 0.0;
            }
        const double f = b[N - 3][N - 2];
        const double t11 = b[N - 2][N - 2] * b[N - 2][N - 2] + f * f;
        const double t12 = b[N - 2][N - 2] * b[N - 2][N - 1];
        const double t22 = b[N - 1][N - 1] * b[N - 1][N - 1] + b[N - 2][N - 1] * b[N - 2][N - 1];
        const double d = (t11 - t22) * 0.5;
        const double sigma = d >= 0.0 ? 1.0 : -1.0;
        const double mu = t22 - t12 * t12 / (d + sigma * std::sqrt(d * d + t12 * t12));
        double y = b[0][0] * b[0][0] - mu;
        double z = b[0][0] * b[0][1];
        for (unsigned k = 0; k + 1 < N; ++k) {
            double c, s;
            rotation(y, z, c, s);
            columns(b, k, c, s);
            columns(v, k, c, s);
            rotation(b[k][k], b[k + 1][k], c, s);
            for (unsigned j = 0; j < N; ++j) {
                const double x0 = b[k][j], x1 = b[k + 1][j];
                b[k][j] = c * x0 - s * x1;
                b[k + 1][j] = s * x0 + c * x1;
            }
            columns(u, k, c, s);
            if (k + 2 < N) {
                y = b[k][k + 1];
                z = b[k][k + 2];
            }
        }

        matrix<double> block = start.compactCopy();
        matrix<double> U = identity(N);
        matrix<double> V = identity(N);
        decomposer::GolubKahanStep(block, &U, &V);
        for (unsigned i = 0; i < N; ++i)
            for (unsigned j = 0; j < N; ++j) {
                EXPECT_EQ(std::memcmp(&block(i, j), &b[i][j], sizeof(double)), 0) << "B " << i << ", " << j;
                EXPECT_EQ(std::memcmp(&U(i, j), &u[i][j], sizeof(double)), 0) << "U " << i << ", " << j;
                EXPECT_EQ(std::memcmp(&V(i, j), &v[i][j], sizeof(double)), 0) << "V " << i << ", " << j;
            }
    }
}

// When the shift's denominator d + sign(d) sqrt(d^2 + t12^2) is 0 (here t11 = t22 = 25 and
// t12 = 0 because of the zero diagonal entry), the shift is t22 instead of 0 / 0.
TEST(GolubKahanStep, ZeroShiftDenominatorTakesTheTrailingValue)
{
    matrix<double> block = matrixOf(3, 3, {2, 5, 0, 0, 0, 3, 0, 0, 4});
    const matrix<double> before = block.compactCopy();
    matrix<double> U = identity(3);
    matrix<double> V = identity(3);
    decomposer::GolubKahanStep(block, &U, &V);
    for (double x : rowOrder(block))
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_LT(reconstructionError(before, U, block, V), 1e-14);
}

}  // namespace
