// Writes src/solver/triplet_straight_line.h: the floating-point operations of one
// tripletCoefficients call as straight-line code.
//
// It runs the elimination of the triple constraint (the three law-of-cosines quadratics
// as nested polynomials, Sylvester matrices, Laplace expansion along column 0, the
// product rule visiting every k with missing coefficients as zeros) on symbolic values
// instead of doubles, and records each operation as a node. Operations whose result is
// known without the data are not recorded; each rule below gives the same bits as the
// operation it replaces whenever every value is finite, in round-to-nearest with tiny
// results kept (the conditions under which the solver uses the straight-line code):
//   - 0 * x with x finite is a zero; its sign is not known, and it is only ever added;
//   - s + (+-0) is s when s cannot be -0.0 (a sum that starts from +0.0 never is);
//   - +0.0 + x is x when x cannot be -0.0, and stays 0.0 + x otherwise;
//   - 1 * x is x, (-1) * x and (-a) * b are -(a * b), a + (-b) is a - b, since
//     round-to-nearest is symmetric;
//   - a * b is b * a and a + b is b + a, so equal operations on equal operands are
//     recorded once, however the expansion comes to them again.
// The generator stops with an error if the elimination ever needs a rule it does not
// have (a zero added to a value that could be -0.0), rather than guess.
//
// Alongside, every node gets a bound of its magnitude, b * M^e, where M >= 1 bounds the
// magnitudes of the squares and of the cosine terms: the header's limit on M keeps every
// value of the elimination, including those the straight-line code leaves out, far from
// overflow.
//
// Usage: veltrane_triplet_generator OUTPUT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

enum class kind { input, constant, zero, product, sum, difference, negation };

struct node {
    explicit node(kind what) : k(what) {}

    kind k;
    double value = 0.0;  // constants
    int a = -1, b = -1;  // operands
    std::string name;    // inputs, and values named in the output
    bool mayBeNegativeZero = true;
    double bound = 0.0;     // |value| <= bound * M^exponent
    double exponent = 0.0;
    bool used = false;
};

class graph {
public:
    int input(const std::string& name, double bound, double exponent)
    {
        node n(kind::input);
        n.name = name;
        n.bound = bound;
        n.exponent = exponent;
        nodes_.push_back(n);
        return int(nodes_.size()) - 1;
    }

    int constant(double value)
    {
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].k == kind::constant && std::signbit(nodes_[i].value) == std::signbit(value) &&
                nodes_[i].value == value)
                return int(i);
        node n(kind::constant);
        n.value = value;
        n.mayBeNegativeZero = value == 0.0 && std::signbit(value);
        n.bound = std::fabs(value);
        nodes_.push_back(n);
        return int(nodes_.size()) - 1;
    }

    // A zero of unknown sign: a product with a zero factor.
    int zero()
    {
        if (zero_ < 0) {
            node n(kind::zero);
            nodes_.push_back(n);
            zero_ = int(nodes_.size()) - 1;
        }
        return zero_;
    }

    bool isZero(int x) const
    {
        return nodes_[x].k == kind::zero || (nodes_[x].k == kind::constant && nodes_[x].value == 0.0);
    }
    bool isPositiveZero(int x) const
    {
        return nodes_[x].k == kind::constant && nodes_[x].value == 0.0 && !std::signbit(nodes_[x].value);
    }
    bool isConstant(int x, double v) const
    {
        return nodes_[x].k == kind::constant && nodes_[x].value == v;
    }

    int multiply(int a, int b)
    {
        if (isZero(a) || isZero(b))
            return zero();
        if (isConstant(a, 1.0))
            return b;
        if (isConstant(b, 1.0))
            return a;
        if (isConstant(a, -1.0))
            return negate(b);
        if (isConstant(b, -1.0))
            return negate(a);
        if (nodes_[a].k == kind::negation)
            return negate(multiply(nodes_[a].a, b));
        if (nodes_[b].k == kind::negation)
            return negate(multiply(a, nodes_[b].a));
        return operation(kind::product, a, b);
    }

    int negate(int a)
    {
        const node& n = nodes_[a];
        if (n.k == kind::zero)
            return a;
        if (n.k == kind::constant)
            return constant(-n.value);
        if (n.k == kind::negation)
            return n.a;
        return operation(kind::negation, a, -1);
    }

    int add(int a, int b)
    {
        if (isZero(b)) {
            if (nodes_[a].mayBeNegativeZero && !isPositiveZero(b))
                fail("a zero of unknown sign added to a value that may be -0.0");
            if (nodes_[a].mayBeNegativeZero)
                return operation(kind::sum, a, b);
            return a;
        }
        if (isZero(a)) {
            if (!isPositiveZero(a))
                fail("a sum whose left operand is a zero other than +0.0");
            if (!nodes_[b].mayBeNegativeZero)
                return b;
            // +0.0 + x turns a -0.0 into +0.0 and keeps any other x.
        }
        if (nodes_[b].k == kind::negation)
            return operation(kind::difference, a, nodes_[b].a);
        if (nodes_[a].k == kind::negation)
            return operation(kind::difference, b, nodes_[a].a);
        return operation(kind::sum, a, b);
    }

    void markUsed(int x)
    {
        std::vector<int> stack{x};
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            if (nodes_[i].used)
                continue;
            nodes_[i].used = true;
            if (nodes_[i].a >= 0)
                stack.push_back(nodes_[i].a);
            if (nodes_[i].b >= 0)
                stack.push_back(nodes_[i].b);
        }
    }

    std::vector<node>& nodes() { return nodes_; }

    static void fail(const char* what)
    {
        std::cerr << "veltrane_triplet_generator: " << what << '\n';
        std::exit(1);
    }

