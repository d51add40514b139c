// Singular value decomposition A = U S V^T of a real m x n matrix, m >= n: Householder
// bidiagonalisation, then implicit-shift QR steps on the bidiagonal (Golub & Van Loan,
// Algorithm 8.6.2). Results come back in a buffer {U, S, V}, singular values
// non-increasing; an empty buffer means the pass budget ran out.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "containers/buffer.h"
#include "containers/matrix.h"
#include "containers/matrix_decomposer.h"
#include "containers/message.h"
#include "decomposition/bidiagonalization.h"
#include "decomposition/householder.h"

namespace veltrane {

template <class T>
struct matrix_decomposer<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    // {U (m x m), S (m x n), V (n x n)}, each owning and compact; the empty buffer when
    // the iteration does not converge.
    static buffer<matrix<T>> SVD(const matrix<T>& A, const T& tolerance)
    {
        return decompose(A, tolerance, true);
    }

    // {empty 0 x 0, S, V}: U is never made (it is m x m, the largest by far for tall
    // matrices). No rotation or reflection depends on U, so S and V are bit for bit
    // those of SVD.
    static buffer<matrix<T>> SVDWithoutU(const matrix<T>& A, const T& tolerance)
    {
        return decompose(A, tolerance, false);
    }

    // The same, working in A's own storage where A is an owning compact matrix (S is
    // then A's block), rather than in a copy: the same bits, one copy and one block
    // fewer. A is left empty.
    static buffer<matrix<T>> SVDWithoutU(matrix<T>&& A, const T& tolerance)
    {
        return decompose(std::move(A), tolerance, false);
    }

    static void CompactBidiagonalization(matrix<T>& A, matrix<T>* U, matrix<T>* V)
    {
        veltrane::CompactBidiagonalization(A, U, V);
    }

    // Bidiagonalises B, then drives it to diagonal form in place, applying every
    // rotation to U and V when they are given. False when the budget of 300 n passes
    // runs out.
    static bool BidiagonalSVD(matrix<T>& B, matrix<T>* U, matrix<T>* V, const T& tolerance)
    {
        CompactBidiagonalization(B, U, V);
        const unsigned n = B.columnCount();
        std::uint32_t budget = 300 * n + 1;
        if (n <= 1)
            return true;
        for (;;) {
            // The step made in the last allowed pass is not examined.
            if (--budget == 0)
                return false;

            // A superdiagonal entry no larger than tolerance times its two diagonal
            // neighbours is negligible; so is one whose test does not compare (NaN).
            for (unsigned i = 1; i < n; ++i)
                if (!(std::abs(B(i - 1, i)) >
                      tolerance * (std::abs(B(i - 1, i - 1)) + std::abs(B(i, i)))))
                    B(i - 1, i) = T(0);

            // The topmost unreduced block p ... q: every superdiagonal entry in it is
            // nonzero, and B(q, q+1) is zero or q is the last index.
            unsigned p = 0;
            while (p + 1 < n && B(p, p + 1) == T(0))
                ++p;
            if (p + 1 == n)
                return true;
            unsigned q = p + 1;
            while (q + 1 < n && B(q, q + 1) != T(0))
                ++q;

            matrix<T> block = B.subMatrix(p, p, q, q);
            matrix<T> blockU = U ? U->columnRange(p, q) : matrix<T>();
            matrix<T> blockV = V ? V->columnRange(p, q) : matrix<T>();
            matrix<T>* stepU = U ? &blockU : nullptr;
            matrix<T>* stepV = V ? &blockV : nullptr;

            // A zero diagonal entry means a zero singular value. Zeroing its
            // superdiagonal neighbour instead would change the matrix, and an implicit
            // step on the block would not converge to it, so the block is split by a
            // chase of rotations first (Golub & Van Loan, section 8.6.2).
            const unsigned last = q - p;
            unsigned zero = 0;
            while (zero < last && block(zero, zero) != T(0))
                ++zero;
            if (zero < last)
                chaseRowOfZeroDiagonal(block, zero, stepU);
            else if (block(last, last) == T(0))
                chaseColumnOfZeroLastDiagonal(block, stepV);
            else
                GolubKahanStep(block, stepU, stepV);
        }
    }

