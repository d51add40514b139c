// The distance solver of CVeltrane::findDistances with its passes (one per reference
// point) spread over threads: the same distances and refusals bit for bit, and the same
// distances written when a reference point fails. Arrays are n × 3 row-major doubles,
// as in pose.h. Part of the pose library: libVeltrane itself keeps to the caller's thread.
#pragma once

#include <veltrane/export.h>
#include <veltrane/pose.h>

namespace veltrane {

// The fewest points the solver takes: a reference point's pairs of the others must give
// the four independent rows that fix its five-column null vector.
constexpr unsigned minimumDistancePointCount = 5;

// Why a solve of solveDistances ended.
enum class DistanceOutcome {
    solved,
    tooFewPoints,       // n < minimumDistancePointCount
    tooManyPoints,      // n > maximumDistancePointCount()
    nullArray,
    unusableRay,        // a ray with a component that is not finite, or all three zero
    unusableObject,     // object points all equal, or a coordinate not finite
    noUniqueSolution,   // a reference point whose null space has more than one dimension
    noAdmissibleRatio,  // a reference point whose four candidate ratios are all negative or infinite
    noConvergence,      // the decomposition of a reference point did not converge
    distanceOutOfRange  // a distance that is not finite in the units of the object points
};

struct DistanceReport {
    DistanceOutcome outcome = DistanceOutcome::nullArray;
    // The reference point that failed, for the last four outcomes; n when solved, 0 when
    // refused before the passes.
    unsigned referencePoint = 0;
};

// Told after each finished pass (one per reference point, in increasing order, one call
// at a time, from whichever thread finished it), so that a host can show progress of a
// long solve; never told of a pass that fails. What it does has no part in the results;
// what it throws passes through.
class DistanceProgress {
public:
    virtual ~DistanceProgress() = default;
    virtual void passFinished(unsigned referencePoint, unsigned n) = 0;
};

// findDistances with the reason of a refusal and progress. Before the passes nothing is
// written; when a pass fails, the distances of the earlier reference points are in place
// and the later ones untouched. The distances are findDistances' bit for bit.
VELTRANE_POSE_API DistanceReport solveDistances(unsigned n, const double* objectPoints, const double* imageRays,
                                                double* distances, unsigned threads = 0,
                                                DistanceProgress* progress = nullptr);

// The most points whose coefficient matrix the solver can hold (its counts are 32-bit).
VELTRANE_POSE_API unsigned maximumDistancePointCount();

// The threads a solve of n points runs on when `threads` are asked for (0: every core):
// one below 50 points, never more than the cores or n, nor more than let the passes'
// storage together stay within half the machine's memory.
VELTRANE_POSE_API unsigned distanceThreadCount(unsigned n, unsigned threads);

// The storage, in bytes, that a solve of n points holds at its peak with
// `concurrentPasses` passes at a time.
VELTRANE_POSE_API double distanceSolveBytes(unsigned n, unsigned concurrentPasses = 1);

// CVeltrane::findDistances on `threads` threads: 0 for every core this process may use;
// never more than the cores or n. Below 50 points, where a thread costs as much as it
// saves, the caller's thread alone solves. Memory grows with the threads (a pass of n
// points holds about 32·n² bytes); a pass that cannot have its storage is tried again
// alone. Thrown message texts and std::bad_alloc pass through as from findDistances.
// Each call starts its own threads: a host that already calls from a pool of its own
// passes 1.
VELTRANE_POSE_API bool findDistances(unsigned n, const double* objectPoints, const double* imageRays,
                                     double* distances, unsigned threads = 0);

}  // namespace veltrane