private:
    int operation(kind k, int a, int b)
    {
        // Commutative operations are recorded with their operands in one order.
        if ((k == kind::product || k == kind::sum) && b < a)
            std::swap(a, b);
        const auto key = std::make_tuple(int(k), a, b);
        const auto found = index_.find(key);
        if (found != index_.end())
            return found->second;
        node n(k);
        n.a = a;
        n.b = b;
        const node& x = nodes_[a];
        switch (k) {
        case kind::product:
            n.bound = x.bound * nodes_[b].bound;
            n.exponent = x.exponent + nodes_[b].exponent;
            n.mayBeNegativeZero = true;
            break;
        case kind::sum:
        case kind::difference:
            n.bound = x.bound + nodes_[b].bound;
            n.exponent = std::max(x.exponent, nodes_[b].exponent);
            // x + y is -0.0 only when both are; x - y only when x is.
            n.mayBeNegativeZero =
                x.mayBeNegativeZero && (k == kind::difference || nodes_[b].mayBeNegativeZero);
            break;
        default:  // negation
            n.bound = x.bound;
            n.exponent = x.exponent;
            n.mayBeNegativeZero = true;
            break;
        }
        nodes_.push_back(n);
        const int id = int(nodes_.size()) - 1;
        index_[key] = id;
        return id;
    }

    std::vector<node> nodes_;
    std::map<std::tuple<int, int, int>, int> index_;
    int zero_ = -1;
};

graph g;

// ---- The elimination, on nested coefficient lists of symbolic values -------------

struct value {
    int id;
};
using poly1 = std::vector<value>;
using poly2 = std::vector<poly1>;
using poly3 = std::vector<poly2>;

value add(value a, value b) { return {g.add(a.id, b.id)}; }
value negate(value a) { return {g.negate(a.id)}; }
value multiply(value a, value b) { return {g.multiply(a.id, b.id)}; }

template <class T>
struct zeroOf {
    static T make() { return T{zeroOf<typename T::value_type>::make()}; }
};
template <>
struct zeroOf<value> {
    static value make() { return {g.constant(0.0)}; }
};

template <class T>
T coefficient(const std::vector<T>& p, std::size_t k)
{
    return k < p.size() ? p[k] : zeroOf<T>::make();
}

template <class T>
std::vector<T> add(const std::vector<T>& a, const std::vector<T>& b)
{
    std::vector<T> r(std::max(a.size(), b.size()), zeroOf<T>::make());
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = add(coefficient(a, i), coefficient(b, i));
    return r;
}

