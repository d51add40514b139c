// The real roots of a univariate polynomial of small degree, for the minimal solvers.
// Coefficients are stored constant term first: p(x) = Σ cᵢ·xⁱ, i = 0 … degree. Nothing
// here allocates; roots come back sorted ascending.
#pragma once

#include <cmath>

namespace veltrane {
namespace pose_detail {

constexpr int maximumRootDegree = 10;

namespace real_roots_detail {

// How far rounding can move the value of Σ cᵢ·xⁱ evaluated by Horner's rule: 2n·ε·Σ|cᵢ||x|ⁱ.
inline double roundingOfValue(const double* c, int degree, double x)
{
    double size = std::fabs(c[degree]);
    for (int i = degree - 1; i >= 0; --i)
        size = size * std::fabs(x) + std::fabs(c[i]);
    return 2.0 * degree * 2.220446049250313e-16 * size;
}

inline double evaluate(const double* c, int degree, double x, double& slope)
{
    double value = c[degree];
    slope = 0.0;
    for (int i = degree - 1; i >= 0; --i) {
        slope = slope * x + value;
        value = value * x + c[i];
    }
    return value;
}

// The one root of a polynomial monotone on [low, high] whose values there differ in sign,
// from x: Newton's method while its step stays in the bracket and at least halves the
// value, bisection otherwise. A final root ends once a Newton step is below 1e-7 of it (or
// of the bracket's scale, for a root near 0), quadratic convergence having left an error
// near 1e-14, with one more step, to rounding. A derivative's root only bounds intervals of
// the level below: it ends at a step below 1e-4 (an error near 1e-8), which moves that
// level's value at the bound only to second order, 1e-16, and so its sign only where the
// value is within rounding of zero anyway.
inline double monotoneRoot(const double* c, int degree, double low, double high, double lowValue, double x,
                           double scale, bool final)
{
    double previousSize = INFINITY;
    for (int iteration = 0; iteration < 200; ++iteration) {
        double slope;
        const double value = evaluate(c, degree, x, slope);
        if (value == 0.0)
            return x;
        if ((value < 0.0) == (lowValue < 0.0))
            low = x;
        else
            high = x;
        const double newton = x - value / slope;
        const bool useNewton = newton > low && newton < high && std::fabs(value) <= 0.5 * previousSize;
        previousSize = std::fabs(value);
        const double next = useNewton ? newton : 0.5 * (low + high);
        const double step = next - x;
        x = next;
        const double tolerance = (final ? 1e-7 : 1e-4) * (std::fabs(x) + 1e-6 * scale);
        if (useNewton && std::fabs(step) <= tolerance) {
            if (!final)
                return x;
            const double last = evaluate(c, degree, x, slope);
            const double polished = x - last / slope;
            return std::isfinite(polished) && std::fabs(polished - x) <= tolerance ? polished : x;
        }
        if (!(high - low > 1e-6 * tolerance))
            break;
    }
    return x;
}

// A power of two above the size of every root of the monic Σ cᵢ·xⁱ: the smallest B = 2ᵐ
// with Σ_{i<n} |cᵢ|·B^{i−n} < 1, whence |x| ≥ B makes |xⁿ| exceed the rest.
inline double rootBound(const double* c, int degree)
{
    double bound = 1.0;
    const auto exceeds = [&](double B) {
        double sum = 0.0, inverse = 1.0 / B, power = 1.0;
        for (int i = degree - 1; i >= 0; --i) {
            power *= inverse;
            sum += std::fabs(c[i]) * power;
        }
        return sum < 1.0;
    };
    while (!exceeds(bound) && bound < 1e300)
        bound *= 2.0;
    while (bound > 1e-300 && exceeds(0.5 * bound))
        bound *= 0.5;
    return bound;
}

}  // namespace real_roots_detail

// The distinct real roots of Σ cᵢ·xⁱ (degree ≤ maximumRootDegree, c[degree] ≠ 0) that lie
// strictly between lower and upper, sorted; returns how many were written, never more than
// the degree. Between two neighbouring roots of the derivative the
// polynomial is monotone, so each such interval holds at most one root, found by a
// safeguarded Newton iteration: the derivatives' roots are found the same way, from the
// linear one up (the cascade of derivatives). A root of even multiplicity, where the sign
// does not change, is found where the value at the extremum is within its rounding. The outer intervals
// end at a bound on the roots' size, which holds every root of every derivative too
// (Gauss–Lucas), or at lower and upper. With nearZero > 1 an extremum within nearZero
// times its rounding of zero is given as well: a complex pair that rounding may have made
// of two close real roots, for a caller that checks what it gets. A non-finite or zero leading coefficient gives no roots.
inline int realRoots(const double* coefficients, int degree, double* roots, double lower = -INFINITY,
                     double upper = INFINITY, double nearZero = 1.0)
{
    using namespace real_roots_detail;
    if (degree < 1 || degree > maximumRootDegree || !(std::fabs(coefficients[degree]) > 0.0) ||
        !std::isfinite(coefficients[degree]))
        return 0;
    // derivatives[k] holds the k-th derivative divided by its leading coefficient.
    double derivatives[maximumRootDegree][maximumRootDegree + 1];
    for (int i = 0; i <= degree; ++i)
        derivatives[0][i] = coefficients[i] / coefficients[degree];
    for (int i = 0; i < degree; ++i)
        if (!std::isfinite(derivatives[0][i]))
            return 0;
    const double bound = rootBound(derivatives[0], degree);
    const double from = std::fmax(lower, -bound), to = std::fmin(upper, bound);
    if (!(from < to) || !std::isfinite(bound))
        return 0;
    for (int k = 1; k < degree; ++k) {
        const int top = degree - k;
        for (int i = 0; i <= top; ++i)
            derivatives[k][i] = derivatives[k - 1][i + 1] * double(i + 1) / double(top + 1);
    }
    // The linear one's root, then each level's roots from the level above.
    double found[maximumRootDegree];
    int count = 0;
    found[count++] = -derivatives[degree - 1][0];
    if (!(found[0] > from && found[0] < to))
        count = 0;
    for (int k = degree - 2; k >= 0; --k) {
        const double* c = derivatives[k];
        const int levelDegree = degree - k;
        // Each interval between neighbouring roots of the level above holds one root at most
        // (count + 1 ≤ the degree of intervals); its ends, extrema of this level, are kept
        // as double roots where within rounding of zero, as many as the degree leaves room for.
        double inInterval[maximumRootDegree + 1];
        bool nearZeroEnd[maximumRootDegree] = {};
        int signChanges = 0;
        double low = from, slope;
        double lowValue = evaluate(c, levelDegree, low, slope);
        for (int j = 0; j <= count; ++j) {
            const double high = j < count ? found[j] : to;
            const double highValue = evaluate(c, levelDegree, high, slope);
            inInterval[j] = NAN;
            if ((lowValue < 0.0 && highValue > 0.0) || (lowValue > 0.0 && highValue < 0.0)) {
                // An interval out to the bound is first narrowed by steps from its inner end
                // that grow fourfold, as the polynomial grows like xⁿ there; then the start
                // is the chord's zero.
                double a = low, b = high, aValue = lowValue, bValue = highValue;
                if (count > 0 && (j == 0 || j == count)) {
                    const bool right = j == count;
                    const double inner = right ? a : b, innerValue = right ? aValue : bValue;
                    double step = (b - a) * (1.0 / 4096.0);
                    for (int grow = 0; grow < 6; ++grow, step *= 4.0) {
                        const double x = right ? inner + step : inner - step;
                        const double value = evaluate(c, levelDegree, x, slope);
                        if ((value < 0.0) == (innerValue < 0.0)) {
                            (right ? a : b) = x, (right ? aValue : bValue) = value;
                        } else {
                            (right ? b : a) = x, (right ? bValue : aValue) = value;
                            break;
                        }
                    }
                }
                double start = a - aValue * (b - a) / (bValue - aValue);
                if (!(start > a && start < b))
                    start = 0.5 * (a + b);
                inInterval[j] = monotoneRoot(c, levelDegree, a, b, aValue, start, bound, k == 0);
                ++signChanges;
            }
            // An extremum within rounding of zero: a double root, or a pair too close to
            // part in floating point, taken once at the extremum.
            if (j < count)
                nearZeroEnd[j] = std::fabs(highValue) <= (k == 0 ? nearZero : 1.0) * roundingOfValue(c, levelDegree, high);
            low = high, lowValue = highValue;
        }
        int extremaRoom = levelDegree - signChanges;
        double next[maximumRootDegree];
        int nextCount = 0;
        for (int j = 0; j <= count; ++j) {
            if (inInterval[j] == inInterval[j])
                next[nextCount++] = inInterval[j];
            if (j < count && nearZeroEnd[j] && extremaRoom > 0 && !(nextCount > 0 && next[nextCount - 1] == found[j]))
                next[nextCount++] = found[j], --extremaRoom;
        }
        count = nextCount;
        for (int j = 0; j < count; ++j)
            found[j] = next[j];
    }
    for (int j = 0; j < count; ++j)
        roots[j] = found[j];
    return count;
}

}  // namespace pose_detail
}  // namespace veltrane
