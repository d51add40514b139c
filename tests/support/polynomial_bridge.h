// Moves values between the library's polynomials and the nested vectors of the test
// reference, and compares them bit for bit, count for count.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "polynomial/polynomial.h"

namespace veltrane_test {

inline std::vector<double> toVector(const veltrane::polynomial<double>& p)
{
    return std::vector<double>(p.data(), p.data() + p.count());
}

template <class C>
std::vector<decltype(toVector(std::declval<const C&>()))> toVector(const veltrane::polynomial<C>& p)
{
    std::vector<decltype(toVector(std::declval<const C&>()))> v;
    for (unsigned i = 0; i < p.count(); ++i)
        v.push_back(toVector(p.data()[i]));
    return v;
}

// An owning polynomial with the vector's coefficients, each placed with the
// coefficient type's own assignment.
inline veltrane::polynomial<double> fromVector(const std::vector<double>& v)
{
    veltrane::polynomial<double> p(unsigned(v.size() - 1));
    for (unsigned i = 0; i < v.size(); ++i)
        p[i] = v[i];
    return p;
}

template <class V>
auto fromVector(const std::vector<V>& v) -> veltrane::polynomial<decltype(fromVector(v[0]))>
{
    veltrane::polynomial<decltype(fromVector(v[0]))> p(unsigned(v.size() - 1));
    for (unsigned i = 0; i < v.size(); ++i)
        p[i] = fromVector(v[i]);
    return p;
}

// Two doubles are the same when their bits are, or when both are NaN: which NaN an
// operation on two NaNs returns depends on how the compiler placed the operands of a
// commutative operation, which no source order fixes.
inline bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0 || (a != a && b != b);
}

// "" when equal in every count and every bit; otherwise where they first differ.
inline std::string bitDifference(const std::vector<double>& a, const std::vector<double>& b,
                                 const std::string& at = "")
{
    if (a.size() != b.size()) {
        std::ostringstream out;
        out << at << " count " << a.size() << " vs " << b.size();
        return out.str();
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameDouble(a[i], b[i])) {
            std::ostringstream out;
            out.precision(17);
            out << at << "[" << i << "] " << a[i] << " vs " << b[i];
            return out.str();
        }
    return "";
}

template <class V>
std::string bitDifference(const std::vector<V>& a, const std::vector<V>& b, const std::string& at = "")
{
    if (a.size() != b.size()) {
        std::ostringstream out;
        out << at << " count " << a.size() << " vs " << b.size();
        return out.str();
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string d = bitDifference(a[i], b[i], at + "[" + std::to_string(i) + "]");
        if (!d.empty())
            return d;
    }
    return "";
}

// True when p and, at every level, each coefficient owns a block of exactly its count.
inline bool ownsExactly(const veltrane::polynomial<double>& p)
{
    return p.owns() && p.capacity() == p.count();
}

template <class C>
bool ownsExactly(const veltrane::polynomial<C>& p)
{
    if (!p.owns() || p.capacity() != p.count())
        return false;
    for (unsigned i = 0; i < p.count(); ++i)
        if (!ownsExactly(p.data()[i]))
            return false;
    return true;
}

}  // namespace veltrane_test