    // One implicit-shift QR step on a square block (at least 2 x 2) of the bidiagonal:
    // the Wilkinson shift from the trailing 2 x 2 part of b^T b, then a chase of the
    // bulge by rotations alternately from the right and from the left (Golub & Van
    // Loan, Algorithm 8.6.1). U and V are the matching columns of the full factors.
    static void GolubKahanStep(matrix<T>& block, matrix<T>* U, matrix<T>* V)
    {
        const unsigned N = block.rowCount();
        const T f = (N >= 3) ? block(N - 3, N - 2) : T(0);
        const T t11 = block(N - 2, N - 2) * block(N - 2, N - 2) + f * f;
        const T t12 = block(N - 2, N - 2) * block(N - 2, N - 1);
        const T t22 = block(N - 1, N - 1) * block(N - 1, N - 1) + block(N - 2, N - 1) * block(N - 2, N - 1);
        const T d = (t11 - t22) * T(0.5);
        const T sigma = (d >= T(0)) ? T(1) : T(-1);
        const T denominator = d + sigma * std::sqrt(d * d + t12 * t12);
        // The denominator is zero only when d and t12 both are, and then the trailing
        // part is already diagonal with eigenvalue t22: take that rather than 0 / 0.
        const T mu = (denominator == T(0)) ? t22 : t22 - t12 * t12 / denominator;

        T y = block(0, 0) * block(0, 0) - mu;
        T z = block(0, 0) * block(0, 1);
        T c, s;
        for (unsigned k = 0; k + 1 < N; ++k) {
            givens(y, z, c, s);
            rotateColumns(block.columnRange(k, k + 1), c, s);
            if (V)
                rotateColumns(V->columnRange(k, k + 1), c, s);

            y = block(k, k);
            z = block(k + 1, k);
            givens(y, z, c, s);
            rotateRows(block.rowRange(k, k + 1), c, s);
            if (U)
                rotateColumns(U->columnRange(k, k + 1), c, s);

            if (k + 2 < N) {
                y = block(k, k + 1);
                z = block(k, k + 2);  // the bulge above the superdiagonal
            }
        }
    }

    // Rotation that annihilates b against a: c*a - s*b = r and s*a + c*b = 0 (Golub &
    // Van Loan, Algorithm 5.1.3). The larger of |a|, |b| is divided into the other, so
    // nothing overflows. A b of zero, or one that does not compare, gives the identity.
    static void givens(const T& a, const T& b, T& c, T& s)
    {
        if (!(b < T(0) || b > T(0))) {
            c = T(1);
            s = T(0);
        } else if (std::abs(b) > std::abs(a)) {
            const T tau = -a / b;
            s = T(1) / std::sqrt(tau * tau + T(1));
            c = s * tau;
        } else {
            const T tau = -b / a;
            c = T(1) / std::sqrt(tau * tau + T(1));
            s = c * tau;
        }
    }

    // Columns 0 and 1 of pair, every row in increasing order:
    // (x0, x1) <- (c x0 - s x1, s x0 + c x1).
    static void rotateColumns(matrix<T>& pair, const T& c, const T& s)
    {
        if (pair.columnCount() < 2)
            pair.InvalidIndex();
        rotatePair(pair.data(), pair.data() + 1, pair.rowCount(), pair.rowStride(), c, s);
    }

    static void rotateColumns(matrix<T>&& pair, const T& c, const T& s) { rotateColumns(pair, c, s); }

