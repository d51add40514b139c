// polynomial<T>: a univariate polynomial whose coefficients, of type T, sit in a
// cluster<T> constant term first: coefficient k belongs to x^k and the degree is
// count - 1. Counts are never trimmed: every count follows from the operands' counts
// alone. T may itself be a polynomial, which gives polynomials in two and three variables.
//
// Arithmetic forms every floating-point operation in one fixed order (results are
// compared bit for bit): a sum adds coefficient i of the left operand to coefficient i
// of the right; coefficient i of a product is built from 0.0 by adding left_k * right_(i-k)
// for k = 0 .. i. A coefficient beyond an operand's count takes part as the zero of T
// ((0.0) for a polynomial coefficient), since 0.0 * x is -0.0 or NaN for some x.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "containers/buffer.h"
#include "containers/cluster.h"

namespace veltrane {

template <class T>
class polynomial;

namespace detail {

template <class T>
struct isPolynomial : std::false_type {};
template <class C>
struct isPolynomial<polynomial<C>> : std::true_type {};

// The kernels behind the arithmetic, defined after the class. Each writes its result
// into r, reusing r's block where it is large enough and otherwise giving r a block of
// exactly the result's count, so a fresh result owns exactly its coefficients.
void assignSum(polynomial<double>& r, const polynomial<double>& a, const polynomial<double>& b);
void addTo(polynomial<double>& r, const polynomial<double>& s);
void assignNegation(polynomial<double>& r, const polynomial<double>& a);
void assignProduct(polynomial<double>& r, const polynomial<double>& e, const polynomial<double>& d);
void addProduct(polynomial<double>& r, const polynomial<double>& e, bool negateEntry,
                const polynomial<double>& d);

template <class C>
void assignSum(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& a,
               const polynomial<polynomial<C>>& b);
template <class C>
void addTo(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& s);
template <class C>
void assignNegation(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& a);
template <class C>
void assignProduct(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& e,
                   const polynomial<polynomial<C>>& d);
template <class C>
void addProduct(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& e, bool negateEntry,
                const polynomial<polynomial<C>>& d, polynomial<C>& scratch);
template <class C>
void addProduct(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& e, bool negateEntry,
                const polynomial<polynomial<C>>& d);

}  // namespace detail

template <class T>
class polynomial : public cluster<T> {
public:
    using coefficient_type = T;

    // The zero polynomial: one coefficient, the zero of T. Every polynomial element of
    // a container starts so.
    polynomial() : cluster<T>(1u, 0u)
    {
        if constexpr (std::is_floating_point_v<T>)
            this->data()[0] = T(0);
    }

    // degree + 1 coefficients, each the zero of T. Any integer type is taken here, so
    // polynomial<double>(3) is this constructor and polynomial<double>(7.0) the constant.
    template <class Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    explicit polynomial(Integer degree) : cluster<T>(unsigned(degree) + 1u, 0u)
    {
        if constexpr (std::is_floating_point_v<T>)
            std::fill_n(this->data(), this->count(), T(0));
    }

    // The constant polynomial (coefficients of type double only).
    template <class U = T, std::enable_if_t<std::is_same_v<U, double>, int> = 0>
    explicit polynomial(const double& constant) : cluster<T>(1u, 0u)
    {
        this->data()[0] = constant;
    }

    // The coefficient list: the degree, then exactly degree + 1 coefficients, constant
    // term first, each implicitly convertible to T (so an integer never becomes a
    // polynomial coefficient through the degree constructor). The degree is a run-time
    // value, so a list of another length is refused at run time, before anything is
    // stored, with the index error of the cluster: one of the coefficients 0 .. degree
    // has no argument, or an argument has no coefficient.
    template <class Integer, class... Coefficients,
              std::enable_if_t<std::is_integral_v<Integer> && (sizeof...(Coefficients) > 0) &&
                                   (std::is_convertible_v<Coefficients&&, T> && ...),
                               int> = 0>
    polynomial(Integer degree, Coefficients&&... coefficients) : cluster<T>()
    {
        const unsigned count = unsigned(degree) + 1u;
        if (sizeof...(Coefficients) != std::size_t(count))
            this->InvalidIndex();
        // A fresh block of count zeros; each coefficient is then assigned from its
        // argument with T's own assignment, which takes only what the argument uses. A
        // temporary argument hands over its block where the copy would be a new block of
        // exactly that size anyway.
        this->resize(count);
        T* slot = this->data();
        ((*slot++ = std::forward<Coefficients>(coefficients)), ...);
    }

