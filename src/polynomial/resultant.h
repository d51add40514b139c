// Elimination of one variable from two polynomial equations: the Sylvester matrix of
// two polynomials over T, the stacking operator % and the determinant by Laplace
// (cofactor) expansion along column 0, exact in the ring of polynomials. The Sylvester
// layout is constant term first, so its determinant is (-1)^(m*n) times the resultant
// in the usual leading-coefficient-first convention (m, n the two degrees).
#pragma once

#include <algorithm>
#include <cfenv>
#include <type_traits>

#include "containers/buffer.h"
#include "containers/matrix.h"
#include "containers/matrix_decomposer.h"
#include "containers/message.h"
#include "polynomial/polynomial.h"

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define VELTRANE_READ_MXCSR 1
#endif

namespace veltrane {

// (m + n) x (m + n), m = degree of p, n = degree of q: rows 0 .. n-1 hold the
// coefficients of p in increasing power, row i beginning in column i; rows n .. n+m-1
// those of q, row n + d beginning in column d; every other element is the zero of T.
template <class T>
matrix<T> sylvesterMatrix(const polynomial<T>& p, const polynomial<T>& q)
{
    const unsigned m = p.count() - 1;
    const unsigned n = q.count() - 1;
    // Polynomial elements start as the zero polynomial already, which is what filling
    // them with the zero would leave; other element types are filled.
    matrix<T> sylvester(m + n, m + n);
    if constexpr (!detail::isPolynomial<T>::value)
        sylvester.fill(T());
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

// Round to nearest, and (where the SSE control register can be read) the same in it,
// with neither tiny results flushed to zero nor tiny operands read as zero: either could
// turn a sum from +0.0 into -0.0, or a tiny running sum into a zero that a later +0.0
// term changes. Where doubles are computed in SSE registers the register alone decides
// (fesetround sets it too); elsewhere fegetround is asked as well, which on some targets
// reports the x87 unit only.
inline bool defaultFloatingPointMode()
{
#ifdef VELTRANE_READ_MXCSR
    const unsigned roundingControl = 0x6000u, flushToZero = 0x8000u, denormalsAreZero = 0x0040u;
    if (_mm_getcsr() & (roundingControl | flushToZero | denormalsAreZero))
        return false;
#if defined(__SSE2_MATH__) || defined(_M_X64)
    return true;
#endif
#endif
    return std::fegetround() == FE_TONEAREST;
}

// The lowest set bit of a non-zero x, and the number of set bits.
inline unsigned lowestBit(unsigned x)
{
#if defined(__GNUC__) || defined(__clang__)
    return unsigned(__builtin_ctz(x));
#else
    unsigned bit = 0;
    while (!(x & (1u << bit)))
        ++bit;
    return bit;
#endif
}

inline unsigned bitCount(unsigned x)
{
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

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

// A faster expansion for elements of type polynomial<double> that gives the same bits
// and counts, for matrices in which no value of the expansion can become infinite or
// NaN. It rests on two facts of IEEE arithmetic in round-to-nearest:
//   - a sum that starts from +0.0 is never -0.0 (x + y is -0.0 only when both are), so
//     adding a +0.0 or -0.0 term to it leaves every bit as it was;
//   - a product with a zero factor and a finite other factor is +0.0 or -0.0.
// Every coefficient of a product and every accumulator starts from +0.0, so the terms
// with a zero factor (the missing coefficients the product rule visits, the zero
// coefficients of an entry) change nothing and are left out, and an entry that is zero
// throughout contributes only its count: the minor's determinant need not be formed,
// its count follows from the elements' counts. What remains are the same operations on
// the same operands in the same order. Both facts hold in the default floating-point
// mode only (round to nearest, tiny results kept), so any other takes the plain
// expansion.
//
// With every |coefficient| at most M (M >= 1) and every count at most c, a value formed
// in the expansion of order N is at most N! c^(N-1) M^N in magnitude: the fast path is
// taken only when that bound stays far below overflow and every coefficient is finite.
class finiteExpansion {
public:
    static const unsigned maxOrder = 8;

    // False, with result untouched, when the fast path does not apply to m.
    static bool determinant(const matrix<polynomial<double>>& m, polynomial<double>& result)
    {
        const unsigned n = m.rowCount();
        if (n < 2 || n > maxOrder)
            return false;
        finiteExpansion e(m);
        if (!e.bounded())
            return false;
        e.compute(result);
        return true;
    }

private:
    struct entry {
        const double* data;
        unsigned count;
        bool zero;  // every coefficient +0.0 or -0.0
    };

    // Reads the entries once: where they are, their counts, which are zero throughout,
    // and whether the fast path's bound holds for them.
    explicit finiteExpansion(const matrix<polynomial<double>>& m) : order_(m.rowCount())
    {
        double largest = 1.0;
        unsigned longest = 1;
        bool finite = true;
        for (unsigned i = 0; i < order_; ++i)
            for (unsigned j = 0; j < order_; ++j) {
                const polynomial<double>& p = m(i, j);
                entry& e = entries_[i][j];
                e.data = p.data();
                e.count = p.count();
                bool zero = true;
                for (unsigned k = 0; k < e.count; ++k) {
                    const double v = e.data[k];
                    const double magnitude = v < 0 ? -v : v;
                    zero &= v == 0.0;
                    finite &= magnitude <= 1e300;  // false for NaN too
                    largest = std::max(largest, magnitude);
                }
                e.zero = zero;
                longest = std::max(longest, e.count);
            }
        double bound = 1.0;
        for (unsigned k = 1; k <= order_; ++k)
            bound *= double(k) * double(longest) * largest;
        bounded_ = finite && bound <= 1e300 && defaultFloatingPointMode();
    }

    bool bounded() const { return bounded_; }

    static unsigned lowestRow(unsigned rows) { return lowestBit(rows); }

    static bool single(unsigned rows) { return (rows & (rows - 1)) == 0; }

    // The count of the determinant of the minor on the given rows and the last columns,
    // from the counting rules: the largest count among its terms. Found for every set of
    // rows at once, smaller sets first (a set's subsets are smaller numbers).
    void findCounts()
    {
        const unsigned all = (1u << order_) - 1;
        for (unsigned rows = 1; rows <= all; ++rows) {
            const unsigned column = order_ - bitCount(rows);
            if (single(rows)) {
                counts_[rows] = entries_[lowestRow(rows)][column].count;
                continue;
            }
            unsigned count = 0;
            for (unsigned r = rows; r != 0; r &= r - 1) {
                const unsigned row = lowestRow(r);
                count = std::max(count, entries_[row][column].count + counts_[rows & ~(1u << row)] - 1);
            }
            counts_[rows] = count;
        }
    }

    unsigned countOf(unsigned rows) const { return counts_[rows]; }

    void compute(polynomial<double>& result)
    {
        const unsigned all = (1u << order_) - 1;
        findCounts();
        width_ = countOf(all);
        // One determinant of width_ coefficients for every set of rows, and one product.
        const unsigned needed = (all + 2) * width_;
        double local[1024];
        buffer<double> heap(needed <= 1024 ? 0u : needed);
        work_ = needed <= 1024 ? local : heap.data();
        product_ = work_ + (all + 1) * width_;
        for (unsigned rows = 0; rows <= all; ++rows)
            known_[rows] = false;

        const double* values = expand(all);
        const unsigned count = countOf(all);
        polynomial<double> determinant(count - 1);
        double* z = determinant.data();
        for (unsigned j = 0; j < count; ++j)
            z[j] = values[j];
        result.swap(determinant);
    }

    // The determinant of the minor on `rows` (two or more) and the last columns; its
    // count is countOf(rows). Each set of rows is expanded once: the same minor met again
    // further on has the same determinant, bit for bit.
    const double* expand(unsigned rows)
    {
        double* r = work_ + rows * width_;
        if (known_[rows])
            return r;
        const unsigned column = order_ - bitCount(rows);
        unsigned rCount = 0;
        unsigned d = 0;
        for (unsigned rest = rows; rest != 0; rest &= rest - 1, ++d) {
            const unsigned row = lowestRow(rest);
            const unsigned minorRows = rows & ~(1u << row);
            const entry& e = entries_[row][column];
            if (e.zero) {
                // (+-e) * D is zeros throughout: the running values stay, the new ones
                // are 0.0 + 0.0.
                const unsigned n = e.count + countOf(minorRows) - 1;
                for (unsigned j = rCount; j < n; ++j)
                    r[j] = 0.0;
                rCount = std::max(rCount, n);
                continue;
            }
            const double* minor;
            unsigned minorCount;
            if (single(minorRows)) {
                const entry& element = entries_[lowestRow(minorRows)][column + 1];
                minor = element.data;
                minorCount = element.count;
            } else {
                minor = expand(minorRows);
                minorCount = countOf(minorRows);
            }
            // t = (+-e) * D, each coefficient from 0.0 with the terms in increasing k;
            // the first term is formed in r itself.
            const unsigned n = e.count + minorCount - 1;
            double* t = d == 0 ? r : product_;
            for (unsigned j = 0; j < n; ++j)
                t[j] = 0.0;
            const bool negate = d % 2 == 1;
            for (unsigned k = 0; k < e.count; ++k) {
                const double factor = negate ? -e.data[k] : e.data[k];
                if (factor == 0.0)
                    continue;
                double* tk = t + k;
                for (unsigned j = 0; j < minorCount; ++j)
                    tk[j] = tk[j] + factor * minor[j];
            }
            // r = r + t, the running value on the left.
            if (d != 0) {
                const unsigned both = std::min(rCount, n);
                for (unsigned j = 0; j < both; ++j)
                    r[j] = r[j] + t[j];
                for (unsigned j = rCount; j < n; ++j)
                    r[j] = 0.0 + t[j];
            }
            rCount = std::max(rCount, n);
        }
        known_[rows] = true;
        return r;
    }

    unsigned order_;
    bool bounded_ = false;
    entry entries_[maxOrder][maxOrder];
    unsigned counts_[1u << maxOrder];
    bool known_[1u << maxOrder];
    unsigned width_ = 0;
    double* work_ = nullptr;
    double* product_ = nullptr;
};

// The same fast path one level up, for elements of type polynomial<polynomial<double>>.
// The facts are those of finiteExpansion: every inner coefficient of a product or of an
// accumulator is a sum from +0.0, so a term with a zero factor changes no bit and is
// left out, while every count follows the counting rules (a missing coefficient is a
// zero polynomial with one coefficient and still raises counts). The values of the
// expansion are bounded as there, with c the largest outer count times the largest
// inner count.
class finiteBivariateExpansion {
public:
    using element = polynomial<polynomial<double>>;
    static const unsigned maxOrder = 6;

    static bool determinant(const matrix<element>& m, element& result)
    {
        const unsigned n = m.rowCount();
        if (n < 2 || n > maxOrder)
            return false;
        finiteBivariateExpansion e(m);
        if (!e.bounded())
            return false;
        e.compute(result);
        return true;
    }

private:
    // A bivariate polynomial to read: a matrix element, or a determinant in the workspace
    // (inner counts and rows of values innerWidth_ apart).
    struct view {
        unsigned count;
        const polynomial<double>* element;
        const unsigned* counts;
        const double* values;
        unsigned stride;

        unsigned innerCount(unsigned k) const { return element ? element[k].count() : counts[k]; }
        const double* inner(unsigned k) const { return element ? element[k].data() : values + k * stride; }
    };

    explicit finiteBivariateExpansion(const matrix<element>& m) : m_(m), order_(m.rowCount()) {}

    view entry(unsigned row, unsigned column) const
    {
        const element& p = m_(row, column);
        return {p.count(), p.data(), nullptr, nullptr, 0};
    }

    bool bounded()
    {
        if (!defaultFloatingPointMode())
            return false;
        double largest = 1.0;
        unsigned outer = 1, inner = 1;
        outerWidth_ = innerWidth_ = 1;
        for (unsigned j = 0; j < order_; ++j) {
            unsigned columnOuter = 1, columnInner = 1;
            for (unsigned i = 0; i < order_; ++i) {
                const element& p = m_(i, j);
                columnOuter = std::max(columnOuter, p.count());
                bool zero = true;
                for (unsigned k = 0; k < p.count(); ++k) {
                    const polynomial<double>& c = p.data()[k];
                    columnInner = std::max(columnInner, c.count());
                    for (unsigned l = 0; l < c.count(); ++l) {
                        const double v = c.data()[l];
                        const double magnitude = v < 0 ? -v : v;
                        if (!(magnitude <= 1e300))
                            return false;
                        largest = std::max(largest, magnitude);
                        zero &= v == 0.0;
                    }
                }
                zero_[i][j] = zero;
            }
            outer = std::max(outer, columnOuter);
            inner = std::max(inner, columnInner);
            // The counts of a determinant are at most the sums of the columns' largest
            // counts, less one for each product.
            outerWidth_ += columnOuter - 1;
            innerWidth_ += columnInner - 1;
        }
        double bound = 1.0;
        for (unsigned k = 1; k <= order_; ++k)
            bound *= double(k) * double(outer) * double(inner) * largest;
        return bound <= 1e300;
    }

    static unsigned lowestRow(unsigned rows) { return lowestBit(rows); }

    unsigned slotSize() const { return outerWidth_ * innerWidth_; }

    void compute(element& result)
    {
        const unsigned all = (1u << order_) - 1;
        const unsigned slots = all + 2;  // every set of rows, and the product t
        const unsigned valueCount = slots * slotSize() + innerWidth_;
        const unsigned countCount = slots * outerWidth_;
        double localValues[2048];
        unsigned localCounts[512];
        buffer<double> heapValues(valueCount <= 2048 ? 0u : valueCount);
        buffer<unsigned> heapCounts(countCount <= 512 ? 0u : countCount);
        values_ = valueCount <= 2048 ? localValues : heapValues.data();
        counts_ = countCount <= 512 ? localCounts : heapCounts.data();
        for (unsigned rows = 0; rows <= all; ++rows)
            outerCounts_[rows] = 0;

        const view d = expand(all);
        element determinant(d.count - 1);
        for (unsigned i = 0; i < d.count; ++i) {
            const unsigned n = d.innerCount(i);
            const double* v = d.inner(i);
            if (n == 1) {
                determinant.data()[i] = v[0];
                continue;
            }
            polynomial<double> coefficient(n - 1);
            for (unsigned j = 0; j < n; ++j)
                coefficient.data()[j] = v[j];
            determinant.data()[i].swap(coefficient);
        }
        result.swap(determinant);
    }

    view slot(unsigned index)
    {
        return {outerCounts_[index], nullptr, counts_ + index * outerWidth_,
                values_ + index * slotSize(), innerWidth_};
    }

    // The determinant of the minor on `rows` (two or more) and the last columns, each set
    // of rows expanded once.
    view expand(unsigned rows)
    {
        if (outerCounts_[rows] != 0)
            return slot(rows);
        const unsigned column = order_ - bitCount(rows);
        const unsigned t = (1u << order_);  // the product's slot
        unsigned* rCounts = counts_ + rows * outerWidth_;
        double* rValues = values_ + rows * slotSize();
        unsigned* tCounts = counts_ + t * outerWidth_;
        double* tValues = values_ + t * slotSize();
        double* p = values_ + (t + 1) * slotSize();
        unsigned rCount = 0;
        unsigned d = 0;
        for (unsigned rest = rows; rest != 0; rest &= rest - 1, ++d) {
            const unsigned row = lowestRow(rest);
            const unsigned minorRows = rows & ~(1u << row);
            const view e = entry(row, column);
            const view minor = (minorRows & (minorRows - 1)) == 0
                                   ? entry(lowestRow(minorRows), column + 1)
                                   : expand(minorRows);
            const bool negate = d % 2 == 1;

            if (zero_[row][column]) {
                // (+-e) * D is zeros throughout, with the counts of the rules: the running
                // values stay, the new ones are 0.0 + 0.0.
                const unsigned n = e.count + minor.count - 1;
                for (unsigned i = 0; i < n; ++i) {
                    unsigned tc = 1;
                    for (unsigned k = 0; k <= i; ++k) {
                        const unsigned ce = k < e.count ? e.innerCount(k) : 1;
                        const unsigned cd = i - k < minor.count ? minor.innerCount(i - k) : 1;
                        tc = std::max(tc, ce + cd - 1);
                    }
                    double* ri = rValues + i * innerWidth_;
                    const unsigned from = (d == 0 || i >= rCount) ? 0 : rCounts[i];
                    for (unsigned j = from; j < tc; ++j)
                        ri[j] = 0.0;
                    rCounts[i] = from == 0 ? tc : std::max(rCounts[i], tc);
                }
                rCount = std::max(rCount, n);
                continue;
            }

            // t = (+-e) * D: coefficient i starts as the zero polynomial and receives
            // e_k * D_(i-k) for k = 0 .. i, each inner product formed whole from 0.0.
            const unsigned n = e.count + minor.count - 1;
            for (unsigned i = 0; i < n; ++i) {
                unsigned& tc = tCounts[i];
                double* ti = tValues + i * innerWidth_;
                tc = 1;
                ti[0] = 0.0;
                for (unsigned k = 0; k <= i; ++k) {
                    const bool haveE = k < e.count, haveD = i - k < minor.count;
                    const unsigned ce = haveE ? e.innerCount(k) : 1;
                    const unsigned cd = haveD ? minor.innerCount(i - k) : 1;
                    const unsigned pc = ce + cd - 1;
                    if (haveE && haveD) {
                        const double* ek = e.inner(k);
                        const double* dk = minor.inner(i - k);
                        for (unsigned j = 0; j < pc; ++j)
                            p[j] = 0.0;
                        for (unsigned m = 0; m < ce; ++m) {
                            const double factor = negate ? -ek[m] : ek[m];
                            if (factor == 0.0)
                                continue;
                            double* pm = p + m;
                            for (unsigned j = 0; j < cd; ++j)
                                pm[j] = pm[j] + factor * dk[j];
                        }
                        const unsigned both = std::min(tc, pc);
                        for (unsigned j = 0; j < both; ++j)
                            ti[j] = ti[j] + p[j];
                        for (unsigned j = tc; j < pc; ++j)
                            ti[j] = 0.0 + p[j];
                    } else {
                        for (unsigned j = tc; j < pc; ++j)
                            ti[j] = 0.0;
                    }
                    tc = std::max(tc, pc);
                }
            }

            // r = r + t, the running value on the left; the first term is r itself.
            for (unsigned i = 0; i < n; ++i) {
                double* ri = rValues + i * innerWidth_;
                const double* ti = tValues + i * innerWidth_;
                const unsigned tc = tCounts[i];
                if (d == 0 || i >= rCount) {
                    // The first term, or a zero polynomial (0.0) + t_i.
                    for (unsigned j = 0; j < tc; ++j)
                        ri[j] = d == 0 ? ti[j] : 0.0 + ti[j];
                    rCounts[i] = tc;
                } else {
                    const unsigned rc = rCounts[i];
                    const unsigned both = std::min(rc, tc);
                    for (unsigned j = 0; j < both; ++j)
                        ri[j] = ri[j] + ti[j];
                    for (unsigned j = rc; j < tc; ++j)
                        ri[j] = 0.0 + ti[j];
                    rCounts[i] = std::max(rc, tc);
                }
            }
            rCount = std::max(rCount, n);
        }
        outerCounts_[rows] = rCount;
        return slot(rows);
    }

    const matrix<element>& m_;
    unsigned order_;
    unsigned outerWidth_ = 1;
    unsigned innerWidth_ = 1;
    bool zero_[maxOrder][maxOrder];         // entries zero throughout
    unsigned outerCounts_[1u << maxOrder];  // 0 until the set of rows is expanded
    unsigned* counts_ = nullptr;
    double* values_ = nullptr;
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
        // Owning and empty until the fast path, if it applies, installs the result.
        if constexpr (std::is_same_v<C, double>) {
            polynomial<double> determinant(0u, nullptr, 1);
            if (detail::finiteExpansion::determinant(m, determinant))
                return determinant;
        } else if constexpr (std::is_same_v<C, polynomial<double>>) {
            polynomial<C> determinant(0u, nullptr, 1);
            if (detail::finiteBivariateExpansion::determinant(m, determinant))
                return determinant;
        }
        detail::cofactorExpansion<C> expansion(m);
        return expansion.determinant();
    }
};

}  // namespace veltrane