    // Rows 0 and 1 of pair, every column in increasing order, with the same formula.
    static void rotateRows(matrix<T>& pair, const T& c, const T& s)
    {
        if (pair.rowCount() < 2)
            pair.InvalidIndex();
        rotatePair(pair.data(), pair.data() + pair.rowStride(), pair.columnCount(), 1, c, s);
    }

    static void rotateRows(matrix<T>&& pair, const T& c, const T& s) { rotateRows(pair, c, s); }

    // Every entry (i, j) with i - j > k becomes value.
    static void fillBelowDiagonal(matrix<T>& M, unsigned k, const T& value)
    {
        const std::uint64_t rows = M.rowCount();
        const std::uint64_t columns = M.columnCount();
        for (std::uint64_t i = std::uint64_t(k) + 1; i < rows; ++i) {
            const std::uint64_t end = (i - k < columns) ? i - k : columns;
            for (std::uint64_t j = 0; j < end; ++j)
                M(unsigned(i), unsigned(j)) = value;
        }
    }

    // Rows r while r + k + 1 < min(rows, columns): the entries (r, j) with
    // r + k + 1 <= j < columns become value. With at least as many rows as columns that
    // is every entry with j - r > k.
    static void fillAboveDiagonal(matrix<T>& M, unsigned k, const T& value)
    {
        const std::uint64_t columns = M.columnCount();
        const std::uint64_t limit = (M.rowCount() < columns) ? M.rowCount() : columns;
        for (std::uint64_t r = 0; r + k + 1 < limit; ++r)
            for (std::uint64_t j = r + k + 1; j < columns; ++j)
                M(unsigned(r), unsigned(j)) = value;
    }

private:
    // SVD and SVDWithoutU in one: the working factors live in the result buffer R from
    // the start; without U, R[0] stays the empty matrix.
    template <class Matrix>
    static buffer<matrix<T>> decompose(Matrix&& A, const T& tolerance, bool makeU)
    {
        const unsigned m = A.rowCount();
        const unsigned n = A.columnCount();
        if (m < n)
            throwMessage("Matrix Decomposer Class Error : SVD(const matrix &,const T &)");

        buffer<matrix<T>> R(3);
        if (makeU)
            R[0] = diagonalMatrix<T>(m, m, T(1), T(0));
        R[1] = std::forward<Matrix>(A);
        R[2] = diagonalMatrix<T>(n, n, T(1), T(0));
        matrix<T>* U = makeU ? &R[0] : nullptr;
        matrix<T>& B = R[1];
        matrix<T>& V = R[2];

        if (!BidiagonalSVD(B, U, &V, tolerance))
            return buffer<matrix<T>>(0);

        // Positive singular values: a negative one takes its sign from V's column, so
        // U B V^T is unchanged. The column is negated in place, as assigning it its
        // negation would.
        for (unsigned i = 0; i < n; ++i)
            if (B(i, i) < T(0)) {
                for (unsigned r = 0; r < n; ++r)
                    V(r, i) = -V(r, i);
                B(i, i) = -B(i, i);
            }

        // Whatever the iteration left off the diagonal becomes exactly 0.0. Rows n and
        // below were made exact zeros by the bidiagonalisation, and no rotation reaches
        // them, so only the top n rows are written again (for the solver's tall matrices
        // a pass over all rows would be one of the longest of the decomposition).
        if (n > 0) {
            matrix<T> top = B.rowRange(0, n - 1);
            fillBelowDiagonal(top, 0, T(0));
        }
        fillAboveDiagonal(B, 0, T(0));

        sortDiagonal(B, U, V);
        // Moving R hands over the same three owning compact matrices a copy would make,
        // without a second m x m U.
        return R;
    }

