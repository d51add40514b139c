// The distance solver of CVeltrane::findDistances with its passes (one per reference
// point) spread over threads: the same distances and refusals bit for bit, and the same
// distances written when a reference point fails. Arrays are n × 3 row-major doubles,
// as in pose.h. Part of the pose library: libVeltrane itself keeps to the caller's thread.
#pragma once

#include <veltrane/pose.h>

namespace veltrane {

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
