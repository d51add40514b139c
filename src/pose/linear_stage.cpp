// The passes follow the distance solver (coefficient rows from tripletCoefficients, the
// SVD without U, the same rank test), on the object scaled by a power of two to unit size.
#include "pose/linear_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "containers/matrix.h"
#include "decomposition/svd.h"
#include "pose/small_algebra.h"
#include "solver/distance_solver.h"
#include "solver/triplet_coefficients.h"

namespace veltrane {
namespace pose_detail {

namespace {

const double decompositionTolerance = 1e-8;  // as the solver's
// The spacing of doubles just above 1; the rank test scales it by the row count and the largest
// singular value.
const double rankEpsilon = 0x1p-52;

double cosineBetween(const Vector3& a, const Vector3& b) { return dot(a, b) / (norm(a) * norm(b)); }

}  // namespace

std::vector<std::size_t> spreadSubset(std::size_t n, const Vector3* objectPoints, std::size_t count)
{
    std::vector<std::size_t> subset(std::min(count, n));
    subset.resize(spreadSubsetInto(n, objectPoints, count, subset.data()));
    return subset;
}

std::size_t spreadSubsetInto(std::size_t n, const Vector3* objectPoints, std::size_t count, std::size_t* subset)
{
    if (n == 0)
        return 0;
    count = std::min(count, n);
    Vector3 centroid = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        centroid = centroid + objectPoints[i];
    centroid = (1.0 / double(n)) * centroid;

    // nearest[i]: squared distance from point i to the nearest point taken so far; the
    // next point is the first of the largest, found in the same pass. One working array
    // per thread, kept from call to call.
    thread_local std::vector<double> nearest;
    nearest.resize(n);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 d = objectPoints[i] - centroid;
        nearest[i] = dot(d, d);
        if (nearest[i] > nearest[next])
            next = i;
    }
    for (std::size_t taken = 0; taken < count; ++taken) {
        subset[taken] = next;
        const Vector3 point = objectPoints[next];
        nearest[next] = -1.0;  // never taken twice, even where points repeat
        std::size_t farthest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3 d = objectPoints[i] - point;
            nearest[i] = std::min(nearest[i], dot(d, d));
            if (nearest[i] > nearest[farthest])
                farthest = i;
        }
        next = farthest;
    }
    return count;
}

// For exact data the four ratios agree; noise pulls them apart. Ratios {-1, 9, 4, 5} skip the
// first and give the median 5, while {-1, 9, 4, NaN} gives 6.5.
bool squaredDistanceFromRatios(const double ratios[4], double& squaredDistance)
{
    // Comparisons with NaN are false, so a 0/0 ratio is refused here. Zero passes and is refused
    // later by linearDistances.
    auto admissible = [](double q) { return q >= 0.0 && q < HUGE_VAL; };
    if (admissible(ratios[0])) {
        squaredDistance = ratios[0];
        return true;
    }
    double kept[4];
    int count = 0;
    for (int k = 1; k < 4; ++k)
        if (admissible(ratios[k]))
            kept[count++] = ratios[k];
    if (count == 0)
        return false;
    for (int a = 1; a < count; ++a)  // at most three: insertion
        for (int b = a; b > 0 && kept[b] < kept[b - 1]; --b)
            std::swap(kept[b], kept[b - 1]);
    squaredDistance = count % 2 == 1 ? kept[count / 2] : 0.5 * (kept[count / 2 - 1] + kept[count / 2]);
    return true;
}

namespace {

// The subset's object points at unit size by a power of two, exact, as the solver does
// (the passes are not scale-invariant in floating point), and their rays; false when the
// points have no spread. exponent: the power of two of the caller's unit.
bool atUnitSize(const Vector3* objectPoints, const Vector3* rays, const std::vector<std::size_t>& subset,
                std::vector<Vector3>& P, std::vector<Vector3>& R, int& exponent)
{
    const std::size_t m = subset.size();
    Vector3 centroid = {0, 0, 0};
    for (std::size_t k = 0; k < m; ++k)
        centroid = centroid + objectPoints[subset[k]];
    centroid = (1.0 / double(m)) * centroid;
    double sumOfSquares = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const Vector3 d = objectPoints[subset[k]] - centroid;
        sumOfSquares += dot(d, d);
    }
    const double spread = std::sqrt(sumOfSquares / double(m));
    if (!(spread > 0.0) || !std::isfinite(spread))
        return false;
    exponent = 0;
    std::frexp(spread, &exponent);
    const double factor = std::ldexp(1.0, -exponent);
    P.resize(m), R.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        P[k] = factor * objectPoints[subset[k]];
        R[k] = rays[subset[k]];
    }
    return true;
}

// Point i's distance (at unit size) from the null vector of the rows of every triple it
// is the reference of; NaN when they do not fix it.
double linearDistance(std::size_t i, const std::vector<Vector3>& P, const std::vector<Vector3>& R)
{
    const std::size_t m = P.size();
    const unsigned rows = unsigned((m - 1) * (m - 2) / 2);
    matrix<double> A(rows, 5u);
    unsigned r = 0;
    for (std::size_t j = 0; j < m; ++j) {
        if (j == i)
            continue;
        for (std::size_t k = j + 1; k < m; ++k) {
            if (k == i)
                continue;
            tripletCoefficients(norm(P[k] - P[j]), norm(P[k] - P[i]), norm(P[j] - P[i]), cosineBetween(R[j], R[k]),
                                cosineBetween(R[i], R[k]), cosineBetween(R[i], R[j]), &A(r, 0));
            ++r;
        }
    }
    const double none = std::numeric_limits<double>::quiet_NaN();
    // A is not read again, so the decomposition works in its storage.
    const buffer<matrix<double>> factors = matrix_decomposer<double>::SVDWithoutU(std::move(A), decompositionTolerance);
    if (factors.capacity() == 0)
        return none;
    const matrix<double>& S = factors[1];
    if (S(3, 3) <= (double(rows) * rankEpsilon) * S(0, 0))
        return none;
    const matrix<double>& V = factors[2];
    const double ratios[4] = {V(1, 4) / V(0, 4), V(2, 4) / V(1, 4), V(3, 4) / V(2, 4), V(4, 4) / V(3, 4)};
    double squared = 0.0;
    return squaredDistanceFromRatios(ratios, squared) ? std::sqrt(squared) : none;
}

}  // namespace

std::vector<double> linearDistances(const Vector3* objectPoints, const Vector3* rays,
                                    const std::vector<std::size_t>& subset)
{
    const std::size_t m = subset.size();
    std::vector<double> distances(m, std::numeric_limits<double>::quiet_NaN());
    std::vector<Vector3> P, R;
    int exponent = 0;
    if (m < minimumPointCount || !atUnitSize(objectPoints, rays, subset, P, R, exponent))
        return distances;
    for (std::size_t i = 0; i < m; ++i) {
        const double unitDistance = linearDistance(i, P, R);
        if (std::isnan(unitDistance))
            continue;
        const double distance = std::ldexp(unitDistance, exponent);
        if (std::isfinite(distance) && distance > 0.0)
            distances[i] = distance;
    }
    return distances;
}

}  // namespace pose_detail
}  // namespace veltrane
