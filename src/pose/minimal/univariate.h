// Real roots of univariate polynomials of low degree (≤ 10) for the minimal solvers, by
// Sturm sequences. Coefficients are stored constant term first (c[k] belongs to x^k), as in
// the polynomial module; roots come back ascending; everything lives in fixed arrays and
// nothing allocates.
#pragma once

#include <cmath>

namespace veltrane {
namespace pose_detail {

constexpr int maximumSturmDegree = 10;

// The Sturm sequence s₀ = p, s₁ = p′, sₖ₊₁ = −rem(sₖ₋₁, sₖ) of a polynomial of degree ≤ 10,
// each member scaled to a largest coefficient of 1 (a positive factor keeps its signs). The
// number of distinct real roots in (a, b] is signChanges(a) − signChanges(b) (Sturm's
// theorem). A remainder below rounding ends the sequence: its last member is then the
// greatest common divisor of p and p′, and multiple roots are counted once.
//
// The members are evaluated from the last two down by the division that made them,
// sₖ₋₁ = Qₖ·sₖ − ℓₖ₊₁·sₖ₊₁ (ℓ the scale taken off the remainder): with the quotients
// linear, as they are but for coincidences, a count costs three operations a member.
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
        for (int k = 1; k <= degree; ++k)
            derivative_[k - 1] = k * coefficients[k];
        scaledCopy(member_[1], derivative_, degree - 1);
        degrees_[1] = degree - 1;
        count_ = 2;
        if (genericChain(degree))
            return true;
        count_ = 2;
        while (degrees_[count_ - 1] > 0) {
            double remainder[maximumSturmDegree + 1];
            const int k = count_ - 1;
            int remainderDegree = divide(member_[k - 1], degrees_[k - 1], member_[k], degrees_[k],
                                         quotient_[k], remainder);
            // Members have a largest coefficient of 1: a remainder at rounding is zero, and
            // a leading coefficient at rounding of the remainder's largest is dropped.
            const double size = largestSize(remainder, remainderDegree);
            if (size <= 1e-15 || !scaleToUnit(member_[count_], remainder, remainderDegree, 1e-14))
                break;
            scale_[count_] = size;
            degrees_[count_] = remainderDegree;
            ++count_;
        }
        return true;
    }

    int signChanges(double x) const
    {
        double values[maximumSturmDegree + 1];
        const int last = count_ - 1;
        values[last] = evaluate(member_[last], degrees_[last], x);
        if (last > 0)
            values[last - 1] = evaluate(member_[last - 1], degrees_[last - 1], x);
        for (int k = last - 1; k >= 1; --k)
            values[k - 1] = evaluate(quotient_[k], degrees_[k - 1] - degrees_[k], x) * values[k] -
                            scale_[k + 1] * values[k + 1];
        // Neighbours' signs, without branches, unless a member is zero (which is skipped).
        int changes = 0;
        bool zero = values[last] == 0.0;
        for (int m = 0; m < last; ++m) {
            changes += std::signbit(values[m]) != std::signbit(values[m + 1]);
            zero = zero || values[m] == 0.0;
        }
        if (!zero)
            return changes;
        changes = 0;
        double previous = 0.0;
        for (int m = 0; m <= last; ++m) {
            const double value = values[m];
            if (value != 0.0) {
                changes += (previous != 0.0 && (value < 0.0) != (previous < 0.0));
                previous = value;
            }
        }
        return changes;
    }

    // p and p′ at x, on the unscaled coefficients, by Estrin's scheme over the coefficients
    // padded with zeros to degree 8 (or 10): three levels of independent products in place
    // of Horner's chain of eight, which is what the polish of a root waits on.
    double value(double x, double& slope) const
    {
        const double x2 = x * x, x4 = x2 * x2;
        const double* c = p_;
        const double* d = derivative_;
        slope = ((d[0] + d[1] * x) + (d[2] + d[3] * x) * x2) + ((d[4] + d[5] * x) + (d[6] + d[7] * x) * x2) * x4;
        double value = ((c[0] + c[1] * x) + (c[2] + c[3] * x) * x2) +
                       ((c[4] + c[5] * x) + (c[6] + c[7] * x) * x2 + c[8] * x4) * x4;
        if (degree_ > 8) {
            const double x8 = x4 * x4;
            slope += (d[8] + d[9] * x) * x8;
            value += (c[9] + c[10] * x) * x * x8;
        }
        return value;
    }

