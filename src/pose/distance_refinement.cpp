#include "pose/distance_refinement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

namespace {

// Cosine and side do not depend on the distances, so they are computed once and reused by every
// iteration.
struct Pair {
    std::size_t i, j;     // positions in the list of unknowns
    double cosine;        // between the rays
    double squaredSide;   // Dᵢⱼ²
};

// Must use the same f as the normal equations in refineDistances, because it decides whether their
// step is kept.
double costOf(const std::vector<Pair>& pairs, const std::vector<double>& d)
{
    double cost = 0.0;
    for (const Pair& p : pairs) {
        const double f = d[p.i] * d[p.i] + d[p.j] * d[p.j] - 2.0 * d[p.i] * d[p.j] * p.cosine - p.squaredSide;
        cost += f * f;
    }
    return cost;
}

// Taken by value because nth_element reorders. An even count gives the upper middle, so {1, 2, 3,
// 4} yields 3. The list must not be empty.
double median(std::vector<double> values)
{
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

// A pass that chose the wrong root gives one distance far off, and then every pair with that
// point is violated while each other point has only that one pair violated. So each point's
// median relative residual |fᵢⱼ| / Dᵢⱼ² over its pairs singles it out; a point above 10 × the
// median of those (and above a floor of rounding) is left out, at most enough to keep five.
std::vector<std::size_t> consistentPoints(const Vector3* objectPoints, const Vector3* rays,
                                          const std::vector<std::size_t>& subset,
                                          const std::vector<double>& distances,
                                          const std::vector<std::size_t>& known)
{
    const std::size_t m = known.size();
    // At least five points are kept, and with fewer the unsigned m - 5 below would wrap.
    if (m <= 5)
        return known;
    std::vector<double> pointMedians(m), own;
    for (std::size_t a = 0; a < m; ++a) {
        own.clear();
        for (std::size_t b = 0; b < m; ++b) {
            if (b == a)
                continue;
            const std::size_t i = subset[known[a]], j = subset[known[b]];
            const Vector3 side = objectPoints[i] - objectPoints[j];
            const double squaredSide = dot(side, side);
            const double c = dot(rays[i], rays[j]) / (norm(rays[i]) * norm(rays[j]));
            // Distances are indexed by position in the subset, object points and rays by the point
            // index stored there.
            const double di = distances[known[a]], dj = distances[known[b]];
            own.push_back(std::fabs(di * di + dj * dj - 2.0 * di * dj * c - squaredSide) / squaredSide);
        }
        // With six points this is the third of five sorted residuals, so a good point tolerates
        // two bad partners.
        pointMedians[a] = median(own);
    }
    // On nearly exact data the medians are rounding noise, and ten times that would reject good
    // points; the floor prevents it.
    const double limit = std::fmax(10.0 * median(pointMedians), 1e-12);
    std::vector<std::size_t> order(m);
    for (std::size_t a = 0; a < m; ++a)
        order[a] = a;
    // Worst first, so that the limited number of removals goes to the worst points.
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return pointMedians[x] > pointMedians[y]; });
    std::vector<bool> drop(m, false);
    // Seven points allow two removals. The descending order lets the loop stop at the first point
    // within the limit.
    for (std::size_t r = 0; r < m - 5 && pointMedians[order[r]] > limit; ++r)
        drop[order[r]] = true;
    std::vector<std::size_t> kept;
    for (std::size_t a = 0; a < m; ++a)
        if (!drop[a])
            kept.push_back(known[a]);
    return kept;
}

