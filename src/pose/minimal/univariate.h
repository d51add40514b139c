// Real roots of univariate polynomials of low degree for the minimal solvers, by Sturm
// sequences. Coefficients are stored constant term first (c[k] belongs to x^k), as in the
// polynomial module; everything lives in fixed arrays and nothing allocates.
#pragma once

#include <cmath>

namespace veltrane {
namespace pose_detail {

constexpr int maximumSturmDegree = 8;

// The Sturm sequence s₀ = p, s₁ = p′, sₖ₊₁ = −rem(sₖ₋₁, sₖ) of a polynomial of degree ≤ 8,
// each member scaled to a largest coefficient of 1 (a positive factor keeps its signs). The
// number of distinct real roots in (a, b] is signChanges(a) − signChanges(b) (Sturm's
// theorem). A remainder below rounding ends the sequence: its last member is then the
// greatest common divisor of p and p′, and multiple roots are counted once.
class SturmSequence {
public:
    // False when p is zero or not finite.
    bool build(const double* coefficients, int degree)
    {
        while (degree > 0 && coefficients[degree] == 0.0)
            --degree;
        if (degree > maximumSturmDegree || !(degree >= 0))
            return false;
        for (int k = 0; k <= degree; ++k) {
            if (!std::isfinite(coefficients[k]))
                return false;
            p_[k] = coefficients[k];
        }
        degree_ = degree;
        if (!scaledCopy(member_[0], coefficients, degree))
            return false;
        degrees_[0] = degree;
        count_ = 1;
        if (degree == 0)
            return true;
        double derivative[maximumSturmDegree];
        for (int k = 1; k <= degree; ++k)
            derivative[k - 1] = k * coefficients[k];
        scaledCopy(member_[1], derivative, degree - 1);
        degrees_[1] = degree - 1;
        count_ = 2;
        while (degrees_[count_ - 1] > 0) {
            double remainder[maximumSturmDegree + 1];
            int remainderDegree = negatedRemainder(member_[count_ - 2], degrees_[count_ - 2],
                                                         member_[count_ - 1], degrees_[count_ - 1], remainder);
            // Members have a largest coefficient of 1: a remainder at rounding is zero, and
            // a leading coefficient at rounding of the remainder's largest is dropped.
            if (remainderDegree < 0 || largestSize(remainder, remainderDegree) <= 1e-15 ||
                !scaleToUnit(member_[count_], remainder, remainderDegree, 1e-14))
                break;
            degrees_[count_] = remainderDegree;
            ++count_;
        }
        return true;
    }

    int signChanges(double x) const
    {
        int changes = 0;
        double previous = 0.0;
        for (int m = 0; m < count_; ++m) {
            const double value = evaluate(member_[m], degrees_[m], x);
            if (value != 0.0) {
                changes += (previous != 0.0 && (value < 0.0) != (previous < 0.0));
                previous = value;
            }
        }
        return changes;
    }

    // p and p′ at x, on the unscaled coefficients.
    double value(double x, double& slope) const
    {
        double v = p_[degree_], d = 0.0;
        for (int k = degree_ - 1; k >= 0; --k) {
            d = d * x + v;
            v = v * x + p_[k];
        }
        slope = d;
        return v;
    }

    int degree() const { return degree_; }

private:
    static double evaluate(const double* c, int degree, double x)
    {
        double v = c[degree];
        for (int k = degree - 1; k >= 0; --k)
            v = v * x + c[k];
        return v;
    }

    static double largestSize(const double* c, int degree)
    {
        double largest = 0.0;
        for (int k = 0; k <= degree; ++k)
            largest = std::fmax(largest, std::fabs(c[k]));
        return largest;
    }

    // out = c / max|cₖ|, the degree trimmed of leading coefficients at most `floor` after
    // scaling. False when nothing above the floor is left, or c is not finite.
    static bool scaleToUnit(double* out, const double* c, int& degree, double floor)
    {
        const double largest = largestSize(c, degree);
        if (!(largest > 0.0) || !std::isfinite(largest))
            return false;
        const double inverse = 1.0 / largest;
        while (degree > 0 && std::fabs(c[degree]) * inverse <= floor)
            --degree;
        if (degree == 0 && std::fabs(c[0]) * inverse <= floor)
            return false;
        for (int k = 0; k <= degree; ++k)
            out[k] = c[k] * inverse;
        return true;
    }
    static bool scaledCopy(double* out, const double* c, int degree) { return scaleToUnit(out, c, degree, 0.0); }

    // −(a mod b) by long division; returns its degree (−1 when b is constant).
    static int negatedRemainder(const double* a, int degreeA, const double* b, int degreeB, double* out)
    {
        double r[maximumSturmDegree + 1];
        for (int k = 0; k <= degreeA; ++k)
            r[k] = a[k];
        const double inverseLead = 1.0 / b[degreeB];
        for (int top = degreeA; top >= degreeB; --top) {
            const double q = r[top] * inverseLead;
            for (int k = 0; k <= degreeB; ++k)
                r[top - degreeB + k] -= q * b[k];
            r[top] = 0.0;
        }
        if (degreeB == 0)
            return -1;
        for (int k = 0; k < degreeB; ++k)
            out[k] = -r[k];
        return degreeB - 1;
    }