    int degree() const { return degree_; }

private:
    // The sequence when every division drops the degree by one, unrolled: member k + 1 from
    // the divisor k of degree B, Qₖ linear. False, with nothing to keep, at the first
    // remainder whose leading coefficient is at rounding (the general loop takes over).
    // One division a step: with u = 1/(size·lead) of the remainder, the member's scale is
    // lead·u and the inverse of its leading coefficient, the next step's, size²·u.
    template <int B>
    bool genericStep(int k, double inverseLead)
    {
        if constexpr (B == 0) {
            count_ = k + 1;
            return true;
        } else {
            const double* a = member_[k - 1];
            const double* b = member_[k];
            const double q1 = a[B + 1] * inverseLead;
            const double q0 = (a[B] - q1 * b[B - 1]) * inverseLead;
            quotient_[k][0] = q0, quotient_[k][1] = q1;
            double r[B];
            r[0] = q0 * b[0] - a[0];
            for (int j = 1; j < B; ++j)
                r[j] = q0 * b[j] + q1 * b[j - 1] - a[j];
            const double size = largestSize(r, B - 1);
            if (size <= 1e-15) {
                count_ = k + 1;
                return true;
            }
            if (!(std::fabs(r[B - 1]) > 1e-14 * size) || !std::isfinite(size))
                return false;
            const double u = 1.0 / (size * r[B - 1]);
            const double inverse = r[B - 1] * u;
            for (int j = 0; j < B; ++j)
                member_[k + 1][j] = r[j] * inverse;
            scale_[k + 1] = size;
            degrees_[k + 1] = B - 1;
            return genericStep<B - 1>(k + 1, size * size * u);
        }
    }

    bool genericChain(int degree)
    {
        const double inverseLead = 1.0 / member_[1][degree - 1];
        switch (degree) {
        case 10: return genericStep<9>(1, inverseLead);
        case 9: return genericStep<8>(1, inverseLead);
        case 8: return genericStep<7>(1, inverseLead);
        case 7: return genericStep<6>(1, inverseLead);
        case 6: return genericStep<5>(1, inverseLead);
        case 5: return genericStep<4>(1, inverseLead);
        case 4: return genericStep<3>(1, inverseLead);
        case 3: return genericStep<2>(1, inverseLead);
        case 2: return genericStep<1>(1, inverseLead);
        default: return genericStep<0>(1, inverseLead);
        }
    }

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
            largest = std::fabs(c[k]) > largest ? std::fabs(c[k]) : largest;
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

    // a = Q·b − r by long division (r the negated remainder); returns r's degree, 0 with
    // r = 0 when b is constant.
    static int divide(const double* a, int degreeA, const double* b, int degreeB, double* q, double* out)
    {
        double r[maximumSturmDegree + 1];
        for (int k = 0; k <= degreeA; ++k)
            r[k] = a[k];
        const double inverseLead = 1.0 / b[degreeB];
        for (int top = degreeA; top >= degreeB; --top) {
            const double factor = r[top] * inverseLead;
            q[top - degreeB] = factor;
            for (int k = 0; k <= degreeB; ++k)
                r[top - degreeB + k] -= factor * b[k];
            r[top] = 0.0;
        }
        if (degreeB == 0) {
            out[0] = 0.0;
            return 0;
        }
        for (int k = 0; k < degreeB; ++k)
            out[k] = -r[k];
        return degreeB - 1;
    }

    double p_[maximumSturmDegree + 1] = {};
    double derivative_[maximumSturmDegree] = {};
    int degree_ = 0;
    // Written by build() as far as the degrees reach, read no further (left uninitialised:
    // clearing them would cost as much as a count).
    double member_[maximumSturmDegree + 1][maximumSturmDegree + 1];
    double quotient_[maximumSturmDegree + 1][maximumSturmDegree + 1];  // Qₖ: sₖ₋₁ over sₖ
    double scale_[maximumSturmDegree + 1];                              // ℓₖ of sₖ
    int degrees_[maximumSturmDegree + 1];
    int count_ = 0;
};

