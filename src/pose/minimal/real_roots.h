// The real roots of a univariate polynomial of small degree, for the minimal solvers.
// Coefficients are stored constant term first: p(x) = Σ cᵢ·xⁱ, i = 0 … degree. Nothing
// here allocates; roots come back sorted ascending.
#pragma once

#include <cmath>

namespace veltrane {
namespace pose_detail {

constexpr int maximumRootDegree = 10;

namespace real_roots_detail {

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

// The one root of a polynomial monotone on [low, high] whose values there differ in sign:
// Newton's method, with bisection whenever a step would leave the bracket, which shrinks
// around the root at every step; it ends where the bracket or the step reaches rounding.
inline double monotoneRoot(const double* c, int degree, double low, double high, double lowValue)
{
    double x = 0.5 * (low + high);
    for (int iteration = 0; iteration < 100; ++iteration) {
        double slope;
        const double value = evaluate(c, degree, x, slope);
        if (value == 0.0)
            return x;
        if ((value < 0.0) == (lowValue < 0.0))
            low = x;
        else
            high = x;
        double next = x - value / slope;
        if (!(next > low && next < high))
            next = 0.5 * (low + high);
        const double step = std::fabs(next - x);
        x = next;
        if (step <= 4e-16 * std::fabs(x) || !(high - low > 4e-16 * std::fabs(x)))
            break;
    }
    return x;
}

}  // namespace real_roots_detail

// The distinct real roots of Σ cᵢ·xⁱ (degree ≤ maximumRootDegree, c[degree] ≠ 0), sorted;
// returns how many were written. Between two neighbouring roots of the derivative the
// polynomial is monotone, so each such interval holds at most one root, found by a
// safeguarded Newton iteration: the derivatives' roots are found the same way, from the
// linear one up (the cascade of derivatives). A root of even multiplicity, where the sign
// does not change, is found only when the value there rounds to zero. The outer intervals
// end at the Cauchy bound 1 + max |cᵢ / c_degree|, which holds every root of every
// derivative (Gauss–Lucas). A non-finite or zero leading coefficient gives no roots.
inline int realRoots(const double* coefficients, int degree, double* roots)
{
    using namespace real_roots_detail;
    if (degree < 1 || degree > maximumRootDegree || !(std::fabs(coefficients[degree]) > 0.0) ||
        !std::isfinite(coefficients[degree]))
        return 0;
    // derivatives[k] holds the k-th derivative divided by its leading coefficient.
    double derivatives[maximumRootDegree][maximumRootDegree + 1];
    double bound = 0.0;
    for (int i = 0; i <= degree; ++i) {
        derivatives[0][i] = coefficients[i] / coefficients[degree];
        if (i < degree)
            bound = std::fmax(bound, std::fabs(derivatives[0][i]));
    }
    if (!std::isfinite(bound))
        return 0;
    bound += 1.0;
    for (int k = 1; k < degree; ++k) {
        const int top = degree - k;
        for (int i = 0; i <= top; ++i)
            derivatives[k][i] = derivatives[k - 1][i + 1] * double(i + 1) / double(top + 1);
    }
    // The linear one's root, then each level's roots from the level above.
    double found[maximumRootDegree];
    int count = 0;
    found[count++] = -derivatives[degree - 1][0];
    if (!(std::fabs(found[0]) < bound))
        count = 0;
    for (int k = degree - 2; k >= 0; --k) {
        const double* c = derivatives[k];
        const int levelDegree = degree - k;
        double next[maximumRootDegree];
        int nextCount = 0;
        double low = -bound, slope;
        double lowValue = real_roots_detail::evaluate(c, levelDegree, low, slope);
        for (int j = 0; j <= count; ++j) {
            const double high = j < count ? found[j] : bound;
            const double highValue = real_roots_detail::evaluate(c, levelDegree, high, slope);
            if (highValue == 0.0 && j < count)
                next[nextCount++] = high;
            else if ((lowValue < 0.0 && highValue > 0.0) || (lowValue > 0.0 && highValue < 0.0))
                next[nextCount++] = monotoneRoot(c, levelDegree, low, high, lowValue);
            low = high, lowValue = highValue;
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
