// The passes of one solve on the shared pool. Distances are written in pass order, each
// once every pass before it has finished, so what is written never depends on which
// thread finishes first.
#include "solver/threaded_passes.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "parallel/parallel_for.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veltrane {

namespace {

// What the passes have found so far; every member is guarded by `lock`.
struct PassLedger {
    std::mutex lock;
    std::vector<SolveOutcome> outcomes;
    std::vector<double> found;
    std::vector<char> finished;
    unsigned written = 0;  // distances[0 .. written-1] are in place
    // The lowest pass that failed or threw, or the one after a pass whose observer threw;
    // n while none has. Written under the lock, read without it.
    std::atomic<unsigned> stop;
    std::exception_ptr thrown;  // the observer's, or a pass's other than bad_alloc
    bool outOfMemory = false;   // pass `stop` could not have its storage
};

// Half the physical memory, where the system tells it.
double passMemoryBudget()
{
    double physical = 0.0;
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        physical = double(status.ullTotalPhys);
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        physical = double(pages) * double(pageSize);
#endif
    return physical > 0.0 ? physical / 2 : double(1u << 31);
}

}  // namespace

unsigned passThreadCount(unsigned n, unsigned threads, unsigned smallestThreadedCount)
{
    if (n < smallestThreadedCount)
        return 1;
    unsigned count = threadCountFor(n, threads);
    const double passBytes = solveBytes(n, 1) - solveBytes(n, 0);
    const double fitting = passMemoryBudget() / passBytes;
    if (fitting < double(count))
        count = fitting < 1.0 ? 1 : unsigned(fitting);
    return count;
}

SolveReport solveDistancesOnThreads(const cluster<CVeltrane::point3d>& objectPoints,
                                    const cluster<CVeltrane::point3d>& imageRays,
                                    cluster<double>& distances, unsigned threads,
                                    PassObserver* observer, unsigned smallestThreadedCount)
{
    const unsigned n = objectPoints.count();
    threads = passThreadCount(n, threads, smallestThreadedCount);
    if (threads == 1)
        return solveDistancesReporting(objectPoints, imageRays, distances, observer);

    const DistancePasses passes(objectPoints, imageRays, distances);
    if (passes.admission() != SolveOutcome::solved)
        return {passes.admission(), 0};

    PassLedger ledger;
    ledger.outcomes.assign(n, SolveOutcome::solved);
    ledger.found.assign(n, 0.0);
    ledger.finished.assign(n, 0);
    ledger.stop = n;

    parallelFor(n, threads, 1, [&](std::size_t item, unsigned) {
        const unsigned i = unsigned(item);
        // Passes before the stop always run; none after it is needed.
        if (i >= ledger.stop.load())
            return;
        double distance = 0.0;
        SolveOutcome outcome = SolveOutcome::solved;
        std::exception_ptr thrown;
        bool outOfMemory = false;
        try {
            outcome = passes.run(i, distance);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
            thrown = std::current_exception();
        }

        const std::lock_guard<std::mutex> guard(ledger.lock);
        if (outOfMemory || thrown || outcome != SolveOutcome::solved) {
            if (i < ledger.stop.load()) {
                ledger.stop = i;
                ledger.outcomes[i] = outcome;
                ledger.thrown = thrown;
                ledger.outOfMemory = outOfMemory;
            }
            return;
        }
        ledger.found[i] = distance;
        ledger.finished[i] = 1;
        // The prefix of finished passes is written and told in order.
        while (ledger.written < ledger.stop.load() && ledger.finished[ledger.written]) {
            const unsigned k = ledger.written++;
            distances[k] = ledger.found[k];
            if (!observer)
                continue;
            try {
                observer->passFinished(k, n);
            } catch (...) {
                // As on one thread: the distances up to k stay, and no later pass decides.
                ledger.stop = k + 1;
                ledger.thrown = std::current_exception();
                ledger.outOfMemory = false;
                return;
            }
        }
    });

    const unsigned stop = ledger.stop.load();
    if (ledger.thrown)
        std::rethrow_exception(ledger.thrown);
    if (ledger.outOfMemory)  // one pass at a time from the pass that found no storage
        return passes.runInOrder(stop, distances, observer);
    if (stop < n)
        return {ledger.outcomes[stop], stop};
    return {SolveOutcome::solved, n};
}

}  // namespace veltrane
