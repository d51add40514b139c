// The linear N-point passes. For reference point i, every pair j < k of the other
// points gives one quartic in s = X_i^2; the rows x 5 matrix of their coefficients
// has (1, s, s^2, s^3, s^4) in its null space, read off the right singular vector of
// the smallest singular value. The order of every floating-point operation below is
// part of the results (they are compared bit for bit), so none is merged, hoisted or
// reassociated.
#include "solver/distance_solver.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "containers/buffer.h"
#include "containers/matrix.h"
#include "decomposition/svd.h"
#include "solver/triplet_coefficients.h"

namespace veltrane {

namespace {

using point3d = CVeltrane::point3d;

const unsigned coefficientCount = 5;  // s^0 .. s^4

// Deflation tolerance of the decomposition.
const double decompositionTolerance = 1e-8;

// 2^-52, the spacing of doubles at 1.0: with the row count it forms the usual
// numerical-rank tolerance max(m, n) * eps * sigma_0.
const double rankEpsilon = 0x1p-52;

// The method is not scale-invariant in floating point, so the object is brought to
// unit size first: with c the centroid and r the root mean square distance from it,
// r = m * 2^k (0.5 <= m < 1), every coordinate is multiplied by 2^-k, which is exact.
// False, with scaled untouched, when r is 0 or not finite (all points equal, or a
// coordinate that is NaN, infinite or so large that r overflows).
bool scaleToUnitSize(const cluster<point3d>& objectPoints, unsigned n, cluster<point3d>& scaled,
                     int& exponent)
{
    const double count = double(n);
    double sumX = 0.0;
    double sumY = 0.0;
    double sumZ = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const point3d& p = objectPoints[i];
        sumX += p.x;
        sumY += p.y;
        sumZ += p.z;
    }
    const point3d centroid(sumX / count, sumY / count, sumZ / count);

    double sumOfSquares = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const point3d d = objectPoints[i] - centroid;
        sumOfSquares += d.dot(d);
    }
    const double r = std::sqrt(sumOfSquares / count);
    if (r == 0.0 || !std::isfinite(r))
        return false;

    std::frexp(r, &exponent);
    const double factor = std::ldexp(1.0, -exponent);
    for (unsigned i = 0; i < n; ++i) {
        const point3d& p = objectPoints[i];
        scaled[i] = point3d(p.x * factor, p.y * factor, p.z * factor);
    }
    return true;
}

}  // namespace

// At unit size no product of the cosines leaves the normal range however short or long
// the ray (components near 1e-160 have subnormal squares). For every ray whose products
// stay normal this changes no bit of a cosine: dot products and lengths scale by the
// same exact powers, which cancel in the quotient.
bool scaleRayToUnitSize(const point3d& ray, point3d& scaled)
{
    if (!std::isfinite(ray.x) || !std::isfinite(ray.y) || !std::isfinite(ray.z))
        return false;
    point3d r = ray;
    double largest = std::fmax(std::fabs(r.x), std::fmax(std::fabs(r.y), std::fabs(r.z)));
    if (largest == 0.0)
        return false;
    // Below the normal range 2^-k would be beyond the largest double; the exact factor
    // 2^64 brings such a ray up first.
    if (largest < std::numeric_limits<double>::min()) {
        const double up = 0x1p64;
        r = point3d(r.x * up, r.y * up, r.z * up);
        largest = largest * up;
    }
    int exponent = 0;
    std::frexp(largest, &exponent);
    const double factor = std::ldexp(1.0, -exponent);
    scaled = point3d(r.x * factor, r.y * factor, r.z * factor);
    return true;
}

double distanceBetween(const point3d& a, const point3d& b)
{
    const point3d d = a - b;
    return std::sqrt(d.dot(d));
}

double cosineBetween(const point3d& a, const point3d& b, double lengthA, double lengthB)
{
    return a.dot(b) / (lengthA * lengthB);
}

// The distance between every two (scaled) object points and the cosine of the angle
// between their (scaled) rays, each formed once per call instead of once per triple.
// Both are symmetric bit for bit in the two points, so the value of a pair serves every
// triple that contains it, whichever way round the triple forms it: each triple reads
// the bits it would have computed. Each ray's length is formed once as well.
class pairValues {
public:
    pairValues(const cluster<point3d>& P, const cluster<point3d>& R, unsigned n)
        : n_(n), values_(n * (n - 1))  // fits: n is limited by coefficientMatrixFits
    {
        buffer<double> lengths(n);
        for (unsigned a = 0; a < n; ++a)
            lengths[a] = R[a].length();
        double* v = values_.data();
        for (unsigned a = 0; a < n; ++a)
            for (unsigned b = a + 1; b < n; ++b) {
                *v++ = distanceBetween(P[b], P[a]);
                *v++ = cosineBetween(R[a], R[b], lengths[a], lengths[b]);
            }
    }

    double distance(unsigned a, unsigned b) const { return values_.data()[slot(a, b)]; }
    double cosine(unsigned a, unsigned b) const { return values_.data()[slot(a, b) + 1]; }

private:
    // Pairs a < b in lexicographic order, two values each.
    std::size_t slot(unsigned a, unsigned b) const
    {
        if (b < a)
            std::swap(a, b);
        const std::size_t before = std::size_t(a) * (2 * std::size_t(n_) - a - 1) / 2;
        return 2 * (before + (b - a - 1));
    }

    unsigned n_;
    buffer<double> values_;
};

