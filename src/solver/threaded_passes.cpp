#include "solver/threaded_passes.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "parallel/parallel_for.h"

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

}  // namespace

SolveReport solveDistancesOnThreads(const cluster<CVeltrane::point3d>& objectPoints,
                                    const cluster<CVeltrane::point3d>& imageRays,
                                    cluster<double>& distances, unsigned threads,
                                    PassObserver* observer, unsigned smallestThreadedCount)
{
    const unsigned n = objectPoints.count();
    threads = threadCountFor(n, threads);
    if (threads == 1 || n < smallestThreadedCount)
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
    if (ledger.outOfMemory) {
        // One pass at a time from the pass that found no storage, as one thread runs them.
        for (unsigned i = stop; i < n; ++i) {
            double distance = 0.0;
            const SolveOutcome pass = passes.run(i, distance);
            if (pass != SolveOutcome::solved)
                return {pass, i};
            distances[i] = distance;
            if (observer)
                observer->passFinished(i, n);
        }
        return {SolveOutcome::solved, n};
    }
    if (stop < n)
        return {ledger.outcomes[stop], stop};
    return {SolveOutcome::solved, n};
}

}  // namespace veltrane
