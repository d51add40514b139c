/*
 * Turns point correspondences into starting poses and judges the candidates that come of them.
 * Indices of well-spread points are grouped into triples, and each triple goes through the P3P
 * solver, whose solutions are gathered in one list. The forms ending in Into write to fixed arrays
 * of the caller and return how many entries they filled; the others copy those entries into
 * vectors. The remaining functions work on candidates with a cost: they find the cheapest, drop
 * repeats and decide whether the best can be relied on.
 */
#include "pose/starting_poses.h"

namespace veltrane {
namespace pose_detail {

// Returns 0 when fewer than three spread points are found, and a single triple when there are
// exactly three.
std::size_t spreadTriplesInto(std::size_t n, const Vector3* X, std::size_t most, std::array<std::size_t, 3> chosen[4])
{
    std::size_t spread[5];
    const std::size_t spreadCount = spreadSubsetInto(n, X, std::min<std::size_t>(n, 5), spread);
    // For five spread points: the first two triples together already use all five, so even most =
    // 2 draws on each of them.
    static const int triples[4][3] = {{0, 1, 2}, {1, 3, 4}, {0, 1, 3}, {0, 2, 4}};
    static const int ofFour[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    const std::size_t count = spreadCount < 4 ? 1 : std::min<std::size_t>(most, 4);
    std::size_t made = 0;
    for (std::size_t t = 0; t < count && spreadCount >= 3; ++t) {
        const int* triple = spreadCount == 4 ? ofFour[t] : triples[t];
        chosen[made++] = {spread[triple[0]], spread[triple[1]], spread[triple[2]]};
    }
    return made;
}

std::vector<std::array<std::size_t, 3>> spreadTriples(std::size_t n, const Vector3* X, std::size_t most)
{
    std::array<std::size_t, 3> chosen[4];
    const std::size_t count = spreadTriplesInto(n, X, most, chosen);
    return std::vector<std::array<std::size_t, 3>>(chosen, chosen + count);
}

std::size_t threePointStartsInto(std::size_t n, const Vector3* X, const Vector3* rays, std::size_t most,
                                 Pose starts[4 * maximumP3PSolutions])
{
    std::array<std::size_t, 3> triples[4];
    const std::size_t tripleCount = spreadTriplesInto(n, X, most, triples);
    std::size_t count = 0;
    for (std::size_t t = 0; t < tripleCount; ++t) {
        const std::array<std::size_t, 3>& triple = triples[t];
        const Vector3 tripleRays[3] = {rays[triple[0]], rays[triple[1]], rays[triple[2]]};
        const Vector3 points[3] = {X[triple[0]], X[triple[1]], X[triple[2]]};
        // Each triple's solutions go straight after those before, so the array needs room for four
        // triples at the solver's maximum.
        count += std::size_t(solveP3P(tripleRays, points, starts + count));
    }
    return count;
}

std::vector<Pose> threePointStarts(std::size_t n, const Vector3* X, const Vector3* rays, std::size_t most)
{
    Pose starts[4 * maximumP3PSolutions];
    const std::size_t count = threePointStartsInto(n, X, rays, most, starts);
    return std::vector<Pose>(starts, starts + count);
}

bool samePose(const Pose& a, const Pose& b, double size)
{
    // The translation tolerance grows with the scene and its distance: size 1 and |t| = 9 allow
    // 1e-5. A NaN in either pose makes them differ.
    return rotationAngle(a.rotation, b.rotation) < 1e-6 &&
           norm(a.translation - b.translation) < 1e-6 * (size + norm(a.translation));
}

// Later candidates are compared only with the first `known` ones, so two equal newcomers both
// stay. Needs known <= candidates.size().
void dropRediscovered(std::vector<Candidate>& candidates, std::size_t known, double size)
{
    std::vector<Candidate> kept(candidates.begin(), candidates.begin() + std::ptrdiff_t(known));
    for (std::size_t c = known; c < candidates.size(); ++c) {
        bool found = false;
        for (std::size_t k = 0; k < known && !found; ++k)
            found = samePose(candidates[c].pose, candidates[k].pose, size);
        if (!found)
            kept.push_back(candidates[c]);
    }
    candidates = std::move(kept);
}

double bestCostOf(const std::vector<Candidate>& candidates)
{
    // Stays HUGE_VAL for an empty list; fmin passes over NaN costs.
    double best = HUGE_VAL;
    for (const Candidate& candidate : candidates)
        best = std::fmin(best, candidate.cost);
    return best;
}

void cameraPointsAt(const Vector3* X, const Vector3* rays, const std::vector<std::size_t>& subset,
                    const std::vector<double>& distances, std::vector<Vector3>& object, std::vector<Vector3>& camera)
{
    for (std::size_t k = 0; k < subset.size(); ++k)
        if (std::isfinite(distances[k])) {
            // distances runs parallel to subset, while X and rays are indexed by the point itself.
            const std::size_t i = subset[k];
            object.push_back(X[i]);
            // Dividing by the norm lets rays have any length. Both outputs are appended to, never
            // cleared, and stay paired.
            camera.push_back((distances[k] / norm(rays[i])) * rays[i]);
        }
}

// The first of equal costs wins. An empty list also gives 0, so callers must rule that out before
// indexing.
std::size_t bestCandidate(const std::vector<Candidate>& candidates)
{
    std::size_t best = 0;
    for (std::size_t c = 1; c < candidates.size(); ++c)
        if (candidates[c].cost < candidates[best].cost)
            best = c;
    return best;
}

bool startsInDoubt(const std::vector<Candidate>& candidates, std::size_t count, double limit, double size,
                   double largestSquaredResidual)
{
    if (candidates.empty())
        return true;
    const std::size_t best = bestCandidate(candidates);
    const double n = double(count);
    // Negated so that a NaN cost counts as doubt.
    if (!(std::sqrt(candidates[best].cost / n) <= limit))
        return true;
    // Residuals that noise explains, whatever its level: the squared residual of a point
    // under Gaussian noise is exponential with mean 2σ², about cost / (n − 3), so the
    // largest of n exceeds ln(n / α) times that mean with probability about α. A point far
    // beyond the others is a local optimum's pattern (or an outlier's), not noise's.
    const double falseDoubt = 1e-3;
    // With n = 10 and cost 7 the mean is 1 and the bound ln(10000), about 9.2.
    if (n > 3.0 && !(largestSquaredResidual <= candidates[best].cost / (n - 3.0) * std::log(n / falseDoubt)))
        return true;
    // A different pose within four times the cost, twice the RMS, is a rival that leaves the
    // choice ambiguous.
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (c != best && candidates[c].cost <= 4.0 * candidates[best].cost &&
            !samePose(candidates[c].pose, candidates[best].pose, size))
            return true;
    // The trace of the rotation block of σ̂²·(JᵀJ)⁻¹, as describe() has it.
    if (!(n > 3.0))
        return true;
    double rotationVariance = rotationVarianceFactor(candidates[best].JtJ.data());
    if (!std::isfinite(rotationVariance))
        return true;
    // Two residuals per point less six pose parameters: 14 for n = 10, and zero at n = 3, hence
    // the return above.
    rotationVariance *= candidates[best].cost / (2.0 * n - 6.0);
    const double poorlyDetermined = 0.05;  // rad: 3°, far beyond ordinary scenes' 0.1°
    return !(rotationVariance <= poorlyDetermined * poorlyDetermined);
}

}  // namespace pose_detail
}  // namespace veltrane