    // Wraps count coefficients held elsewhere; mode 0 borrows them, as the cluster does.
    polynomial(unsigned count, T* coefficients, int mode) : cluster<T>(count, coefficients, mode) {}

    // Copies and assignments are the cluster's: a copy mirrors the source's ownership,
    // an assignment never changes the target's.
    polynomial(const polynomial&) = default;
    polynomial(polynomial&&) = default;
    polynomial& operator=(const polynomial&) = default;
    polynomial& operator=(polynomial&&) = default;

    // The constant assignment (coefficients of type double only): count 1, coefficient 0
    // the constant. A block of capacity 1 or more stays as it is; only a polynomial
    // without a block gets one, through allocate(1).
    template <class U = T, std::enable_if_t<std::is_same_v<U, double>, int> = 0>
    polynomial& operator=(const double& constant)
    {
        if (this->capacity() == 0)
            this->allocate(1);
        this->resize(1);
        this->data()[0] = constant;
        return *this;
    }

    // A copy of coefficient k, or the zero of T beyond the count; never throws.
    T coefficient(unsigned k) const { return k < this->count() ? T(this->data()[k]) : zero(); }

    // Each result is a new owning polynomial whose capacity is its count; the operands
    // are left as they are. There is no subtraction: a - b is a + (-b).
    polynomial operator+(const polynomial& right) const
    {
        polynomial sum(std::max(this->count(), right.count()) - 1u);
        detail::assignSum(sum, *this, right);
        return sum;
    }

    // Flips every sign one level down; a 0.0 becomes -0.0.
    polynomial operator-() const
    {
        polynomial negation(this->count() - 1u);
        detail::assignNegation(negation, *this);
        return negation;
    }

    // count(left) + count(right) - 1 coefficients.
    polynomial operator*(const polynomial& right) const
    {
        polynomial product(this->count() + right.count() - 2u);
        detail::assignProduct(product, *this, right);
        return product;
    }

    // The sum is made as a new polynomial and exchanged into this one with the cluster
    // swap: an owning polynomial takes over its block; a borrowing one must have the
    // sum's count as its capacity and receives the values in its borrowed block.
    polynomial& operator+=(const polynomial& right)
    {
        polynomial sum = *this + right;
        this->swap(sum);
        return *this;
    }

private:
    static T zero()
    {
        if constexpr (std::is_floating_point_v<T>)
            return T(0);
        else
            return T();
    }
};

namespace detail {

// The zero of T for a coefficient beyond a polynomial's count, made on the stack: a
// polynomial zero borrows a local zero one level down, so reading it allocates nothing.
// It is only ever read, and it stays where it was made.
template <class T>
struct zeroStandIn;

template <>
struct zeroStandIn<double> {
    double value = 0.0;
};

template <class C>
struct zeroStandIn<polynomial<C>> {
    zeroStandIn() = default;
    zeroStandIn(const zeroStandIn&) = delete;
    zeroStandIn& operator=(const zeroStandIn&) = delete;

    zeroStandIn<C> inner;
    polynomial<C> value{1u, &inner.value, 0};
};

template <class T>
const T& coefficientOrZero(const polynomial<T>& p, unsigned k, const T& zero)
{
    return k < p.count() ? p.data()[k] : zero;
}

// Where a kernel writes a result of n coefficients: r's own block when it holds n,
// otherwise a fresh block of exactly n that r adopts on commit, so the kernel can still
// read r's old coefficients while it writes. A borrowing r that is too small refuses
// through allocate, as any growth of borrowed storage does.
template <class T>
class resultBlock {
public:
    resultBlock(polynomial<T>& r, unsigned n) : r_(r), n_(n)
    {
        if (r.capacity() < n) {
            if (!r.owns())
                r.allocate(n);
            fresh_.reset(newBlock<T>(n));
        }
    }

    bool isFresh() const { return fresh_ != nullptr; }
    T* data() { return fresh_ ? fresh_.get() : r_.data(); }

