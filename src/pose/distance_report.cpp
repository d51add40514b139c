// solveDistances and what a host needs to plan one: the solver's outcome in the public
// terms, its progress told through the host's observer.
#include <veltrane/distances.h>

#include <Veltrane.h>

#include "containers/cluster.h"
#include "solver/threaded_passes.h"

namespace veltrane {

// Runs the solver on the host's own arrays and translates what it reports into the public outcome,
// and answers beforehand how many points, threads and bytes a problem takes. solveDistances turns
// away too small an n itself, then lets coefficientMatrixFits choose between the threaded solver
// and the plain reporting one. maximumDistancePointCount bisects on that same predicate, so the
// limit a host is told agrees with the path a solve takes. The functions keep no state between
// calls.
static_assert(minimumDistancePointCount == minimumPointCount, "the public count is the solver's");

namespace {

// Translated name by name, so the two enumerations need not share values or order. The switch has
// no default: the return after it serves only a value that matches no case.
DistanceOutcome publicOutcome(SolveOutcome outcome)
{
    switch (outcome) {
    case SolveOutcome::solved: return DistanceOutcome::solved;
    case SolveOutcome::inadmissible: return DistanceOutcome::tooFewPoints;
    case SolveOutcome::tooManyPoints: return DistanceOutcome::tooManyPoints;
    case SolveOutcome::nullArray: return DistanceOutcome::nullArray;
    case SolveOutcome::unusableRay: return DistanceOutcome::unusableRay;
    case SolveOutcome::unusableObject: return DistanceOutcome::unusableObject;
    case SolveOutcome::noUniqueSolution: return DistanceOutcome::noUniqueSolution;
    case SolveOutcome::noAdmissibleRatio: return DistanceOutcome::noAdmissibleRatio;
    case SolveOutcome::noConvergence: return DistanceOutcome::noConvergence;
    case SolveOutcome::distanceOutOfRange: return DistanceOutcome::distanceOutOfRange;
    }
    return DistanceOutcome::nullArray;
}

// The solver's observer, telling the host's.
class ProgressRelay : public PassObserver {
public:
    explicit ProgressRelay(DistanceProgress* progress) : progress_(progress) {}
    void passFinished(unsigned referencePoint, unsigned n) override { progress_->passFinished(referencePoint, n); }

private:
    DistanceProgress* progress_;
};

}  // namespace

DistanceReport solveDistances(unsigned n, const double* objectPoints, const double* imageRays, double* distances,
                              unsigned threads, DistanceProgress* progress)
{
    if (n < minimumPointCount)
        return {DistanceOutcome::tooFewPoints, 0};
    using point3d = CVeltrane::point3d;
    // Borrowed as CVeltrane::findDistances borrows them: nothing copied.
    const cluster<point3d> objects(n, reinterpret_cast<point3d*>(const_cast<double*>(objectPoints)), 0);
    const cluster<point3d> rays(n, reinterpret_cast<point3d*>(const_cast<double*>(imageRays)), 0);
    cluster<double> output(n, distances, 0);
    ProgressRelay relay(progress);
    // Without a host observer the solver gets null rather than the relay, whose passFinished would
    // dereference the null progress_. The relay lives on this stack frame, so the pointer holds
    // only until the return.
    PassObserver* observer = progress ? &relay : nullptr;
    // A problem too large for the counts is refused before anything is read.
    const SolveReport report = coefficientMatrixFits(n)
                                   ? solveDistancesOnThreads(objects, rays, output, threads, observer)
                                   : solveDistancesReporting(objects, rays, output, observer);
    return {publicOutcome(report.outcome), report.referencePoint};
}

// Bisection that takes low as fitting and high as not fitting; neither starting bound is tested,
// and the answer relies on every count below a fitting one fitting too.
unsigned maximumDistancePointCount()
{
    unsigned low = minimumPointCount;
    unsigned high = 1u << 20;  // far beyond: 2^39 rows
    while (low + 1 < high) {
        // With high at least low + 2, middle lies strictly between them, so every round narrows
        // the range. If 11 is the largest that fits, 10 and 13 give 11, which becomes low; then 12
        // becomes high, and the loop ends with 11.
        const unsigned middle = low + (high - low) / 2;
        (coefficientMatrixFits(middle) ? low : high) = middle;
    }
    return low;
}

unsigned distanceThreadCount(unsigned n, unsigned threads) { return passThreadCount(n, threads); }

double distanceSolveBytes(unsigned n, unsigned concurrentPasses) { return solveBytes(n, concurrentPasses); }

}  // namespace veltrane