// The root of p in [low, high], where p changes sign (valueLow = p(low) ≠ 0, valueHigh of
// the other sign): Newton's method while its step stays inside the bracket and the value
// at least halves, and otherwise regula falsi with the Illinois rule (the value kept at an
// end that stays twice in a row is halved, so that the bracket shrinks from both sides),
// or bisection when two steps have not halved the bracket: the values at the ends of a
// wide bracket can differ by 10¹⁴, which the halving alone takes ~50 steps to balance.
// To a Newton step below 2 ulps (or `tolerance` relative, when larger) or a bracket of
// twice that.
inline double bracketedRoot(const SturmSequence& sturm, double low, double high, double valueLow, double valueHigh,
                            double tolerance = 0.0)
{
    const double stepTolerance = tolerance > 4.440892098500626e-16 ? tolerance : 4.440892098500626e-16;
    int kept = 0;  // −1: low was kept last time, +1: high was
    int slowSteps = 0;
    double halvedFrom = high - low;  // the bracket's width when it last halved
    // The chord's zero is a start only where the ends' values are of a size.
    double x = (low * valueHigh - high * valueLow) / (valueHigh - valueLow), previousSize = INFINITY;
    if (std::fabs(valueHigh) > 16.0 * std::fabs(valueLow) || std::fabs(valueLow) > 16.0 * std::fabs(valueHigh))
        x = 0.5 * (low + high);
    for (int iteration = 0; iteration < 300; ++iteration) {
        if (!(x > low && x < high))
            x = 0.5 * (low + high);
        double slope;
        const double v = sturm.value(x, slope);
        if (v == 0.0)
            return x;
        if ((v < 0.0) == (valueHigh < 0.0)) {
            high = x, valueHigh = v;
            if (kept == -1)
                valueLow *= 0.5;
            kept = -1;
        } else {
            low = x, valueLow = v;
            if (kept == 1)
                valueHigh *= 0.5;
            kept = 1;
        }
        if (high - low <= 0.5 * halvedFrom)
            halvedFrom = high - low, slowSteps = 0;
        else
            ++slowSteps;
        const double newton = x - v / slope;
        const bool useNewton = newton > low && newton < high && std::fabs(v) <= 0.5 * previousSize;
        previousSize = std::fabs(v);
        const double next = useNewton       ? newton
                            : slowSteps >= 2 ? 0.5 * (low + high)
                                             : (low * valueHigh - high * valueLow) / (valueHigh - valueLow);
        // A small step of regula falsi or bisection says nothing of the error (an end can
        // stall far from the root): only Newton's, or the bracket itself.
        const bool converged = (useNewton && std::fabs(next - x) <= stepTolerance * std::fabs(next)) ||
                               high - low <= 2.0 * stepTolerance * std::fabs(x);
        x = next;
        if (converged)
            break;
    }
    return x;
}

// A bound on the positive roots of Σ cₖ·xᵏ of exact degree n (of its negative ones, as the
// positive ones of p(−x), when `mirrored`): for x > 0 the polynomial keeps the sign of cₙ
// where xⁿ outweighs the terms of the other sign, that is where Σ |cₖ/cₙ|·x^{k−n} < 1 over
// those terms, and that sum falls as x grows. The smallest power of two where it holds,
// zero when there are no such terms (no positive root, by Descartes' rule of signs):
// tighter than Cauchy's 1 + max |cₖ/cₙ|, which counts every term on both sides.
inline double positiveRootBound(const double* c, int degree, bool mirrored = false)
{
    double against[maximumSturmDegree];
    bool any = false;
    for (int k = 0; k < degree; ++k) {
        // p(−x) has cₖ·(−1)ᵏ over a lead of cₙ·(−1)ⁿ.
        const double ratio = (mirrored && ((degree - k) & 1) ? -c[k] : c[k]) / c[degree];
        against[k] = ratio < 0.0 ? -ratio : 0.0;
        any = any || ratio < 0.0;
    }
    if (!any)
        return 0.0;
    const auto holds = [&](double x) {
        double sum = 0.0, inverse = 1.0 / x, power = 1.0;
        for (int k = degree - 1; k >= 0; --k) {
            power *= inverse;
            sum += against[k] * power;
        }
        return sum < 1.0;
    };
    double bound = 1.0;
    while (!holds(bound) && bound < 1e300)
        bound *= 2.0;
    while (bound > 1e-300 && holds(0.5 * bound))
        bound *= 0.5;
    return bound;
}

inline int sturmRoots(const double* coefficients, int degree, double lower, double upper, double* roots,
                      double tolerance, double nearZero);

