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

namespace detail {

// What one step of the reduction works on: the corner A(i, i) of the trailing block,
// its rows and width (columns i ... n-1), the row stride, and the workspace.
template <class T>
struct bidiagonalStep {
    T* corner;
    std::size_t rows;
    unsigned width;
    std::size_t stride;
    T* h;                   // column i on entry (rows values), column i+1 on exit
    T* rowReflector;        // width - 1 values
    T* scaledRowReflector;  // width - 1 values
    T* products;            // width values, where Width is 0
    matrix<T>* U;
    matrix<T>* V;
    T* scratch;             // 2 m for U, 2 n for V
    unsigned firstColumn;   // i
    unsigned lastRowOfU;    // m - 1
    unsigned lastColumn;    // n - 1
};

// Step i, with the sum of squares of column i (rows i ... m-1) given; returns that of
// column i+1 (rows i+1 ... m-1). Width is the step's width when it is known at compile
// time (the solver's five columns), so that the products stay in registers, else 0.
template <unsigned Width, class T>
T bidiagonalizationStep(const bidiagonalStep<T>& step, T columnSumOfSquares)
{
    const unsigned width = Width ? Width : step.width;
    const std::size_t rows = step.rows;
    const std::size_t stride = step.stride;
    T* const corner = step.corner;
    T* const h = step.h;
    T* const rowReflector = step.rowReflector;
    T* const scaledRowReflector = step.scaledRowReflector;
    T local[Width ? Width : 1];
    T* const products = Width ? local : step.products;

    // house of column i (h holds it), and the sum of squares of the reflector that
    // ReflectLeft forms first.
    const T mu = std::sqrt(columnSumOfSquares);
    T reflectorSumOfSquares = T(0);
    if (mu != T(0)) {
        const T beta = (h[0] >= T(0)) ? h[0] + mu : h[0] - mu;
        h[0] = T(1);
        reflectorSumOfSquares = reflectorSumOfSquares + h[0] * h[0];
        for (std::size_t r = 1; r < rows; ++r) {
            h[r] = h[r] / beta;
            reflectorSumOfSquares = reflectorSumOfSquares + h[r] * h[r];
        }
    } else {
        h[0] = T(1);
        for (std::size_t r = 0; r < rows; ++r)
            reflectorSumOfSquares = reflectorSumOfSquares + h[r] * h[r];
    }
    const T k = T(-2.0) / reflectorSumOfSquares;

    // (k * transpose(h)) * A(i.., i..), every column at once, each summed in increasing
    // row order from the product of row i.
    {
        const T kv = h[0] * k;
        for (unsigned j = 0; j < width; ++j)
            products[j] = corner[j] * kv;
        for (std::size_t r = 1; r < rows; ++r) {
            const T* row = corner + r * stride;
            const T kvr = h[r] * k;
            for (unsigned j = 0; j < width; ++j)
                products[j] = products[j] + row[j] * kvr;
        }
    }
    if (step.U)
        in_place::reflectRight(step.U->columnRange(step.firstColumn, step.lastRowOfU), h,
                               step.scratch);

    // Row i after the left reflection, and the row reflector made from it.
    for (unsigned j = 0; j < width; ++j)
        corner[j] = products[j] * h[0] + corner[j];
    const bool reflectRow = width >= 3;
    const unsigned rowWidth = width - 1;  // columns i+1 ... n-1
    if (reflectRow) {
        in_place::house(corner + 1, rowWidth, 1, rowReflector);
        const T rowK = T(-2.0) / in_place::sumOfSquares(rowReflector, std::size_t(rowWidth), 1);
        for (unsigned j = 0; j < rowWidth; ++j)
            scaledRowReflector[j] = rowReflector[j] * rowK;
    }

    // Row by row: the left reflection (column i below the diagonal becomes the exact
    // zero it is meant to be), the right reflection, and column i+1 for the next step,
    // which h takes over as its old entries are used up.
    T nextSumOfSquares = T(0);
    for (std::size_t r = 0; r < rows; ++r) {
        T* row = corner + r * stride;
        if (r > 0) {
            const T hr = h[r];
            row[0] = T(0);
            for (unsigned j = 1; j < width; ++j)
                row[j] = products[j] * hr + row[j];
        }
        if (reflectRow) {
            T* right = row + 1;
            T sum = scaledRowReflector[0] * right[0];
            for (unsigned j = 1; j < rowWidth; ++j)
                sum = sum + scaledRowReflector[j] * right[j];
            for (unsigned j = 0; j < rowWidth; ++j)
                right[j] = rowReflector[j] * sum + right[j];
            if (r == 0)
                for (unsigned j = 1; j < rowWidth; ++j)
                    right[j] = T(0);
        }
        if (r > 0 && width > 1) {
            const T x = row[1];
            h[r - 1] = x;
            nextSumOfSquares = nextSumOfSquares + x * x;
        }
    }
    if (reflectRow && step.V)
        in_place::reflectRight(step.V->columnRange(step.firstColumn + 1, step.lastColumn),
                               rowReflector, step.scratch);
    return nextSumOfSquares;
}

}  // namespace detail

