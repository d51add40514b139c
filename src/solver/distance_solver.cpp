// The linear N-point passes. For reference point i every pair j < k of the other
// points gives one quartic in s = (distance of i)^2; the null vector of the stacked
// coefficients is proportional to (1, s, s^2, s^3, s^4) and its consecutive ratios
// estimate s. The order of every operation is fixed: results are compared bit for
// bit with an independent implementation of the same rules.
#include "solver/distance_solver.h"

#include <cmath>
#include <limits>

#include "containers/matrix.h"
#include "decomposition/svd.h"
#include "solver/triplet_coefficients.h"

namespace veltrane {

namespace {

using point3d = CVeltrane::point3d;

const double decompositionTolerance = 1e-8;

double distanceBetween(const point3d& a, const point3d& b)
{
    const point3d d = a - b;
    return std::sqrt(d.dot(d));
}

// Only the angles between rays enter, so the rays' lengths divide out here.
double cosineBetween(const point3d& a, const point3d& b, double lengthProduct)
{
    return a.dot(b) / lengthProduct;
}

// A zero ray makes every cosine NaN; one whose length overflows makes them 0.
bool raysUsable(const cluster<point3d>& imageRays)
{
    for (unsigned i = 0; i < imageRays.count(); ++i) {
        const double length = imageRays[i].length();
        if (length == 0.0 || !std::isfinite(length))
            return false;
    }
    return true;
}

// The passes are not scale-invariant in floating point (an object in millimetres
// instead of metres loses digits to the large squared distances). The object points
// are brought to a spread r in [0.5, 1) by a power of two, exact in binary:
// scaled = P * 2^-k with r = m * 2^k, m in [0.5, 1); each distance is scaled back
// by 2^k. False when the spread is zero (all points equal) or not finite.
bool scaleObjectPoints(const cluster<point3d>& objectPoints, cluster<point3d>& scaled, int& exponent)
{
    const unsigned n = objectPoints.count();
    double sumX = 0.0, sumY = 0.0, sumZ = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        sumX += objectPoints[i].x;
        sumY += objectPoints[i].y;
        sumZ += objectPoints[i].z;
    }
    const double count = double(n);
    const point3d centroid(sumX / count, sumY / count, sumZ / count);

    double sumOfSquares = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const point3d d = objectPoints[i] - centroid;
        sumOfSquares += d.dot(d);
    }
    const double spread = std::sqrt(sumOfSquares / count);
    if (spread == 0.0 || !std::isfinite(spread))
        return false;

    std::frexp(spread, &exponent);
    const double factor = std::ldexp(1.0, -exponent);
    for (unsigned i = 0; i < n; ++i) {
        const point3d& p = objectPoints[i];
        scaled[i] = point3d(p.x * factor, p.y * factor, p.z * factor);
    }
    return true;
}

// One pass: the distance of reference point i in the units of the points given.
bool solvePass(unsigned i, const cluster<point3d>& P, const cluster<point3d>& R, unsigned rows,
               double& distance)
{
    const unsigned n = P.count();
    matrix<double> A(rows, 5);
    unsigned r = 0;
    for (unsigned j = 0; j < n; ++j) {
        if (j == i)
            continue;
        for (unsigned k = j + 1; k < n; ++k) {
            if (k == i)
                continue;
            // Recomputed for every triple, in the order the coefficients expect.
            const double distanceJK = distanceBetween(P[k], P[j]);
            const double distanceIK = distanceBetween(P[k], P[i]);
            const double distanceIJ = distanceBetween(P[j], P[i]);
            const double cosineJK = cosineBetween(R[j], R[k], R[j].length() * R[k].length());
            const double cosineIK = cosineBetween(R[i], R[k], R[i].length() * R[k].length());
            const double cosineIJ = cosineBetween(R[j], R[i], R[i].length() * R[j].length());
            tripletCoefficients(distanceJK, distanceIK, distanceIJ, cosineJK, cosineIK, cosineIJ,
                                &A(r, 0));
            ++r;
        }
    }

    // U (rows x rows) is never read, so it is never made: memory stays O(n^2).
    const buffer<matrix<double>> factors = matrix_decomposer<double>::SVDWithoutU(A, decompositionTolerance);
    if (factors.capacity() == 0)
        return false;  // no convergence

    // More than one null direction (collinear points, a repeated point, the camera in
    // the plane of the points) leaves s undetermined. The usual numerical-rank test
    // max(m, n) * eps * sigma_0, with eps = 2^-52; products formed in this order.
    const matrix<double>& S = factors[1];
    const double rankThreshold = (double(rows) * std::numeric_limits<double>::epsilon()) * S(0, 0);
    if (S(3, 3) <= rankThreshold)
        return false;

    // The right singular vector of the smallest singular value; its sign cancels in
    // the ratios.
    const matrix<double> w = factors[2].column(4).compactCopy();
    const double ratios[4] = {w(1) / w(0), w(2) / w(1), w(3) / w(2), w(4) / w(3)};
    return distanceFromRatios(ratios, distance);
}

}  // namespace

bool distanceFromRatios(const double ratios[4], double& distance)
{
    double sum = 0.0;
    unsigned count = 0;
    for (int k = 0; k < 4; ++k) {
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

bool solveDistances(const cluster<point3d>& objectPoints, const cluster<point3d>& imageRays,
                    cluster<double>& distances)
{
    if (!raysUsable(imageRays))
        return false;

    const unsigned n = objectPoints.count();
    cluster<point3d> scaled(n, 0);
    int exponent = 0;
    if (!scaleObjectPoints(objectPoints, scaled, exponent))
        return false;

    // Admission has ensured that rows x 5 fits the containers' counts.
    const unsigned rows = unsigned(coefficientRowCount(n));
    for (unsigned i = 0; i < n; ++i) {
        double distance = 0.0;
        if (!solvePass(i, scaled, imageRays, rows, distance))
            return false;
        // So true always means n finite distances.
        const double written = std::ldexp(distance, exponent);
        if (!std::isfinite(written))
            return false;
        distances[i] = written;
    }
    return true;
}

}  // namespace veltrane