// The Gauss–Newton normal equations JᵀJ and −Jᵀf of the law-of-cosines residuals
// fᵢⱼ = dᵢ² + dⱼ² − 2dᵢdⱼ·cos − ‖Xᵢ − Xⱼ‖² of the pairs at the distances d.
void pairNormalEquations(const std::vector<Pair>& pairs, const std::vector<double>& d, std::vector<double>& normal,
                         std::vector<double>& gradient)
{
    const std::size_t m = d.size();
    std::fill(normal.begin(), normal.end(), 0.0);
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (const Pair& p : pairs) {
        const double di = d[p.i], dj = d[p.j];
        const double f = di * di + dj * dj - 2.0 * di * dj * p.cosine - p.squaredSide;
        const double gi = 2.0 * (di - dj * p.cosine);
        const double gj = 2.0 * (dj - di * p.cosine);
        normal[p.i * m + p.i] += gi * gi;
        normal[p.j * m + p.j] += gj * gj;
        normal[p.i * m + p.j] += gi * gj;
        normal[p.j * m + p.i] += gi * gj;
        gradient[p.i] -= gi * f;
        gradient[p.j] -= gj * f;
    }
}

}  // namespace

std::vector<double> refineDistances(const Vector3* objectPoints, const Vector3* rays,
                                    const std::vector<std::size_t>& subset,
                                    const std::vector<double>& distances, unsigned iterations)
{
    // The unknowns are the points of the subset that have a start and agree with the others.
    std::vector<std::size_t> known;
    for (std::size_t k = 0; k < subset.size(); ++k)
        if (std::isfinite(distances[k]))
            known.push_back(k);
    known = consistentPoints(objectPoints, rays, subset, distances, known);
    const std::size_t m = known.size();
    if (m < 3)
        return distances;

    std::vector<Pair> pairs;
    pairs.reserve(m * (m - 1) / 2);
    for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = a + 1; b < m; ++b) {
            const std::size_t i = subset[known[a]], j = subset[known[b]];
            const Vector3 side = objectPoints[i] - objectPoints[j];
            pairs.push_back({a, b, dot(rays[i], rays[j]) / (norm(rays[i]) * norm(rays[j])), dot(side, side)});
        }

    std::vector<double> d(m);
    for (std::size_t a = 0; a < m; ++a)
        d[a] = distances[known[a]];
    double cost = costOf(pairs, d);

    std::vector<double> normal(m * m), gradient(m), step(m), trial(m);
    for (unsigned iteration = 0; iteration < iterations; ++iteration) {
        pairNormalEquations(pairs, d, normal, gradient);
        if (!choleskySolve(normal.data(), step.data(), gradient.data(), m))
            break;
        for (std::size_t a = 0; a < m; ++a)
            trial[a] = d[a] + step[a];
        const double trialCost = costOf(pairs, trial);
        if (!(trialCost < cost))
            break;
        const bool settled = cost - trialCost <= 1e-15 * cost;
        d.swap(trial);
        cost = trialCost;
        if (settled)
            break;
    }

    // Points left out keep no distance: a wrong one would tilt the alignment.
    std::vector<double> refined(distances.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t a = 0; a < m; ++a)
        refined[known[a]] = d[a] > 0.0 ? d[a] : distances[known[a]];
    return refined;
}

// Dividing by the squared side makes the result independent of the unit of length. If every
// distance of an exact fit grows by 1%, each f is 1.01² − 1 = 0.0201 of its squared side, and the
// result is 0.0201.
double lawOfCosinesResidual(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                            const double* distances)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const Vector3 side = objectPoints[i] - objectPoints[j];
            const double squaredSide = dot(side, side);
            // Coincident points would divide by zero; the negated test also skips a NaN side.
            if (!(squaredSide > 0.0))
                continue;
            const double c = dot(rays[i], rays[j]) / (norm(rays[i]) * norm(rays[j]));
            const double f = distances[i] * distances[i] + distances[j] * distances[j] -
                             2.0 * distances[i] * distances[j] * c - squaredSide;
            sum += (f / squaredSide) * (f / squaredSide);
            ++count;
        }
    // NaN means that no pair had a usable side, which zero would misreport as a perfect fit.
    return count == 0 ? std::nan("") : std::sqrt(sum / double(count));
}

}  // namespace pose_detail
}  // namespace veltrane
