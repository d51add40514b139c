// A plain, test-only model of the polynomial rules, the Sylvester layout, the Laplace
// determinant and the triple constraint, on nested std::vector. It shares no code with
// the library and is written for clarity, not speed: every result is built the way the
// rules describe it, so the library's faster kernels can be checked against it bit for
// bit, count for count.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace reference {

using poly1 = std::vector<double>;  // in X
using poly2 = std::vector<poly1>;   // in Y over X
using poly3 = std::vector<poly2>;   // in Z over Y over X

// The zero of a coefficient type: 0.0, or a polynomial with one coefficient, itself zero.
template <class T>
struct zero {
    static T make() { return T{zero<typename T::value_type>::make()}; }
};
template <>
struct zero<double> {
    static double make() { return 0.0; }
};

// Coefficient k, or the zero of the coefficient type beyond the list.
template <class T>
T coefficient(const std::vector<T>& p, std::size_t k)
{
    return k < p.size() ? p[k] : zero<T>::make();
}

inline double add(double a, double b) { return a + b; }
inline double negate(double a) { return -a; }
inline double multiply(double a, double b) { return a * b; }

// A scalar that follows the magnitudes instead of the values: sums add magnitudes and
// negation changes nothing, so a result is the sum of the magnitudes of every term that
// went into it, the scale of its rounding error.
struct magnitude {
    double value;
};
template <>
struct zero<magnitude> {
    static magnitude make() { return {0.0}; }
};
inline magnitude add(magnitude a, magnitude b) { return {a.value + b.value}; }
inline magnitude negate(magnitude a) { return a; }
inline magnitude multiply(magnitude a, magnitude b) { return {a.value * b.value}; }

template <class T>
std::vector<T> add(const std::vector<T>& a, const std::vector<T>& b)
{
    const std::size_t n = std::max(a.size(), b.size());
    std::vector<T> r(n, zero<T>::make());
    for (std::size_t i = 0; i < n; ++i)
        r[i] = add(coefficient(a, i), coefficient(b, i));
    return r;
}

template <class T>
std::vector<T> negate(const std::vector<T>& a)
{
    std::vector<T> r(a.size(), zero<T>::make());
    for (std::size_t i = 0; i < a.size(); ++i)
        r[i] = negate(a[i]);
    return r;
}

// Coefficient i starts as the zero and receives left_k * right_(i-k) for every k = 0 .. i,
// the running value on the left of each sum.
template <class T>
std::vector<T> multiply(const std::vector<T>& a, const std::vector<T>& b)
{
    const std::size_t n = a.size() + b.size() - 1;
    std::vector<T> r(n, zero<T>::make());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k <= i; ++k)
            r[i] = add(r[i], multiply(coefficient(a, k), coefficient(b, i - k)));
    return r;
}

template <class T>
using square = std::vector<std::vector<T>>;  // rows

// Row i < n: p from column i; row n + d: q from column d; zeros elsewhere.
template <class T>
square<T> sylvester(const std::vector<T>& p, const std::vector<T>& q)
{
    const std::size_t m = p.size() - 1;
    const std::size_t n = q.size() - 1;
    square<T> s(m + n, std::vector<T>(m + n, zero<T>::make()));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= m; ++j)
            s[i][i + j] = p[j];
    for (std::size_t d = 0; d < m; ++d)
        for (std::size_t i = 0; i <= n; ++i)
            s[n + d][d + i] = q[i];
    return s;
}

// The matrix without row `skipped` and without column 0.
template <class T>
square<T> minorOf(const square<T>& m, std::size_t skipped)
{
    square<T> minor;
    for (std::size_t r = 0; r < m.size(); ++r)
        if (r != skipped)
            minor.emplace_back(m[r].begin() + 1, m[r].end());
    return minor;
}

// Expansion along column 0; the sign rides on the entry, the entry is the left factor,
// the running sum the left addend.
template <class T>
T determinant(const square<T>& m)
{
    if (m.size() == 1)
        return m[0][0];
    T r = multiply(m[0][0], determinant(minorOf(m, 0)));
    for (std::size_t d = 1; d < m.size(); ++d) {
        const T entry = d % 2 == 1 ? negate(m[d][0]) : m[d][0];
        r = add(r, multiply(entry, determinant(minorOf(m, d))));
    }
    return r;
}

template <class S>
struct tripletOf {
    std::vector<std::vector<S>> h;  // Z eliminated: in Y over X
    std::vector<S> k;               // Y eliminated: in X
    std::array<S, 5> row;
};

template <class S>
tripletOf<S> eliminate(S jk, S ik, S ij, S cjk, S cik, S cij)
{
    using p1 = std::vector<S>;
    using p2 = std::vector<p1>;
    using p3 = std::vector<p2>;
    const S o = {0.0}, l = {1.0};
    const p3 f1 = {{{jk}, {o}, {l}}, {{o}, {cjk}}, {{l}}};
    const p3 f2 = {{{ik, o, l}}, {{o, cik}}, {{l}}};
    const p2 g = {{ij, o, l}, {o, cij}, {l}};

    tripletOf<S> t;
    t.h = determinant(sylvester(f1, f2));
    t.k = determinant(sylvester(t.h, g));
    for (std::size_t p = 0; p <= 8; p += 2)
        t.row[p / 2] = t.k.at(p);
    return t;
}

using triplet = tripletOf<double>;

inline triplet tripletElimination(double distanceJK, double distanceIK, double distanceIJ,
                                  double cosineJK, double cosineIK, double cosineIJ)
{
    return eliminate(-(distanceJK * distanceJK), -(distanceIK * distanceIK),
                     -(distanceIJ * distanceIJ), cosineJK * -2.0, cosineIK * -2.0,
                     cosineIJ * -2.0);
}

// For each slot, the sum of the magnitudes of all the terms the elimination adds up
// to it: rounding moves a slot by a modest multiple of epsilon times this.
inline std::array<double, 5> tripletRoundingScale(double distanceJK, double distanceIK,
                                                  double distanceIJ, double cosineJK,
                                                  double cosineIK, double cosineIJ)
{
    auto m = [](double v) { return magnitude{v < 0 ? -v : v}; };
    const tripletOf<magnitude> t =
        eliminate(m(distanceJK * distanceJK), m(distanceIK * distanceIK),
                  m(distanceIJ * distanceIJ), m(2.0 * cosineJK), m(2.0 * cosineIK),
                  m(2.0 * cosineIJ));
    std::array<double, 5> scale;
    for (std::size_t p = 0; p < 5; ++p)
        scale[p] = t.row[p].value;
    return scale;
}

}  // namespace reference
