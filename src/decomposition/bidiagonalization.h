// Golub-Kahan Householder bidiagonalisation (Golub & Van Loan, Algorithm 5.4.2), in
// place: A (m x n, m >= n) becomes B = Q_U^T A Q_V, upper bidiagonal with every other
// entry written as exactly 0.0, and the reflections are accumulated into the caller's
// U (m x m) and V (n x n) when they are given, so that U A V^T is kept.
#pragma once

#include "containers/matrix.h"
#include "containers/message.h"
#include "decomposition/householder.h"

namespace veltrane {

// Step i reflects column i below the diagonal away from the left, then (while at least
// two columns remain right of the diagonal) row i beyond the superdiagonal from the
// right. No row reflector is made for the last two columns. Reflections that only
// change signs are applied too, so the diagonal may come out negative.
template <class T>
void CompactBidiagonalization(matrix<T>& A, matrix<T>* U, matrix<T>* V)
{
    const unsigned m = A.rowCount();
    const unsigned n = A.columnCount();
    if (m < n || (U && (U->rowCount() != m || U->columnCount() != m)) ||
        (V && (V->rowCount() != n || V->columnCount() != n)))
        throwMessage(
            "Matrix Decomposer Class Error : CompactBidiagonalization(matrix &,matrix &,matrix &)");

    // One scratch column holds the reflector of each step: rows i ... m-1 the column
    // reflector, rows i+1 ... n-1 the row reflector. Nothing is kept across steps.
    matrix<T> scratch(m);
    for (unsigned i = 0; i < n; ++i) {
        matrix<T> h = scratch.subMatrix(i, 0, m - 1, 0);
        h = matrix_decomposition<T>::house(A.subMatrix(i, i, m - 1, i));
        ReflectLeft(A.subMatrix(i, i, m - 1, n - 1), h);
        if (U)
            ReflectRight(U->columnRange(i, m - 1), h);
        // Exact zeros, so that the iteration that follows can test entries against 0.0.
        A.subMatrix(i + 1, i, m - 1, i).fill(T(0));

        if (i + 2 < n) {
            matrix<T> g = scratch.subMatrix(i + 1, 0, n - 1, 0);
            g = matrix_decomposition<T>::house(transpose(A.subMatrix(i, i + 1, i, n - 1)));
            ReflectRight(A.subMatrix(i, i + 1, m - 1, n - 1), g);
            if (V)
                ReflectRight(V->columnRange(i + 1, n - 1), g);
            A.subMatrix(i, i + 2, i, n - 1).fill(T(0));
        }
    }
}

}  // namespace veltrane
