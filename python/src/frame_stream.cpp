/*
 * Overlaps two loops over shared slots, one per frame: the calling thread converts items into
 * frames and publishes through an atomic count how many are in place, while a pool run by a
 * background thread solves each into results and raises its ready flag. The caller then walks the
 * flags in input order and builds the answers. The background thread is joined before the list is
 * returned, since its lambdas use the function's locals by reference.
 */
#include "frame_stream.h"

#include <veltrane/parallel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrane_python {

py::list solveAndBuild(const py::list& items, const Setting& setting, unsigned threads, bool watchSignals)
{
    const std::size_t framesPerSignalCheck = 32;  // some milliseconds of work
    const std::size_t count = items.size();
    std::vector<Frame> frames(count);
    std::vector<veltrane::RobustPoseResult> results(count);
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[count]);
    for (std::size_t i = 0; i < count; ++i)
        ready[i] = false;
    std::atomic<std::size_t> converted{0};  // frames[0 .. converted-1] are in place
    std::mutex lock;
    std::condition_variable progress;
    bool solverDone = false;  // guarded by lock
    std::atomic<bool> stop{false};
    std::exception_ptr failure;

    std::thread solver([&] {
        try {
            veltrane::parallelFor(count, threads, 0, [&](std::size_t i, unsigned) {
                // A worker ahead of the conversion waits for its frame, politely: the
                // converting thread needs a core.
                for (unsigned spins = 0; converted.load(std::memory_order_acquire) <= i; ++spins) {
                    // Needed inside the wait too: after a failed conversion the count never
                    // reaches i, and the join would wait forever.
                    if (stop.load(std::memory_order_relaxed))
                        return;
                    if (spins < 64)
                        std::this_thread::yield();
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                if (stop.load(std::memory_order_relaxed))
                    return;
                solveInto(frames[i], setting, results[i]);
                ready[i].store(true, std::memory_order_release);
            });
        } catch (...) {
            // Written before the thread ends and read only after the join, so it needs no lock.
            failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> guard(lock);
            // Set after an exception as well, which frees a caller waiting for a frame that will
            // never be ready.
            solverDone = true;
        }
        progress.notify_one();
    });
    const auto finish = [&] {
        // After a full run every frame is already solved, so stopping cuts nothing short.
        stop = true;
        py::gil_scoped_release release;
        solver.join();
    };

    py::list answers(count);
    bool interrupted = false;
    try {
        for (std::size_t i = 0; i < count && !interrupted; ++i) {
            frames[i] = readFrameOf(items[i], i, setting);
            converted.store(i + 1, std::memory_order_release);
            // Looks after frames 32, 64 and so on; a non-zero return leaves the Python error set,
            // to be thrown after the join.
            interrupted = watchSignals && (i + 1) % framesPerSignalCheck == 0 && PyErr_CheckSignals() != 0;
        }
        for (std::size_t i = 0; i < count && !interrupted; ++i) {
            if (!ready[i].load(std::memory_order_acquire)) {
                // Polled every 100 us rather than told of each frame: a wake-up a frame
                // would cost more than the frame's Pose.
                py::gil_scoped_release release;
                std::unique_lock<std::mutex> guard(lock);
                while (!ready[i].load(std::memory_order_acquire) && !solverDone)
                    progress.wait_for(guard, std::chrono::microseconds(100));
            }
            if (!ready[i].load(std::memory_order_acquire))
                break;  // the frame threw; the solver has stopped
            answers[i] = answerOf(std::move(results[i]), setting);
            interrupted = watchSignals && (i + 1) % framesPerSignalCheck == 0 && PyErr_CheckSignals() != 0;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (interrupted)
        throw py::error_already_set();
    if (failure)
        std::rethrow_exception(failure);
    return answers;
}

}  // namespace veltrane_python
