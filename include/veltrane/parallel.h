// The pool of threads the batches run on, for hosts with per-frame work of their own:
// threads take blocks of items from one shared counter, so a thread slowed by other work
// on its core takes fewer. What an item computes must not depend on the thread that runs
// it; the results are then those of one thread bit for bit. Part of the pose library only:
// libVeltrane starts no thread.
#pragma once

#include <veltrane/export.h>

#include <cstddef>
#include <functional>

namespace veltrane {

// The cores this process may run on: its affinity mask where the system has one,
// otherwise the hardware's count; at least 1.
VELTRANE_POSE_API unsigned availableCores();

// The threads for `count` items: `requested` (0 for every available core), never more
// than the available cores or than the items, at least 1.
VELTRANE_POSE_API unsigned threadCountFor(std::size_t count, unsigned requested);

// Calls work(item, worker) once for every item < count, on `threads` threads (capped by
// threadCountFor) of which the caller is worker 0 and the others 1 .. threads - 1; a
// worker index is held by one thread at a time, so per-worker storage needs no lock.
// Items are taken in increasing order in blocks of `block` (0: chosen from the count and
// the threads). A thread that cannot be started leaves its share to the others. What an
// item throws is kept, the other items still run, and the exception of the lowest item
// is rethrown once every thread has finished.
VELTRANE_POSE_API void parallelFor(std::size_t count, unsigned threads, std::size_t block,
                                   const std::function<void(std::size_t item, unsigned worker)>& work);

}  // namespace veltrane