    // Non-increasing diagonal by a stable insertion sort: a value moves only past
    // strictly smaller ones, so equal values keep their order and a sorted diagonal
    // moves nothing (a NaN moves nothing either). Column i of V, and of U for i < n,
    // follows diagonal entry i; columns n ... m-1 of U stay.
    static void sortDiagonal(matrix<T>& B, matrix<T>* U, matrix<T>& V)
    {
        const unsigned n = B.columnCount();
        // New entry i is old entry source[i]; on the stack for the small n of the solver.
        const unsigned onStack = 16;
        unsigned local[onStack];
        buffer<unsigned> heap(n <= onStack ? 0u : n);
        unsigned* source = n <= onStack ? local : heap.data();
        bool moved = false;
        for (unsigned i = 0; i < n; ++i) {
            unsigned j = i;
            const T value = B(i, i);
            while (j > 0 && B(source[j - 1], source[j - 1]) < value) {
                source[j] = source[j - 1];
                --j;
            }
            source[j] = i;
            moved = moved || j != i;
        }
        if (!moved)
            return;

        buffer<T> diagonal(n);
        for (unsigned i = 0; i < n; ++i)
            diagonal[i] = B(i, i);
        for (unsigned i = 0; i < n; ++i)
            B(i, i) = diagonal[source[i]];
        moveColumns(V, source);
        if (U) {
            matrix<T> leading = U->columnRange(0, n - 1);
            moveColumns(leading, source);
        }
    }

    // Column i of M becomes old column source[i].
    static void moveColumns(matrix<T>& M, const unsigned* source)
    {
        const matrix<T> old = M.compactCopy();
        for (unsigned i = 0; i < M.columnCount(); ++i)
            if (source[i] != i)
                M.column(i) = old.column(source[i]);
    }

    // B(k, k) = 0 inside the block: the entry of row k in column j is annihilated
    // against B(j, j) by a rotation of rows j and k, for j = k+1 ... last; each rotation
    // pushes the entry one column to the right, and the last one leaves row k zero. The
    // rotations go into U as in the step (Golub & Van Loan, section 8.6.2).
    static void chaseRowOfZeroDiagonal(matrix<T>& block, unsigned k, matrix<T>* U)
    {
        const unsigned size = block.rowCount();
        const std::size_t stride = block.rowStride();
        T* row = block.data() + k * stride;
        T c, s;
        for (unsigned j = k + 1; j < size; ++j) {
            T* pivotRow = block.data() + j * stride;
            givens(pivotRow[j], row[j], c, s);
            rotatePair(pivotRow, row, size, 1, c, s);
            row[j] = T(0);
            if (U)
                rotatePair(U->data() + j, U->data() + k, U->rowCount(), U->rowStride(), c, s);
        }
    }

    // B(last, last) = 0: the entry of column last in row j is annihilated against
    // B(j, j) by a rotation of columns j and last, for j = last-1 ... 0; each rotation
    // pushes the entry one row up, and the last one leaves column last zero. The
    // rotations go into V as in the step.
    static void chaseColumnOfZeroLastDiagonal(matrix<T>& block, matrix<T>* V)
    {
        const unsigned size = block.rowCount();
        const unsigned last = size - 1;
        const std::size_t stride = block.rowStride();
        T c, s;
        for (unsigned j = last; j-- > 0;) {
            T* pivot = block.data() + j * stride;
            givens(pivot[j], pivot[last], c, s);
            rotatePair(block.data() + j, block.data() + last, size, stride, c, s);
            pivot[last] = T(0);
            if (V)
                rotatePair(V->data() + j, V->data() + last, V->rowCount(), V->rowStride(), c, s);
        }
    }

    // The one rotation kernel: count pairs one stride apart,
    // (x0, x1) <- (c x0 - s x1, s x0 + c x1), both read before either is written.
    static void rotatePair(T* first, T* second, unsigned count, std::size_t stride, const T& c,
                           const T& s)
    {
        for (std::size_t r = 0; r < count; ++r) {
            const T x0 = first[r * stride];
            const T x1 = second[r * stride];
            first[r * stride] = c * x0 - s * x1;
            second[r * stride] = s * x0 + c * x1;
        }
    }
};

}  // namespace veltrane