// A double root that the rounding of the coefficients has made a complex pair leaves no
// sign change for the sequence to count, only an extremum of p within rounding of zero
// with no root of p on either side of it before the neighbouring extrema (where a pair
// that rounding left real has its two halves). Such extrema in (from, to], within nearZero
// times the rounding of p's value there (2n·ε·Σ|cₖ||x|ᵏ), are merged into the `count`
// roots found; never more roots than the degree.
inline int addNearDoubleRoots(const SturmSequence& sturm, const double* c, int degree, double from, double to,
                              double* roots, int count, double nearZero)
{
    double slope[maximumSturmDegree], extrema[maximumSturmDegree];
    for (int k = 1; k <= degree; ++k)
        slope[k - 1] = k * c[k];
    // The extrema of a cluster may themselves be double roots of p′ made complex.
    const int extremaCount = sturmRoots(slope, degree - 1, from, to, extrema, 0.0, 1.0);
    double merged[maximumSturmDegree];
    int mergedCount = 0, next = 0;
    for (int e = 0; e < extremaCount; ++e) {
        const double x = extrema[e];
        const double below = e > 0 ? extrema[e - 1] : -INFINITY;
        const double above = e + 1 < extremaCount ? extrema[e + 1] : INFINITY;
        while (next < count && roots[next] < x)
            merged[mergedCount++] = roots[next++];
        const bool rootBelow = mergedCount > 0 && merged[mergedCount - 1] > below;
        const bool rootAbove = next < count && roots[next] < above;
        double size = 0.0, unused;
        for (int k = degree; k >= 0; --k)
            size = size * std::fabs(x) + std::fabs(c[k]);
        const double rounding = 2.0 * degree * 2.220446049250313e-16 * size;
        const bool nearlyZero = std::fabs(sturm.value(x, unused)) <= nearZero * rounding;
        if (nearlyZero && !rootBelow && !rootAbove && mergedCount + (count - next) + 2 <= degree)
            merged[mergedCount++] = x;
    }
    while (next < count)
        merged[mergedCount++] = roots[next++];
    for (int k = 0; k < mergedCount; ++k)
        roots[k] = merged[k];
    return mergedCount;
}

// The distinct real roots of c[0] + c[1]·x + … + c[degree]·x^degree in (lower, upper]
// (either end may be infinite, and is then cut to the bound on the roots above), ascending,
// into roots[] (room for `degree`); returns how many. Intervals are halved
// while they hold more than one root; a cluster narrower than 1e-14 of its position gives
// one root, its midpoint. A root of odd multiplicity is polished on p itself, to rounding or
// to a relative `tolerance` when one is given (a caller that polishes on equations of its
// own); one of even multiplicity, where p keeps its sign, is the midpoint of its last
// interval, or, when rounding has made it a complex pair, lost, unless nearZero > 0 asks
// for the extrema of p within nearZero times its rounding of zero as well (they cost the
// roots of p′ too; a caller that checks what it gets). Degree ≤ 10; zero leading
// coefficients are dropped.
inline int sturmRoots(const double* coefficients, int degree, double lower, double upper, double* roots,
                      double tolerance = 0.0, double nearZero = 0.0)
{
    while (degree > 0 && coefficients[degree] == 0.0)
        --degree;
    if (!(lower < upper) || degree < 1 || degree > maximumSturmDegree)
        return 0;
    SturmSequence sturm;
    if (!sturm.build(coefficients, degree) || sturm.degree() == 0)
        return 0;
    // An infinite end is cut to the bound on that side's roots, a little outside it against
    // the bound's rounding; a root at 0 belongs to the negative side, which ends just above.
    double from = lower, to = upper;
    if (to == INFINITY)
        to = 1.0625 * positiveRootBound(coefficients, degree);
    if (from == -INFINITY)
        from = -1.0625 * positiveRootBound(coefficients, degree, true) - 1e-300;
    if (!(from < to))
        return 0;
    struct Interval {
        double low, high;
        int changesLow, changesHigh;
    };
    // Depth first, the right half kept for later, so that roots come out ascending.
    Interval stack[128];
    int depth = 0, count = 0;
    stack[depth++] = {from, to, sturm.signChanges(from), sturm.signChanges(to)};
    while (depth > 0) {
        Interval interval = stack[--depth];
        for (;;) {
            const int inside = interval.changesLow - interval.changesHigh;
            if (inside <= 0)
                break;
            const double width = interval.high - interval.low;
            const double middle = interval.low + 0.5 * width;
            const bool narrow = !(width > 1e-14 * (std::fabs(interval.low) + std::fabs(interval.high))) ||
                                middle <= interval.low || middle >= interval.high;
            if (inside == 1 || narrow) {
                double slope;
                const double valueLow = sturm.value(interval.low, slope);
                const double valueHigh = sturm.value(interval.high, slope);
                if (inside == 1 && valueHigh == 0.0) {
                    roots[count++] = interval.high;
                    break;
                }
                if (inside == 1 && valueLow != 0.0 && (valueLow < 0.0) != (valueHigh < 0.0)) {
                    roots[count++] = bracketedRoot(sturm, interval.low, interval.high, valueLow, valueHigh, tolerance);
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
    if (nearZero > 0.0 && count + 2 <= degree)
        count = addNearDoubleRoots(sturm, coefficients, degree, from, to, roots, count, nearZero);
    return count;
}

}  // namespace pose_detail
}  // namespace veltrane