template <class T>
std::vector<T> negate(const std::vector<T>& a)
{
    std::vector<T> r(a.size(), zeroOf<T>::make());
    for (std::size_t i = 0; i < a.size(); ++i)
        r[i] = negate(a[i]);
    return r;
}

// Coefficient i from the zero, adding left_k * right_(i-k) for k = 0 .. i.
template <class T>
std::vector<T> multiply(const std::vector<T>& a, const std::vector<T>& b)
{
    std::vector<T> r(a.size() + b.size() - 1, zeroOf<T>::make());
    for (std::size_t i = 0; i < r.size(); ++i)
        for (std::size_t k = 0; k <= i; ++k)
            r[i] = add(r[i], multiply(coefficient(a, k), coefficient(b, i - k)));
    return r;
}

template <class T>
using square = std::vector<std::vector<T>>;

template <class T>
square<T> sylvester(const std::vector<T>& p, const std::vector<T>& q)
{
    const std::size_t m = p.size() - 1, n = q.size() - 1;
    square<T> s(m + n, std::vector<T>(m + n, zeroOf<T>::make()));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= m; ++j)
            s[i][i + j] = p[j];
    for (std::size_t d = 0; d < m; ++d)
        for (std::size_t i = 0; i <= n; ++i)
            s[n + d][d + i] = q[i];
    return s;
}

// Expansion along column 0: the entry, carrying the sign, is the left factor and the
// running sum the left addend, terms in increasing row.
template <class T>
T determinant(const square<T>& m)
{
    if (m.size() == 1)
        return m[0][0];
    auto minorOf = [&m](std::size_t skipped) {
        square<T> minor;
        for (std::size_t r = 0; r < m.size(); ++r)
            if (r != skipped)
                minor.emplace_back(m[r].begin() + 1, m[r].end());
        return minor;
    };
    T r = multiply(m[0][0], determinant(minorOf(0)));
    for (std::size_t d = 1; d < m.size(); ++d)
        r = add(r, multiply(d % 2 == 1 ? negate(m[d][0]) : m[d][0], determinant(minorOf(d))));
    return r;
}

// ---- Output ----------------------------------------------------------------------

