// Elimination of one variable from two polynomial equations: the Sylvester matrix of
// two polynomials over T, the stacking operator % and the determinant by Laplace
// (cofactor) expansion along column 0, exact in the ring of polynomials. The Sylvester
// layout is constant term first, so its determinant is (-1)^(m*n) times the resultant
// in the usual leading-coefficient-first convention (m, n the two degrees).
#pragma once

#include "containers/buffer.h"
#include "containers/matrix.h"
#include "containers/matrix_decomposer.h"
#include "containers/message.h"
#include "polynomial/polynomial.h"

namespace veltrane {

// (m + n) x (m + n), m = degree of p, n = degree of q: rows 0 .. n-1 hold the
// coefficients of p in increasing power, row i beginning in column i; rows n .. n+m-1
// those of q, row n + d beginning in column d; every other element is the zero of T.
template <class T>
matrix<T> sylvesterMatrix(const polynomial<T>& p, const polynomial<T>& q)
{
    const unsigned m = p.count() - 1;
    const unsigned n = q.count() - 1;
    matrix<T> sylvester = filledMatrix(m + n, m + n, T());
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j <= m; ++j)
            sylvester(i, i + j) = p[j];
    for (unsigned d = 0; d < m; ++d)
        for (unsigned i = 0; i <= n; ++i)
            sylvester(n + d, d + i) = q[i];
    return sylvester;
}

// The rows of a above the rows of b, in a new owning matrix; the column counts must agree.
template <class T>
matrix<T> operator%(const matrix<T>& a, const matrix<T>& b)
{
    if (a.columnCount() != b.columnCount())
        throwMessage("Matrix Operator Error : operator %(const matrix &,const matrix &)");
    const unsigned columns = a.columnCount();
    const unsigned upperRows = a.rowCount();
    const unsigned lowerRows = b.rowCount();
    matrix<T> stacked(upperRows + lowerRows, columns);
    if (columns != 0) {
        if (upperRows != 0) {
            auto upper = stacked.subMatrix(0, 0, upperRows - 1, columns - 1);
            upper = a;
        }
        if (lowerRows != 0) {
            auto lower = stacked.subMatrix(upperRows, 0, upperRows + lowerRows - 1, columns - 1);
            lower = b;
        }
    }
    return stacked;
}

namespace detail {

// The cofactor expansion behind LaplacianDet, for matrices of order 2 or more.
//
// The minor of element (d, 0) is taken as the list of its rows (rows 0 .. d-1 and
// d+1 .. N-1 of the parent, columns 1 .. N-1) rather than stacked into a matrix of
// copies: the elements it reads are the same, so are the results, bit for bit. A minor
// of order 1 is its element itself. A minor of order 2 or more is expanded into the
// accumulator of its depth, which every minor at that depth reuses in turn; only the
// determinant itself is a fresh polynomial, so it owns exactly its coefficients.
//
// Each term is formed and added as LaplacianDet defines it: the product has the entry
// as its left factor and the minor's determinant as its right one, the sign is carried
// by negating the entry, and the sum has the accumulator as its left operand; the terms
// come in the order d = 0, 1, ..., N-1.
template <class C>
class cofactorExpansion {
public:
    using element = polynomial<C>;

    explicit cofactorExpansion(const matrix<element>& m)
        : m_(m), order_(m.rowCount()), rows_(order_ * (order_ - 1)), accumulators_(order_ - 2)
    {
        for (unsigned i = 0; i < order_; ++i)
            rows_[i] = i;
    }

    element determinant()
    {
        element result;
        expand(result, 0);
        return result;
    }

private:
    // Depth k holds the minor of order N - k on columns k .. N-1.
    unsigned* rowsAt(unsigned depth) { return rows_.data() + depth * order_; }

    void expand(element& determinant, unsigned depth)
    {
        const unsigned order = order_ - depth;
        const unsigned* rows = rowsAt(depth);
        for (unsigned d = 0; d < order; ++d) {
            const element& entry = m_(rows[d], depth);
            const element& minor = minorDeterminant(depth, d);
            if (d == 0)
                assignProduct(determinant, entry, minor);
            else
                addTerm(determinant, entry, d % 2 == 1, minor);
        }
    }

    // The determinant of the minor of the entry in row `skipped` of the minor at `depth`.
    const element& minorDeterminant(unsigned depth, unsigned skipped)
    {
        const unsigned order = order_ - depth;
        const unsigned* rows = rowsAt(depth);
        if (order == 2)
            return m_(rows[1 - skipped], depth + 1);
        unsigned* minorRows = rowsAt(depth + 1);
        for (unsigned i = 0, k = 0; i < order; ++i)
            if (i != skipped)
                minorRows[k++] = rows[i];
        element& minor = accumulators_[depth];
        expand(minor, depth + 1);
        return minor;
    }

    void addTerm(element& determinant, const element& entry, bool negateEntry, const element& minor)
    {
        if constexpr (isPolynomial<C>::value)
            addProduct(determinant, entry, negateEntry, minor, scratch_);
        else
            addProduct(determinant, entry, negateEntry, minor);
    }

    const matrix<element>& m_;
    unsigned order_;
    buffer<unsigned> rows_;
    // accumulators_[k] holds the minors of depth k + 1 (order N - k - 1 >= 2).
    buffer<element> accumulators_;
    // One coefficient of a product over polynomial coefficients, formed whole before it
    // is added.
    C scratch_{};
};

}  // namespace detail

// LaplacianDet for matrices of polynomials. matrix_decomposer is declared in
// containers/ and specialised by each subsystem for its own element types, so this
// subsystem and the decompositions (SVD, CompactBidiagonalization, for floating-point
// elements) never include each other.
template <class C>
struct matrix_decomposer<polynomial<C>> {
    // The determinant by expansion along column 0, the term of row d being
    // (-1)^d element(d, 0) * det(minor of (d, 0)). Its number of coefficients follows
    // from the elements' counts alone. For order 2:
    // element(0, 0) * element(1, 1) + (-element(1, 0)) * element(0, 1).
    static polynomial<C> LaplacianDet(const matrix<polynomial<C>>& m)
    {
        if (m.rowCount() != m.columnCount())
            throwMessage("LaplacianDet(const matrix &)");
        if (m.rowCount() == 0)
            throwMessage("Matrix Decomposer Class Error : LaplacianDet(const matrix &)");
        if (m.rowCount() == 1)
            return m(0, 0);
        detail::cofactorExpansion<C> expansion(m);
        return expansion.determinant();
    }
};

}  // namespace veltrane
