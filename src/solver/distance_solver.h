// The distance solver behind CVeltrane::findDistances: one pass per reference point
// of the linear N-point method. It receives the problem as admitted by the entry
// point: at least five points, as many rays as points, distances of count n.
#pragma once

#include <Veltrane.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "containers/cluster.h"

namespace veltrane {

// Fixing the null vector (1, s, ..., s^4) of a five-column matrix up to scale takes
// four independent rows; a reference point gives (n-1)(n-2)/2 of them: three for
// n = 4, six for n = 5.
constexpr unsigned minimumPointCount = 5;

// Rows of a pass's coefficient matrix: one per pair of the other n - 1 points.
// Formed in 64 bits, so it never wraps.
inline std::uint64_t coefficientRowCount(unsigned n)
{
    return (std::uint64_t(n - 1) * (n - 2)) >> 1;
}

// Whether the rows x 5 coefficient matrix of n >= 5 points can be held in the
// containers, whose counts are unsigned 32-bit. Larger n is refused before anything
// is read.
inline bool coefficientMatrixFits(unsigned n)
{
    return coefficientRowCount(n) * 5 <= std::numeric_limits<unsigned>::max();
}

// The storage a solve of n points holds at its peak, in bytes: a pass's rows x 5
// coefficient matrix and the decomposition's workspace of three values a row (for each
// pass that runs at the same time), beside a distance and a cosine for every pair of
// points, formed once per call.
inline double solveBytes(unsigned n, unsigned concurrentPasses = 1)
{
    const double rows = double(coefficientRowCount(n));
    const double pairs = double(n) * (double(n) - 1) / 2;
    return (rows * (5 + 3) * concurrentPasses + pairs * 2) * sizeof(double);
}

// Why a solve ended. Every outcome but solved leaves the distances as described at
// solveDistancesReporting.
enum class SolveOutcome {
    solved,
    inadmissible,       // n < 5, or the three counts differ
    tooManyPoints,      // the coefficient matrix of n points does not fit the containers
    nullArray,
    unusableRay,        // a ray with a component that is not finite, or all three zero
    unusableObject,     // object points all equal, or a coordinate not finite
    noUniqueSolution,   // a reference point whose null space has more than one dimension
    noAdmissibleRatio,  // a reference point whose four ratios are all negative or +inf
    noConvergence,      // the decomposition of a reference point did not converge
    distanceOutOfRange  // a distance that is not finite in the units of the object points
};

struct SolveReport {
    SolveOutcome outcome;
    // The pass that failed, for the last four outcomes; n when solved, 0 before the passes.
    unsigned referencePoint;
};

// Told after each finished pass, so that a caller can show progress; never told when a
// pass fails. What it does has no part in the results.
class PassObserver {
public:
    virtual ~PassObserver() = default;
    virtual void passFinished(unsigned referencePoint, unsigned n) = 0;
};

// Writes distances[i] for each reference point i in turn and stops as soon as a pass
// cannot finish (no convergence, a null space of more than one dimension, no
// admissible ratio, a distance that is not finite), with the distances of the
// earlier passes left in place and the later ones untouched. Before the first pass
// it refuses, writing nothing: an n whose coefficient matrix does not fit the
// containers' counts and a null array (both before anything is read), then a ray with
// a component that is not finite or with all three zero, then object points whose
// spread is zero or not finite. The passes run on the object and on each ray scaled by
// a power of two to unit size, so any unit and any ray length works. Thrown message
// texts pass through, as does anything the observer throws.
SolveReport solveDistancesReporting(const cluster<CVeltrane::point3d>& objectPoints,
                                    const cluster<CVeltrane::point3d>& imageRays,
                                    cluster<double>& distances, PassObserver* observer = nullptr);

class pairValues;

// The passes of one problem, admitted and brought to unit size as solveDistancesReporting
// does it. A pass reads only the values formed here and writes nothing shared, so the
// passes may run in any order and on any threads and give the same bits.
class DistancePasses {
public:
    // The refusals before the first pass, in solveDistancesReporting's order; distances
    // is only looked at (its count and its array), never written.
    DistancePasses(const cluster<CVeltrane::point3d>& objectPoints,
                   const cluster<CVeltrane::point3d>& imageRays, const cluster<double>& distances);
    ~DistancePasses();
    DistancePasses(const DistancePasses&) = delete;
    DistancePasses& operator=(const DistancePasses&) = delete;

    // solved when the passes may run, otherwise the refusal.
    SolveOutcome admission() const { return admission_; }
    unsigned count() const { return n_; }

    // Pass i: solved with the distance to point i in the units of the object points,
    // or why it could not finish (distance untouched then).
    SolveOutcome run(unsigned i, double& distance) const;

    // Passes first, first + 1, … on this thread, each distance written as it is found and
    // the observer told: solved, or the outcome of the first pass that could not finish.
    SolveReport runInOrder(unsigned first, cluster<double>& distances, PassObserver* observer) const;

private:
    unsigned n_;
    unsigned rows_ = 0;
    int exponent_ = 0;
    SolveOutcome admission_ = SolveOutcome::inadmissible;
    std::unique_ptr<const pairValues> pairs_;
};

// solveDistancesReporting, true when solved: the form the exported entry uses.
bool solveDistances(const cluster<CVeltrane::point3d>& objectPoints,
                    const cluster<CVeltrane::point3d>& imageRays, cluster<double>& distances);

// The ray brought to unit size by an exact power of two: 2^-k, with k from frexp of its
// largest absolute component (a ray whose largest component is subnormal is first
// multiplied by 2^64, exactly). False, with scaled untouched, when a component is not
// finite or all three are zero. The passes form their cosines from the scaled rays.
bool scaleRayToUnitSize(const CVeltrane::point3d& ray, CVeltrane::point3d& scaled);

// The distance between two object points: the length of their difference with the
// terms of dot added z first (unlike length(), which adds x first). The same bits
// either way round: a - b and b - a have the same squares.
double distanceBetween(const CVeltrane::point3d& a, const CVeltrane::point3d& b);

// The cosine of the angle between two rays of the given lengths, a.dot(b) over the
// product of the lengths. The same bits either way round: the dot product and the
// product are commutative term by term.
double cosineBetween(const CVeltrane::point3d& a, const CVeltrane::point3d& b, double lengthA,
                     double lengthB);

// The averaging rule of a pass: a ratio q is admissible when 0 <= q < +inf (so NaN
// is not); their sum, added from 0.0 in the order q[0] .. q[3] and divided by their
// count, is the squared distance, and distance its square root. False when no ratio
// is admissible.
bool distanceFromRatios(const double ratios[4], double& distance);

}  // namespace veltrane