namespace {

// One pass for reference point i on the scaled points: solved with the distance in
// scaled units, or why it could not finish.
SolveOutcome solvePass(const pairValues& pairs, unsigned n, unsigned rows, unsigned i,
                       double& distance)
{
    matrix<double> A(rows, coefficientCount);
    double* row = A.data();
    for (unsigned j = 0; j < n; ++j) {
        if (j == i)
            continue;
        for (unsigned k = j + 1; k < n; ++k) {
            if (k == i)
                continue;
            tripletCoefficients(pairs.distance(j, k), pairs.distance(i, k), pairs.distance(i, j),
                                pairs.cosine(j, k), pairs.cosine(i, k), pairs.cosine(i, j), row);
            row += coefficientCount;
        }
    }

    // U (rows x rows) is never read, so it is never made: memory grows with n^2. A is
    // not read again either, so the decomposition works in its storage.
    const buffer<matrix<double>> factors =
        matrix_decomposer<double>::SVDWithoutU(std::move(A), decompositionTolerance);
    if (factors.capacity() == 0)
        return SolveOutcome::noConvergence;

    // A null space of more than one dimension (collinear points, a repeated point, the
    // camera in the plane of the points) determines no s.
    const matrix<double>& S = factors[1];
    if (S(3, 3) <= (double(rows) * rankEpsilon) * S(0, 0))
        return SolveOutcome::noUniqueSolution;

    // The last column of V belongs to the smallest singular value; its entries are
    // read in place (a copy would hold the same bits). Its sign is not fixed, and
    // cancels in the ratios.
    const matrix<double>& V = factors[2];
    const unsigned last = coefficientCount - 1;
    const double ratios[4] = {V(1, last) / V(0, last), V(2, last) / V(1, last),
                              V(3, last) / V(2, last), V(4, last) / V(3, last)};
    return distanceFromRatios(ratios, distance) ? SolveOutcome::solved
                                                : SolveOutcome::noAdmissibleRatio;
}

}  // namespace

bool distanceFromRatios(const double ratios[4], double& distance)
{
    double sum = 0.0;
    unsigned count = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const double q = ratios[k];
        if (q >= 0.0 && q < HUGE_VAL) {
            sum += q;
            ++count;
        }
    }
    if (count == 0)
        return false;
    distance = std::sqrt(sum / double(count));
    return true;
}

DistancePasses::DistancePasses(const cluster<CVeltrane::point3d>& objectPoints,
                               const cluster<CVeltrane::point3d>& imageRays,
                               const cluster<double>& distances)
    : n_(objectPoints.count())
{
    if (n_ < minimumPointCount || imageRays.count() != n_ || distances.count() != n_) {
        admission_ = SolveOutcome::inadmissible;
        return;
    }
    // Nothing is read or written before these two refusals.
    if (!coefficientMatrixFits(n_)) {
        admission_ = SolveOutcome::tooManyPoints;
        return;
    }
    if (!objectPoints.data() || !imageRays.data() || !distances.data()) {
        admission_ = SolveOutcome::nullArray;
        return;
    }

    cluster<point3d> rays(n_, 0u);
    for (unsigned i = 0; i < n_; ++i)
        if (!scaleRayToUnitSize(imageRays[i], rays[i])) {
            admission_ = SolveOutcome::unusableRay;
            return;
        }
    cluster<point3d> scaled(n_, 0u);
    if (!scaleToUnitSize(objectPoints, n_, scaled, exponent_)) {
        admission_ = SolveOutcome::unusableObject;
        return;
    }

    pairs_.reset(new pairValues(scaled, rays, n_));
    rows_ = unsigned(coefficientRowCount(n_));
    admission_ = SolveOutcome::solved;
}

DistancePasses::~DistancePasses() = default;

SolveOutcome DistancePasses::run(unsigned i, double& distance) const
{
    double scaledDistance = 0.0;
    const SolveOutcome pass = solvePass(*pairs_, n_, rows_, i, scaledDistance);
    if (pass != SolveOutcome::solved)
        return pass;
    // Back to the units of the object points: exact unless it leaves the range.
    const double written = std::ldexp(scaledDistance, exponent_);
    if (!std::isfinite(written))
        return SolveOutcome::distanceOutOfRange;
    distance = written;
    return SolveOutcome::solved;
}

SolveReport DistancePasses::runInOrder(unsigned first, cluster<double>& distances, PassObserver* observer) const
{
    for (unsigned i = first; i < n_; ++i) {
        double distance = 0.0;
        const SolveOutcome pass = run(i, distance);
        if (pass != SolveOutcome::solved)
            return {pass, i};
        distances[i] = distance;
        if (observer)
            observer->passFinished(i, n_);
    }
    return {SolveOutcome::solved, n_};
}

SolveReport solveDistancesReporting(const cluster<CVeltrane::point3d>& objectPoints,
                                    const cluster<CVeltrane::point3d>& imageRays,
                                    cluster<double>& distances, PassObserver* observer)
{
    const DistancePasses passes(objectPoints, imageRays, distances);
    if (passes.admission() != SolveOutcome::solved)
        return {passes.admission(), 0};
    return passes.runInOrder(0, distances, observer);
}

bool solveDistances(const cluster<CVeltrane::point3d>& objectPoints,
                    const cluster<CVeltrane::point3d>& imageRays, cluster<double>& distances)
{
    return solveDistancesReporting(objectPoints, imageRays, distances).outcome ==
           SolveOutcome::solved;
}

}  // namespace veltrane
