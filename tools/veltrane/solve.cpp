#include "solve.h"

#include <cstdio>
#include <limits>
#include <new>

#include "containers/cluster.h"
#include "progress.h"
#include "solver/distance_solver.h"
#include "solver/threaded_passes.h"

namespace veltrane_cli {

namespace {

using veltrane::SolveOutcome;

const char* const degenerate =
    "degenerate geometry such as collinear points, a repeated point or the camera centre in "
    "the plane of the points";

// The most points whose coefficient matrix fits the solver's counts.
unsigned largestPointCount()
{
    unsigned low = veltrane::minimumPointCount;
    unsigned high = 1u << 20;  // far beyond: 2^39 rows
    while (low + 1 < high) {
        const unsigned middle = low + (high - low) / 2;
        (veltrane::coefficientMatrixFits(middle) ? low : high) = middle;
    }
    return low;
}

std::string reasonFor(const veltrane::SolveReport& report, const Correspondences& input,
                      const std::string& name)
{
    const unsigned n = unsigned(input.objectPoints.size());
    const std::string whole = name + ": no solution: ";
    const std::string atPoint =
        report.referencePoint < input.lineNumbers.size()
            ? name + ":" + std::to_string(input.lineNumbers[report.referencePoint]) + ": no solution: "
            : whole;
    switch (report.outcome) {
    case SolveOutcome::tooManyPoints:
        return whole + std::to_string(n) + " points are too many for the solver, which takes at most " +
               std::to_string(largestPointCount()) +
               " (the coefficient matrix of a point must fit 32-bit counts)";
    case SolveOutcome::unusableRay:
        return whole + "an image ray is too short or too long for the solver (its length "
                       "underflows to zero or overflows)";
    case SolveOutcome::unusableObject:
        return whole + "the object points all coincide, or their spread is too small or too "
                       "large for double precision (its square underflows or overflows)";
    case SolveOutcome::noUniqueSolution:
        return atPoint + "the distance to this point is not determined (" + degenerate + ")";
    case SolveOutcome::noAdmissibleRatio:
        return atPoint + "the candidates for the distance to this point are all negative or infinite "
                         "(rays that do not fit the points, or " + degenerate + ")";
    case SolveOutcome::noConvergence:
        return atPoint + "the decomposition for this point did not converge";
    case SolveOutcome::distanceOutOfRange:
        return atPoint + "the distance to this point is not finite in the units of the object points";
    case SolveOutcome::inadmissible:
    case SolveOutcome::nullArray:
    case SolveOutcome::solved:
        break;
    }
    return whole + "the solver refused the problem as malformed (an internal error of the tool)";
}

std::string sizeText(double bytes)
{
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.0f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

}  // namespace

std::vector<double> solveDistances(const Correspondences& input, const std::string& name, unsigned threads)
{
    const std::size_t count = input.objectPoints.size();
    if (count > std::numeric_limits<unsigned>::max())
        throw NoSolution(name + ": no solution: more points than the solver can count");
    const unsigned n = unsigned(count);
    std::vector<double> distances(count);

    // Wrapped as findDistances wraps a host's arrays: borrowed, nothing copied.
    using point3d = CVeltrane::point3d;
    const veltrane::cluster<point3d> objects(n, const_cast<point3d*>(input.objectPoints.data()), 0);
    const veltrane::cluster<point3d> rays(n, const_cast<point3d*>(input.imageRays.data()), 0);
    veltrane::cluster<double> output(n, distances.data(), 0);

    veltrane::SolveReport report{SolveOutcome::inadmissible, 0};
    try {
        if (veltrane::coefficientMatrixFits(n)) {
            const unsigned passThreads = veltrane::passThreadCount(n, threads);
            SolveProgress progress(stderr, isTerminal(stderr), n, passThreads);
            report = veltrane::solveDistancesOnThreads(objects, rays, output, passThreads, &progress);
        } else {
            report = veltrane::solveDistancesReporting(objects, rays, output);
        }
    } catch (const std::bad_alloc&) {
        // Told for one pass: the passes that found no storage were tried again alone.
        throw NoSolution(name + ": out of memory: solving " + std::to_string(n) +
                         " points needs about " + sizeText(veltrane::solveBytes(n)) + " at a time");
    }
    if (report.outcome != SolveOutcome::solved)
        throw NoSolution(reasonFor(report, input, name));
    return distances;
}

}  // namespace veltrane_cli
