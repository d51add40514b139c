// Householder vectors and reflections, and the value-returning matrix arithmetic the
// reflections are composed of. Every operand may be an owning matrix or a view (any row
// skip); every result is a new owning compact matrix. The order of every floating-point
// operation is fixed and written beside each routine, since results are compared bit for
// bit with an independent implementation.
#pragma once

#include <cmath>
#include <cstddef>

#include "containers/matrix.h"
#include "containers/message.h"

namespace veltrane {

namespace detail {

// A vector's length and the distance between its consecutive elements: a matrix with
// one row is a row vector (this test comes first, so 1 x 1 is a row vector), else one
// with one column is a column vector. Anything else is no vector.
struct vectorShape {
    bool isVector;
    unsigned length;
    std::size_t step;
};

template <class T>
vectorShape shapeOfVector(const matrix<T>& M)
{
    if (M.rowCount() == 1)
        return {true, M.columnCount(), 1};
    if (M.columnCount() == 1)
        return {true, M.rowCount(), M.rowStride()};
    return {false, 0, 0};
}

}  // namespace detail

// The matrix product. Element (i, j) = sum over k of B(k, j) * A(i, k), accumulated in
// increasing k starting from the k = 0 product. A zero inner dimension is rejected even
// when B has no rows.
template <class T>
matrix<T> operator*(const matrix<T>& A, const matrix<T>& B)
{
    const unsigned inner = A.columnCount();
    if (inner == 0 || inner != B.rowCount())
        throwMessage("Matrix Operator Error : operator *(const matrix &,const matrix &)");
    const unsigned rows = A.rowCount();
    const unsigned columns = B.columnCount();
    matrix<T> result(rows, columns);
    T* out = result.data();
    const T* a = A.data();
    const T* b = B.data();
    const std::size_t aStride = A.rowStride();
    const std::size_t bStride = B.rowStride();
    for (std::size_t i = 0; i < rows; ++i) {
        const T* aRow = a + i * aStride;
        for (std::size_t j = 0; j < columns; ++j) {
            T sum = b[j] * aRow[0];
            for (std::size_t k = 1; k < inner; ++k)
                sum = sum + b[k * bStride + j] * aRow[k];
            *out++ = sum;
        }
    }
    return result;
}

// A(i, j) = B(i, j) + A(i, j) for every element, in row order. A is unchanged when the
// shapes differ.
template <class T>
matrix<T>& operator+=(matrix<T>& A, const matrix<T>& B)
{
    if (A.rowCount() != B.rowCount() || A.columnCount() != B.columnCount())
        throwMessage("Matrix Operator Error : operator +=(matrix &,const matrix &)");
    T* a = A.data();
    const T* b = B.data();
    const std::size_t aStride = A.rowStride();
    const std::size_t bStride = B.rowStride();
    for (std::size_t i = 0; i < A.rowCount(); ++i)
        for (std::size_t j = 0; j < A.columnCount(); ++j)
            a[i * aStride + j] = b[i * bStride + j] + a[i * aStride + j];
    return A;
}

// Views are temporaries; adding into one changes its parent.
template <class T>
matrix<T>& operator+=(matrix<T>&& A, const matrix<T>& B)
{
    return A += B;
}

// A new compact matrix of M's shape with element (i, j) = f(M(i, j)); M may be a view.
template <class T, class F>
matrix<T> mapElements(const matrix<T>& M, F f)
{
    matrix<T> result(M.rowCount(), M.columnCount());
    T* out = result.data();
    const T* m = M.data();
    for (std::size_t i = 0; i < M.rowCount(); ++i)
        for (std::size_t j = 0; j < M.columnCount(); ++j)
            *out++ = f(m[i * M.rowStride() + j]);
    return result;
}

// Element (i, j) = M(i, j) * k.
template <class T>
matrix<T> operator*(const matrix<T>& M, const T& k)
{
    return mapElements(M, [&k](const T& x) { return x * k; });
}

// The scalar-first form is the matrix-first form.
template <class T>
matrix<T> operator*(const T& k, const matrix<T>& M)
{
    return M * k;
}

// Every element with its sign flipped (so 0.0 becomes -0.0).
template <class T>
matrix<T> operator-(const matrix<T>& M)
{
    return mapElements(M, [](const T& x) { return -x; });
}

// Element (j, i) = M(i, j); M is read column by column, the result written in row order.
template <class T>
matrix<T> transpose(const matrix<T>& M)
{
    matrix<T> result(M.columnCount(), M.rowCount());
    T* out = result.data();
    const T* m = M.data();
    for (std::size_t j = 0; j < M.columnCount(); ++j)
        for (std::size_t i = 0; i < M.rowCount(); ++i)
            *out++ = m[i * M.rowStride() + j];
    return result;
}

// Starts from 0 and adds M(i, j) * M(i, j) row by row, columns in increasing order.
template <class T>
T sumOfSquares(const matrix<T>& M)
{
    T sum = T(0);
    const T* m = M.data();
    for (std::size_t i = 0; i < M.rowCount(); ++i)
        for (std::size_t j = 0; j < M.columnCount(); ++j) {
            const T x = m[i * M.rowStride() + j];
            sum = sum + x * x;
        }
    return sum;
}

template <class T>
struct matrix_decomposition {
    // Householder vector of the column x, normalised to v(0) = 1 (no separate scale
    // factor: users compute 2 / (v^T v) themselves). P = I - 2 v v^T / (v^T v) maps x onto
    // (-|x|, 0, ..., 0) when x(0) >= 0 and onto (|x|, 0, ..., 0) otherwise; the sign of
    // the shift avoids cancellation (Golub & Van Loan, Algorithm 5.1.1). The norm is
    // taken without scaling. For x = 0, v is the first unit vector.
    static matrix<T> house(const matrix<T>& x)
    {
        if (x.rowCount() < 1 || x.columnCount() != 1)
            throwMessage("Matrix Decomposition Class Error : house(const matrix &)");
        const T mu = std::sqrt(sumOfSquares(x));
        matrix<T> v = x.compactCopy();
        T* element = v.data();
        if (mu != T(0)) {
            // A first entry that does not compare (NaN) takes the negative branch.
            const T beta = (element[0] >= T(0)) ? element[0] + mu : element[0] - mu;
            for (unsigned k = 1; k < v.rowCount(); ++k)
                element[k] = element[k] / beta;
        }
        element[0] = T(1);
        return v;
    }

