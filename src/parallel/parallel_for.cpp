/*
 * Spreads numbered items over the calling thread and any helpers that start, each claiming blocks
 * from one shared atomic counter until it reaches count. Cores, request and item count bound the
 * number of workers. A failure is kept under a mutex and rethrown once the helpers are joined.
 */
#include "parallel/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace veltrane {

unsigned availableCores()
{
#if defined(__linux__)
    // The affinity mask holds just the cores the calling thread may use, possibly fewer than the
    // machine has.
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return unsigned(CPU_COUNT(&cores));
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

unsigned threadCountFor(std::size_t count, unsigned requested)
{
    std::size_t threads = availableCores();
    // A request of 0 sets no limit: 8 cores, request 0 and 3 items give 3 threads.
    if (requested > 0 && requested < threads)
        threads = requested;
    if (count < threads)
        threads = count;
    return threads < 1 ? 1 : unsigned(threads);
}

void parallelFor(std::size_t count, unsigned threads, std::size_t block,
                 const std::function<void(std::size_t item, unsigned worker)>& work)
{
    if (count == 0)
        return;
    threads = threadCountFor(count, threads);
    // Eight blocks a thread evens out a slow core; 64 items at most keep the last block
    // short, at least one item.
    if (block == 0)
        block = std::clamp<std::size_t>(count / (std::size_t(threads) * 8), 1, 64);

    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    std::size_t failedItem = count;
    auto run = [&](unsigned worker) {
        for (;;) {
            // Relaxed order is enough: the counter only hands out disjoint ranges, and join makes
            // the helpers' writes visible.
            const std::size_t first = next.fetch_add(block, std::memory_order_relaxed);
            if (first >= count)
                return;
            const std::size_t last = std::min(count, first + block);
            for (std::size_t item = first; item < last; ++item) {
                try {
                    work(item, worker);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failureLock);
                    // The lowest failing item wins whatever the timing, and the remaining items
                    // still run.
                    if (item < failedItem) {
                        failedItem = item;
                        failure = std::current_exception();
                    }
                }
            }
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned worker = 1; worker < threads; ++worker) {
        try {
            helpers.emplace_back(run, worker);
        } catch (const std::system_error&) {
            // Fewer helpers lose no items, as the running workers claim every block.
            break;
        }
    }
    run(0);
    // Helpers hold references to these locals, so they must finish before the function leaves.
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace veltrane
