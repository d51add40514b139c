// The distance solver's passes spread over threads: the same distances, refusals and
// written prefix as solveDistancesReporting on one thread, bit for bit. Compiled into the
// pose library's objects, never into libVeltrane, which starts no thread.
#pragma once

#include "solver/distance_solver.h"

namespace veltrane {

// Below this many points a solve runs on the caller's thread: a pass of 50 points takes
// about 70 us, no more than starting a thread.
constexpr unsigned threadedPointCount = 50;

// The threads a solve of n points runs on when `threads` are asked for (0: every
// available core): one below threadedPointCount, never more than the cores or n, and no
// more than let their passes' storage together stay within half the machine's memory
// (where the system tells it, otherwise 2 GiB), so that a problem one thread can hold
// is not lost to the threads.
unsigned passThreadCount(unsigned n, unsigned threads,
                         unsigned smallestThreadedCount = threadedPointCount);

// solveDistancesReporting with the passes on `threads` threads (as passThreadCount
// caps them). The report, the distances written (those before the
// first failing reference point) and what is thrown are those of one thread: the
// passes are taken in increasing order, distances[i] is written once every pass before
// it has finished, and no pass after a failed one is started. The observer is told of
// the passes in order, from whichever thread finished the last one before it, one
// call at a time. Storage that cannot be had for a pass is tried again on the caller's
// thread alone, from that pass on, so that memory for one pass is enough. Fewer points
// than smallestThreadedCount are solved on the caller's thread (the tests thread smaller
// problems, whose failures are easier to make).
SolveReport solveDistancesOnThreads(const cluster<CVeltrane::point3d>& objectPoints,
                                    const cluster<CVeltrane::point3d>& imageRays,
                                    cluster<double>& distances, unsigned threads,
                                    PassObserver* observer = nullptr,
                                    unsigned smallestThreadedCount = threadedPointCount);

}  // namespace veltrane
