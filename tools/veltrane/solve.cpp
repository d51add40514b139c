/*
 * Runs the library's distance solver on a set of correspondences and turns each way it can fail
 * into a NoSolution with a readable message. solveDistances passes the points and rays as flat
 * arrays, shows progress on standard error while the solver works, and returns one distance per
 * object point. When the solver reports anything but success, reasonFor words the outcome, with
 * the input line of the point at fault where the outcome belongs to a single point.
 */
#include "solve.h"

#include <veltrane/distances.h>

#include <cstdio>
#include <limits>
#include <new>

#include "progress.h"

namespace veltrane_cli {

namespace {

using veltrane::DistanceOutcome;

const char* const degenerate =
    "degenerate geometry such as collinear points, a repeated point or the camera centre in "
    "the plane of the points";

std::string reasonFor(const veltrane::DistanceReport& report, const Correspondences& input,
                      const std::string& name)
{
    const unsigned n = unsigned(input.objectPoints.size());
    const std::string whole = name + ": no solution: ";
    // Falls back to the general prefix when the reported index has no line, which also keeps the
    // lookup within lineNumbers.
    const std::string atPoint =
        report.referencePoint < input.lineNumbers.size()
            ? name + ":" + std::to_string(input.lineNumbers[report.referencePoint]) + ": no solution: "
            : whole;
    switch (report.outcome) {
    case DistanceOutcome::tooManyPoints:
        return whole + std::to_string(n) + " points are too many for the solver, which takes at most " +
               std::to_string(veltrane::maximumDistancePointCount()) +
               " (the coefficient matrix of a point must fit 32-bit counts)";
    case DistanceOutcome::unusableRay:
        return whole + "an image ray is too short or too long for the solver (its length "
                       "underflows to zero or overflows)";
    case DistanceOutcome::unusableObject:
        return whole + "the object points all coincide, or their spread is too small or too "
                       "large for double precision (its square underflows or overflows)";
    case DistanceOutcome::noUniqueSolution:
        return atPoint + "the distance to this point is not determined (" + degenerate + ")";
    case DistanceOutcome::noAdmissibleRatio:
        return atPoint + "the candidates for the distance to this point are all negative or infinite "
                         "(rays that do not fit the points, or " + degenerate + ")";
    case DistanceOutcome::noConvergence:
        return atPoint + "the decomposition for this point did not converge";
    case DistanceOutcome::distanceOutOfRange:
        return atPoint + "the distance to this point is not finite in the units of the object points";
    // Listed by name instead of under a default, so that a compiler can warn when a new outcome is
    // not handled here.
    case DistanceOutcome::tooFewPoints:
    case DistanceOutcome::nullArray:
    case DistanceOutcome::solved:
        break;
    }
    return whole + "the solver refused the problem as malformed (an internal error of the tool)";
}

std::string sizeText(double bytes)
{
    // Decimal units: 2.4e9 bytes print as "2 GB" and 3.5e8 as "350 MB".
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
    // Checked before the cast below, which would otherwise wrap a larger count to a small one.
    if (count > std::numeric_limits<unsigned>::max())
        throw NoSolution(name + ": no solution: more points than the solver can count");
    const unsigned n = unsigned(count);
    std::vector<double> distances(count);

    veltrane::DistanceReport report;
    try {
        // Views the points as x0, y0, z0, x1 and so on without copying, which relies on a point
        // being three adjacent doubles.
        const double* objects = &input.objectPoints.data()->x;
        const double* rays = &input.imageRays.data()->x;
        if (n <= veltrane::maximumDistancePointCount()) {
            // The estimate needs the number of threads that will really run, while the solver is
            // given the caller's request.
            const unsigned passThreads = veltrane::distanceThreadCount(n, threads);
            // Lives only in this block, so its destructor clears the bar before a message is
            // thrown below; when memory runs out, unwinding does the same before the handler runs.
            SolveProgress progress(stderr, isTerminal(stderr), n, passThreads);
            report = veltrane::solveDistances(n, objects, rays, distances.data(), threads, &progress);
        } else {
            // With too many points nothing is going to be solved, so no estimate is shown; the
            // call is still made to obtain the outcome that reasonFor explains.
            report = veltrane::solveDistances(n, objects, rays, distances.data(), threads);
        }
    } catch (const std::bad_alloc&) {
        // Told for one pass: the passes that found no storage were tried again alone.
        throw NoSolution(name + ": out of memory: solving " + std::to_string(n) +
                         " points needs about " + sizeText(veltrane::distanceSolveBytes(n)) + " at a time");
    }
    if (report.outcome != DistanceOutcome::solved)
        throw NoSolution(reasonFor(report, input, name));
    return distances;
}

}  // namespace veltrane_cli