    void commit()
    {
        if (fresh_)
            r_.adopt(n_, fresh_.release(), 1);
        r_.resize(n_);
    }

private:
    polynomial<T>& r_;
    unsigned n_;
    std::unique_ptr<T[]> fresh_;
};

// Makes p the zero polynomial, keeping its block when it has one (the constant
// assignment of 0.0, at any depth).
inline void setZero(double& value) { value = 0.0; }

template <class C>
void setZero(polynomial<C>& p)
{
    if (p.capacity() == 0)
        p.allocate(1);
    p.resize(1);
    setZero(p.data()[0]);
}

// ---- Coefficients of type double --------------------------------------------------

template <bool Negate>
inline double signedValue(double value)
{
    return Negate ? -value : value;
}

// Coefficient j (j < eCount + dCount - 1) of the product e * d, formed as the product
// rule forms it: from 0.0, add e[m] * d[j - m] for m = 0 .. j, a factor beyond its list
// entering as 0.0. With Negate the stored coefficients of e enter with flipped signs, as
// the coefficients of -e would; its missing ones stay 0.0. The three loops are the three
// stretches of m: d's factor missing, both present, e's factor missing.
template <bool Negate>
inline double productCoefficient(const double* e, unsigned eCount, const double* d, unsigned dCount,
                                 unsigned j)
{
    double sum = 0.0;
    unsigned m = 0;
    for (; m + dCount <= j; ++m)
        sum = sum + signedValue<Negate>(e[m]) * 0.0;
    for (; m <= j && m < eCount; ++m)
        sum = sum + signedValue<Negate>(e[m]) * d[j - m];
    for (; m <= j; ++m)
        sum = sum + 0.0 * d[j - m];
    return sum;
}

// r = a + b; r may be a or b.
inline void assignSum(polynomial<double>& r, const polynomial<double>& a, const polynomial<double>& b)
{
    const unsigned aCount = a.count();
    const unsigned bCount = b.count();
    const unsigned n = std::max(aCount, bCount);
    const double* x = a.data();
    const double* y = b.data();
    resultBlock<double> out(r, n);
    double* z = out.data();
    for (unsigned j = 0; j < n; ++j)
        z[j] = (j < aCount ? x[j] : 0.0) + (j < bCount ? y[j] : 0.0);
    out.commit();
}

inline void addTo(polynomial<double>& r, const polynomial<double>& s) { assignSum(r, r, s); }

// r = -a; r may be a.
inline void assignNegation(polynomial<double>& r, const polynomial<double>& a)
{
    const unsigned n = a.count();
    const double* x = a.data();
    resultBlock<double> out(r, n);
    double* z = out.data();
    for (unsigned j = 0; j < n; ++j)
        z[j] = -x[j];
    out.commit();
}

// r = e * d; r is neither e nor d.
inline void assignProduct(polynomial<double>& r, const polynomial<double>& e, const polynomial<double>& d)
{
    const unsigned eCount = e.count();
    const unsigned dCount = d.count();
    const unsigned n = eCount + dCount - 1;
    resultBlock<double> out(r, n);
    double* z = out.data();
    for (unsigned j = 0; j < n; ++j)
        z[j] = productCoefficient<false>(e.data(), eCount, d.data(), dCount, j);
    out.commit();
}

template <bool Negate>
void addProductTo(polynomial<double>& r, const polynomial<double>& e, const polynomial<double>& d)
{
    const unsigned rCount = r.count();
    const unsigned eCount = e.count();
    const unsigned dCount = d.count();
    const unsigned productCount = eCount + dCount - 1;
    const unsigned n = std::max(rCount, productCount);
    const double* old = r.data();
    resultBlock<double> out(r, n);
    double* z = out.data();
    for (unsigned j = 0; j < n; ++j) {
        const double term =
            j < productCount ? productCoefficient<Negate>(e.data(), eCount, d.data(), dCount, j) : 0.0;
        z[j] = (j < rCount ? old[j] : 0.0) + term;
    }
    out.commit();
}

// r = r + (e * d), or r = r + ((-e) * d): the product is formed whole, then added with
// the running value r as the left operand, as r += e * d does. r is neither e nor d.
inline void addProduct(polynomial<double>& r, const polynomial<double>& e, bool negateEntry,
                       const polynomial<double>& d)
{
    if (negateEntry)
        addProductTo<true>(r, e, d);
    else
        addProductTo<false>(r, e, d);
}

// ---- Coefficients that are polynomials ------------------------------------------

// Gives r (whose old coefficients are moved along when r needs a new block) n
// coefficients, those from r's count on the zero polynomial.
template <class C>
void extendWithZeros(resultBlock<polynomial<C>>& out, polynomial<polynomial<C>>& r, unsigned n)
{
    const unsigned rCount = r.count();
    polynomial<C>* z = out.data();
    if (out.isFresh()) {
        for (unsigned i = 0; i < rCount; ++i)
            exchangeElements(z[i], r.data()[i]);
    } else {
        for (unsigned i = rCount; i < n; ++i)
            setZero(z[i]);
    }
}

// r = a + b; r is neither a nor b.
template <class C>
void assignSum(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& a,
               const polynomial<polynomial<C>>& b)
{
    const zeroStandIn<polynomial<C>> zero;
    const unsigned n = std::max(a.count(), b.count());
    resultBlock<polynomial<C>> out(r, n);
    polynomial<C>* z = out.data();
    for (unsigned i = 0; i < n; ++i)
        assignSum(z[i], coefficientOrZero(a, i, zero.value), coefficientOrZero(b, i, zero.value));
    out.commit();
}

// r = r + s; s is not r.
template <class C>
void addTo(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& s)
{
    const zeroStandIn<polynomial<C>> zero;
    const unsigned n = std::max(r.count(), s.count());
    resultBlock<polynomial<C>> out(r, n);
    extendWithZeros(out, r, n);
    polynomial<C>* z = out.data();
    for (unsigned i = 0; i < n; ++i)
        addTo(z[i], coefficientOrZero(s, i, zero.value));
    out.commit();
}

// r = -a; r is not a.
template <class C>
void assignNegation(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& a)
{
    const unsigned n = a.count();
    resultBlock<polynomial<C>> out(r, n);
    polynomial<C>* z = out.data();
    for (unsigned i = 0; i < n; ++i)
        assignNegation(z[i], a.data()[i]);
    out.commit();
}

// r = e * d; r is neither e nor d. Coefficient i starts as the zero polynomial and
// receives e_k * d_(i-k) for k = 0 .. i, each product added as a whole.
template <class C>
void assignProduct(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& e,
                   const polynomial<polynomial<C>>& d)
{
    const zeroStandIn<polynomial<C>> zero;
    const unsigned n = e.count() + d.count() - 1;
    resultBlock<polynomial<C>> out(r, n);
    polynomial<C>* z = out.data();
    for (unsigned i = 0; i < n; ++i) {
        setZero(z[i]);
        for (unsigned k = 0; k <= i; ++k)
            addProduct(z[i], coefficientOrZero(e, k, zero.value), false,
                       coefficientOrZero(d, i - k, zero.value));
    }
    out.commit();
}

// r = r + (e * d), or r = r + ((-e) * d), as r += e * d does: coefficient i of the
// product is formed whole in scratch, then added to coefficient i of r. r is neither e
// nor d; scratch is any polynomial of the coefficient type, whose value is lost.
template <class C>
void addProduct(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& e, bool negateEntry,
                const polynomial<polynomial<C>>& d, polynomial<C>& scratch)
{
    const zeroStandIn<polynomial<C>> zero;
    const unsigned eCount = e.count();
    const unsigned productCount = eCount + d.count() - 1;
    const unsigned n = std::max(r.count(), productCount);
    resultBlock<polynomial<C>> out(r, n);
    extendWithZeros(out, r, n);
    polynomial<C>* z = out.data();
    for (unsigned i = 0; i < n; ++i) {
        if (i >= productCount) {
            addTo(z[i], zero.value);
            continue;
        }
        setZero(scratch);
        for (unsigned k = 0; k <= i; ++k)
            addProduct(scratch, coefficientOrZero(e, k, zero.value), negateEntry && k < eCount,
                       coefficientOrZero(d, i - k, zero.value));
        addTo(z[i], scratch);
    }
    out.commit();
}

template <class C>
void addProduct(polynomial<polynomial<C>>& r, const polynomial<polynomial<C>>& e, bool negateEntry,
                const polynomial<polynomial<C>>& d)
{
    polynomial<C> scratch;
    addProduct(r, e, negateEntry, d, scratch);
}

}  // namespace detail

}  // namespace veltrane

// The Sylvester matrix, the stacking operator and the Laplace determinant come with
// the polynomial.
#include "polynomial/resultant.h"