std::string operand(int id)
{
    const node& x = g.nodes()[id];
    if (x.k == kind::constant) {
        if (x.value == 0.0)
            return std::signbit(x.value) ? "-0.0" : "0.0";
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", x.value);
        std::string s = text;
        if (s.find('.') == std::string::npos && s.find('e') == std::string::npos)
            s += ".0";
        return s;
    }
    return x.name;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: veltrane_triplet_generator OUTPUT\n";
        return 2;
    }

    // The six arguments. With M bounding the squares and the cosine terms, |d| <= M^(1/2)
    // and |cosine| <= M / 2.
    const char* distanceNames[3] = {"distanceJK", "distanceIK", "distanceIJ"};
    const char* cosineNames[3] = {"cosineJK", "cosineIK", "cosineIJ"};
    value square[3], term[3];
    for (int t = 0; t < 3; ++t) {
        const int d = g.input(distanceNames[t], 1.0, 0.5);
        square[t] = negate(multiply({d}, {d}));
    }
    for (int t = 0; t < 3; ++t) {
        const int c = g.input(cosineNames[t], 0.5, 1.0);
        term[t] = multiply({c}, {g.constant(-2.0)});
    }
    const char* squareNames[3] = {"squareJK", "squareIK", "squareIJ"};
    const char* termNames[3] = {"termJK", "termIK", "termIJ"};
    for (int t = 0; t < 3; ++t) {
        g.nodes()[square[t].id].name = squareNames[t];
        g.nodes()[term[t].id].name = termNames[t];
    }

    const value o = {g.constant(0.0)}, l = {g.constant(1.0)};
    const poly3 f1 = {{{square[0]}, {o}, {l}}, {{o}, {term[0]}}, {{l}}};
    const poly3 f2 = {{{square[1], o, l}}, {{o, term[1]}}, {{l}}};
    const poly2 G = {{square[2], o, l}, {o, term[2]}, {l}};
    const poly2 H = determinant(sylvester(f1, f2));
    const poly1 K = determinant(sylvester(H, G));
    if (H.size() != 5 || K.size() != 13)
        graph::fail("the resultants do not have the counts of the counting rules");

    int outputs[5];
    for (int p = 0; p <= 8; p += 2) {
        outputs[p / 2] = K[p].id;
        if (g.isZero(K[p].id))
            graph::fail("a coefficient of the row is a structural zero");
        g.markUsed(K[p].id);
    }
    // Name the coefficients of H that the row needs.
    for (std::size_t i = 0; i < H.size(); ++i)
        for (std::size_t j = 0; j < H[i].size(); ++j) {
            node& n = g.nodes()[H[i][j].id];
            if (n.used && n.name.empty() && (n.k != kind::constant && n.k != kind::zero))
                n.name = "h" + std::to_string(i) + "_" + std::to_string(j);
        }

    // Name the rest, count the operations and find the bound.
    std::vector<node>& nodes = g.nodes();
    int products = 0, sums = 0, negations = 0, temporaries = 0;
    double largestBound = 0.0, largestExponent = 0.0;
    for (node& n : nodes) {
        if (!n.used)
            continue;
        largestBound = std::max(largestBound, n.bound);
        largestExponent = std::max(largestExponent, n.exponent);
        if (n.k == kind::product)
            ++products;
        else if (n.k == kind::sum || n.k == kind::difference)
            ++sums;
        else if (n.k == kind::negation)
            ++negations;
        if (n.name.empty() && n.k != kind::constant && n.k != kind::zero)
            n.name = "t" + std::to_string(temporaries++);
    }
    // Every value stays below DBL_MAX / 2^64 when M^e * b does: far from overflow, with
    // room for the rounding of the bounds themselves.
    const double limit =
        std::floor(std::pow(std::ldexp(1.0, 1023 - 64) / largestBound, 1.0 / largestExponent));

    std::ostringstream out;
    out << "// Generated by tools/triplet_generator (veltrane_triplet_generator); do not edit.\n"
           "// A test regenerates it and compares. The operations of one tripletCoefficients call\n"
           "// in their order, less those whose result is known without the data (products with\n"
           "// a structurally zero factor, sums with such a product, products by one) and those\n"
           "// the row does not need: "
        << products << " products, " << sums << " sums and differences, " << negations
        << " negations.\n"
           "// Bit for bit the generic elimination wherever every value is finite, in\n"
           "// round-to-nearest with tiny results kept; tools/triplet_generator says why.\n"
           "#pragma once\n\n"
           "namespace veltrane {\n"
           "namespace straight_line {\n\n"
           "// With every square -(d * d) and every cosine term cosine * -2.0 at most this in\n"
           "// magnitude, no value of the elimination comes near overflow (each is at most\n"
           "// "
        << largestBound << " * M^" << largestExponent
        << " for M >= 1 bounding them).\n"
           "constexpr double largestInput = "
        << limit
        << ";\n\n"
           "inline void tripletRow(double distanceJK, double distanceIK, double distanceIJ,\n"
           "                       double cosineJK, double cosineIK, double cosineIJ, double* row)\n"
           "{\n";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const node& n = nodes[i];
        if (!n.used || n.k == kind::input || n.k == kind::constant)
            continue;
        if (n.k == kind::zero)
            graph::fail("the row needs a zero of unknown sign");
        out << "    const double " << n.name << " = ";
        switch (n.k) {
        case kind::product:
            // A constant factor on the right, as in cosine * -2.0.
            if (nodes[n.a].k == kind::constant)
                out << operand(n.b) << " * " << operand(n.a);
            else
                out << operand(n.a) << " * " << operand(n.b);
            break;
        case kind::sum:
            // A sum from +0.0 reads as one.
            if (g.isPositiveZero(n.b))
                out << "0.0 + " << operand(n.a);
            else
                out << operand(n.a) << " + " << operand(n.b);
            break;
        case kind::difference:
            out << operand(n.a) << " - " << operand(n.b);
            break;
        default:
            out << "-" << operand(n.a);
            break;
        }
        out << ";\n";
    }
    for (int p = 0; p < 5; ++p)
        out << "    row[" << p << "] = " << operand(outputs[p]) << ";\n";
    out << "}\n\n}  // namespace straight_line\n}  // namespace veltrane\n";

    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file) {
        std::cerr << "veltrane_triplet_generator: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