// Step i reflects column i below the diagonal away from the left, then (while at least
// two columns remain right of the diagonal) row i beyond the superdiagonal from the
// right. No row reflector is made for the last two columns. Reflections that only
// change signs are applied too, so the diagonal may come out negative. Every value is
// that of house, ReflectLeft and ReflectRight applied one after the other, formed from
// the same operands in the same order; only the passes over A are merged, since for the
// tall matrices of the distance solver A is far larger than the caches and the passes,
// not the arithmetic, set the time. A step reads A twice: once for the products of the
// column reflector with every column, once to apply both reflections row by row (the
// row reflector needs only row i, the first one updated), writing the zeros and taking
// the next column and its sum of squares on the way.
template <class T>
void CompactBidiagonalization(matrix<T>& A, matrix<T>* U, matrix<T>* V)
{
    const unsigned m = A.rowCount();
    const unsigned n = A.columnCount();
    if (m < n || (U && (U->rowCount() != m || U->columnCount() != m)) ||
        (V && (V->rowCount() != n || V->columnCount() != n)))
        throwMessage(
            "Matrix Decomposer Class Error : CompactBidiagonalization(matrix &,matrix &,matrix &)");
    if (n == 0)
        return;

    // One workspace for the whole reduction: the column reflector of the step (rows
    // i ... m-1), the row reflector and its scaled copy, the products of the column
    // reflector with the columns, and room for the two vectors of a reflection of U
    // (m + m) or of V (n + n).
    const unsigned scratchSize = U ? 2 * m : 2 * n;
    buffer<T> work(m + 3 * n + scratchSize);
    detail::bidiagonalStep<T> step;
    step.h = work.data();
    step.rowReflector = step.h + m;
    step.scaledRowReflector = step.rowReflector + n;
    step.products = step.scaledRowReflector + n;
    step.scratch = step.products + n;
    step.U = U;
    step.V = V;
    step.stride = A.rowStride();
    step.lastRowOfU = m - 1;
    step.lastColumn = n - 1;

    // Column 0 and its sum of squares, as house reads them.
    const T* a = A.data();
    T columnSumOfSquares = T(0);
    for (std::size_t r = 0; r < m; ++r) {
        const T x = a[r * step.stride];
        step.h[r] = x;
        columnSumOfSquares = columnSumOfSquares + x * x;
    }

    for (unsigned i = 0; i < n; ++i) {
        step.corner = &A(i, i);
        step.rows = m - i;
        step.width = n - i;
        step.firstColumn = i;
        switch (step.width) {
        case 1: columnSumOfSquares = detail::bidiagonalizationStep<1>(step, columnSumOfSquares); break;
        case 2: columnSumOfSquares = detail::bidiagonalizationStep<2>(step, columnSumOfSquares); break;
        case 3: columnSumOfSquares = detail::bidiagonalizationStep<3>(step, columnSumOfSquares); break;
        case 4: columnSumOfSquares = detail::bidiagonalizationStep<4>(step, columnSumOfSquares); break;
        case 5: columnSumOfSquares = detail::bidiagonalizationStep<5>(step, columnSumOfSquares); break;
        default: columnSumOfSquares = detail::bidiagonalizationStep<0>(step, columnSumOfSquares);
        }
    }
}

}  // namespace veltrane