    // (length of a) x (length of b), element (i, j) = b_j * a_i, filled row by row.
    static matrix<T> OuterProduct(const matrix<T>& a, const matrix<T>& b)
    {
        const detail::vectorShape left = detail::shapeOfVector(a);
        if (!left.isVector)
            throwMessage(
                "Matrix Decomposition Class Error : OuterProduct(const matrix &,const matrix &)");
        const detail::vectorShape right = detail::shapeOfVector(b);
        if (!right.isVector)
            throwMessage(
                "Matrix Decomposition Class Error : OuterProduct(const matrix &,const matrix &)");
        matrix<T> result(left.length, right.length);
        T* out = result.data();
        const T* aElements = a.data();
        const T* bElements = b.data();
        for (std::size_t i = 0; i < left.length; ++i) {
            const T ai = aElements[i * left.step];
            for (std::size_t j = 0; j < right.length; ++j)
                *out++ = bElements[j * right.step] * ai;
        }
        return result;
    }
};

// M <- M - (2 / v^T v) v (v^T M) for a column v as long as M has rows, composed as
//   r = (k * transpose(v)) * M with k = -2 / sumOfSquares(v), then M += OuterProduct(v, r).
// A wrong v surfaces as the message of the product or of the sum that detects it.
template <class T>
void ReflectLeft(matrix<T>& M, const matrix<T>& v)
{
    const T k = T(-2.0) / sumOfSquares(v);
    const matrix<T> r = (k * transpose(v)) * M;
    M += matrix_decomposition<T>::OuterProduct(v, r);
}

template <class T>
void ReflectLeft(matrix<T>&& M, const matrix<T>& v)
{
    ReflectLeft(M, v);
}

// M <- M - (2 / v^T v) (M v) v^T for a column v as long as M has columns, composed as
//   r = M * (k * v) with k = -2 / sumOfSquares(v), then M += OuterProduct(r, v).
template <class T>
void ReflectRight(matrix<T>& M, const matrix<T>& v)
{
    const T k = T(-2.0) / sumOfSquares(v);
    const matrix<T> r = M * (k * v);
    M += matrix_decomposition<T>::OuterProduct(r, v);
}

template <class T>
void ReflectRight(matrix<T>&& M, const matrix<T>& v)
{
    ReflectRight(M, v);
}

// The same arithmetic in place, for the bidiagonalisation: no matrix is made. Each
// routine forms every value of its value-returning counterpart above from the same
// operands in the same order, so the bits agree.
namespace in_place {

// sumOfSquares of count elements one stride apart.
template <class T>
T sumOfSquares(const T* x, std::size_t count, std::size_t stride)
{
    T sum = T(0);
    for (std::size_t i = 0; i < count; ++i)
        sum = sum + x[i * stride] * x[i * stride];
    return sum;
}

// house of the column of count elements one stride apart, written to v (count elements).
template <class T>
void house(const T* x, std::size_t count, std::size_t stride, T* v)
{
    const T mu = std::sqrt(sumOfSquares(x, count, stride));
    for (std::size_t k = 0; k < count; ++k)
        v[k] = x[k * stride];
    if (mu != T(0)) {
        const T beta = (v[0] >= T(0)) ? v[0] + mu : v[0] - mu;
        for (std::size_t k = 1; k < count; ++k)
            v[k] = v[k] / beta;
    }
    v[0] = T(1);
}

// ReflectRight(M, v) for v of M's column count; work holds columns + rows values.
template <class T>
void reflectRight(matrix<T>& M, const T* v, T* work)
{
    const std::size_t rows = M.rowCount();
    const std::size_t columns = M.columnCount();
    const std::size_t stride = M.rowStride();
    T* m = M.data();
    const T k = T(-2.0) / sumOfSquares(v, columns, 1);
    T* kv = work;           // k * v
    T* r = work + columns;  // M * (k * v)
    for (std::size_t j = 0; j < columns; ++j)
        kv[j] = v[j] * k;
    for (std::size_t i = 0; i < rows; ++i) {
        const T* row = m + i * stride;
        T sum = kv[0] * row[0];
        for (std::size_t j = 1; j < columns; ++j)
            sum = sum + kv[j] * row[j];
        r[i] = sum;
    }
    // M += OuterProduct(r, v)
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j)
            m[i * stride + j] = v[j] * r[i] + m[i * stride + j];
}

template <class T>
void reflectRight(matrix<T>&& M, const T* v, T* work)
{
    reflectRight(M, v, work);
}

}  // namespace in_place

}  // namespace veltrane