    double p_[maximumSturmDegree + 1] = {};
    int degree_ = 0;
    double member_[maximumSturmDegree + 1][maximumSturmDegree + 1] = {};
    int degrees_[maximumSturmDegree + 1] = {};
    int count_ = 0;
};

// The root of p in [low, high], where p changes sign, by Newton's method kept inside the
// bracket (a bisection step whenever Newton's would leave it or does not halve the step
// before last), to a step below 4 ulps.
inline double bracketedRoot(const SturmSequence& sturm, double low, double high)
{
    double slope;
    const double valueLow = sturm.value(low, slope);
    if (valueLow == 0.0)
        return low;
    if (sturm.value(high, slope) == 0.0)
        return high;
    // Keep p(negativeEnd) < 0 < p(positiveEnd).
    double negativeEnd = valueLow < 0.0 ? low : high, positiveEnd = valueLow < 0.0 ? high : low;
    double x = 0.5 * (low + high), lastStep = high - low, step = lastStep;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double v = sturm.value(x, slope);
        if (v == 0.0)
            return x;
        (v < 0.0 ? negativeEnd : positiveEnd) = x;
        const double newton = x - v / slope;
        const double lo = std::fmin(negativeEnd, positiveEnd), hi = std::fmax(negativeEnd, positiveEnd);
        double next;
        if (newton > lo && newton < hi && std::fabs(newton - x) < 0.5 * std::fabs(lastStep)) {
            lastStep = step;
            next = newton;
        } else {
            lastStep = step;
            next = 0.5 * (lo + hi);
        }
        step = next - x;
        x = next;
        if (std::fabs(step) <= 8.881784197001252e-16 * std::fabs(x) || hi - lo <= 4.440892098500626e-16 * std::fabs(x))
            break;
    }
    return x;
}

// The distinct real roots of c[0] + c[1]·x + … + c[degree]·x^degree in (lower, upper],
// ascending, into roots[] (room for `degree`); returns how many. Intervals are halved
// while they hold more than one root; a cluster narrower than 1e-14 of its position gives
// one root, its midpoint. A root of odd multiplicity is polished on p itself; one of even
// multiplicity, where p keeps its sign, is the midpoint of its last interval. Degree ≤ 8.
inline int sturmRoots(const double* coefficients, int degree, double lower, double upper, double* roots)
{
    SturmSequence sturm;
    if (!(lower < upper) || !sturm.build(coefficients, degree) || sturm.degree() == 0)
        return 0;
    struct Interval {
        double low, high;
        int changesLow, changesHigh;
    };
    // Depth first, the right half kept for later, so that roots come out ascending.
    Interval stack[128];
    int depth = 0, count = 0;
    stack[depth++] = {lower, upper, sturm.signChanges(lower), sturm.signChanges(upper)};
    while (depth > 0) {
        Interval interval = stack[--depth];
        for (;;) {
            const int inside = interval.changesLow - interval.changesHigh;
            if (inside <= 0)
                break;
            const double width = interval.high - interval.low;
            const double middle = interval.low + 0.5 * width;
            const bool narrow = !(width > 1e-14 * std::fmax(std::fabs(interval.low), std::fabs(interval.high))) ||
                                middle <= interval.low || middle >= interval.high;
            if (inside == 1 || narrow) {
                double slope;
                const bool crosses = (sturm.value(interval.low, slope) < 0.0) != (sturm.value(interval.high, slope) < 0.0);
                if (inside == 1 && crosses) {
                    roots[count++] = bracketedRoot(sturm, interval.low, interval.high);
                    break;
                }
                if (narrow) {
                    roots[count++] = middle;
                    break;
                }
            }
            const int changesMiddle = sturm.signChanges(middle);
            if (depth < 128 && changesMiddle < interval.changesLow && changesMiddle > interval.changesHigh)
                stack[depth++] = {middle, interval.high, changesMiddle, interval.changesHigh};
            else if (changesMiddle == interval.changesLow) {
                interval.low = middle;
                continue;
            }
            interval.high = middle;
            interval.changesHigh = changesMiddle;
        }
        if (count == sturm.degree())
            break;
    }
    return count;
}

// A bound on the size of every root of a polynomial of exact degree `degree` (Cauchy's:
// 1 + max |cₖ / c_degree|); infinite when the leading coefficient is zero.
inline double rootBound(const double* coefficients, int degree)
{
    double largest = 0.0;
    for (int k = 0; k < degree; ++k)
        largest = std::fmax(largest, std::fabs(coefficients[k]));
    return 1.0 + largest / std::fabs(coefficients[degree]);
}

}  // namespace pose_detail
}  // namespace veltrane
