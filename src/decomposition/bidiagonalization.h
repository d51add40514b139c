// Golub-Kahan Householder bidiagonalisation (Golub & Van Loan, Algorithm 5.4.2), in
// place: A (m x n, m >= n) becomes B = Q_U^T A Q_V, upper bidiagonal with every other
// entry written as exactly 0.0, and the reflections are accumulated into the caller's
// U (m x m) and V (n x n) when they are given, so that U A V^T is kept.
#pragma once

#include <cstddef>

#include "containers/buffer.h"
#include "containers/matrix.h"
#include "containers/message.h"
#include "decomposition/householder.h"

namespace veltrane {

// Step i reflects column i below the diagonal away from the left, then (while at least
// two columns remain right of the diagonal) row i beyond the superdiagonal from the
// right. No row reflector is made for the last two columns. Reflections that only
// change signs are applied too, so the diagonal may come out negative. Each reflector
// and reflection is house, ReflectLeft or ReflectRight done in place: the same bits,
// one allocation.
template <class T>
void CompactBidiagonalization(matrix<T>& A, matrix<T>* U, matrix<T>* V)
{
    const unsigned m = A.rowCount();
    const unsigned n = A.columnCount();
    if (m < n || (U && (U->rowCount() != m || U->columnCount() != m)) ||
        (V && (V->rowCount() != n || V->columnCount() != n)))
        throwMessage(
            "Matrix Decomposer Class Error : CompactBidiagonalization(matrix &,matrix &,matrix &)");

    // One workspace for the whole reduction: the reflector of each step (rows i ... m-1
    // the column reflector, then 0 ... n-i-2 the row reflector) and room for the two
    // vectors of a reflection. Nothing is kept across steps.
    buffer<T> work(3 * m);
    T* h = work.data();
    T* scratch = h + m;
    const std::size_t stride = A.rowStride();
    for (unsigned i = 0; i < n; ++i) {
        in_place::house(&A(i, i), m - i, stride, h);
        in_place::reflectLeft(A.subMatrix(i, i, m - 1, n - 1), h, scratch);
        if (U)
            in_place::reflectRight(U->columnRange(i, m - 1), h, scratch);
        // Exact zeros, so that the iteration that follows can test entries against 0.0.
        A.subMatrix(i + 1, i, m - 1, i).fill(T(0));

        if (i + 2 < n) {
            // The row right of the superdiagonal's left end, taken as a column.
            in_place::house(&A(i, i + 1), n - i - 1, 1, h);
            in_place::reflectRight(A.subMatrix(i, i + 1, m - 1, n - 1), h, scratch);
            if (V)
                in_place::reflectRight(V->columnRange(i + 1, n - 1), h, scratch);
            A.subMatrix(i, i + 2, i, n - 1).fill(T(0));
        }
    }
}

}  // namespace veltrane
