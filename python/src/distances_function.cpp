/*
 * Binds find_distances, which turns two arrays into point lists, checks their counts and solves
 * for the distance to each point. The solve runs on a thread of its own while the calling thread
 * waits in short steps and lets Python handle signals in between. An interrupt travels as a flag
 * to the solver, comes out of it as a private exception and ends as the Python exception the
 * signal raised. Results and errors are read only after the solver thread has been joined.
 */
#include "distances_function.h"

#include <Veltrane.h>
#include <veltrane/distances.h>

#include <pybind11/numpy.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "arrays.h"
#include "calling.h"

namespace veltrane_python {

namespace {

// Thrown from the progress of a solve that Ctrl-C interrupted: no later pass runs.
struct Interrupted {};

// Carries the stop request into the solver: the waiting thread sets the flag and the next finished
// pass throws, which unwinds solveDistances.
class StopWhenAsked : public veltrane::DistanceProgress {
public:
    // Atomic because the waiting thread writes it while solver threads may read it.
    std::atomic<bool> asked{false};
    void passFinished(unsigned, unsigned) override
    {
        if (asked.load())
            throw Interrupted();
    }
};

// findDistances (solveDistances, bit for bit the same) on a thread of its own, while the
// calling thread, without the GIL, looks every 20 ms for a signal Python has to handle
// (only the main thread can). On one, such as Ctrl-C's KeyboardInterrupt, the solve stops
// after the passes under way and the signal's exception is raised.
bool solveInterruptibly(unsigned n, const double* objectPoints, const double* imageRays, double* distances,
                        unsigned threads)
{
    // Shared with the solver thread by reference, so that thread must be joined before this
    // function returns.
    StopWhenAsked progress;
    veltrane::DistanceReport report;
    std::exception_ptr thrown;
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::thread solver([&] {
            // An exception that left the thread's function would terminate the process.
            // Interrupted is dropped, since the waiting thread already knows of it; any other is
            // kept to be rethrown there.
            try {
                report = veltrane::solveDistances(n, objectPoints, imageRays, distances, threads, &progress);
            } catch (const Interrupted&) {
            } catch (...) {
                thrown = std::current_exception();
            }
            // done changes under the lock, so the waiting thread cannot miss the notification
            // between testing done and going to sleep.
            const std::lock_guard<std::mutex> guard(lock);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> waiting(lock);
        // Returns true as soon as done is set, and false after 20 ms without it, which is when
        // signals are looked at.
        while (!finished.wait_for(waiting, std::chrono::milliseconds(20), [&] { return done; })) {
            // The Python error is already set, so no more signals are checked; the loop just waits
            // for the solver to stop.
            if (interrupted)
                continue;
            // Taking the GIL and running a signal handler can take long; with the lock held, the
            // solver could not report that it is done.
            waiting.unlock();
            {
                py::gil_scoped_acquire gil;
                interrupted = PyErr_CheckSignals() != 0;
            }
            waiting.lock();
            if (interrupted)
                progress.asked = true;
        }
        waiting.unlock();
        solver.join();
    }
    // Comes first, and with the GIL held: the exception set by the signal check must be raised
    // even if the solve finished or failed in the meantime.
    if (interrupted)
        throw py::error_already_set();
    if (thrown)
        std::rethrow_exception(thrown);
    return report.outcome == veltrane::DistanceOutcome::solved;
}

py::array_t<double> findDistances(py::handle objectPointsArgument, py::handle imageRaysArgument,
                                  py::handle threadsArgument)
{
    const std::vector<CVeltrane::point3d> objectPoints = readPoints(objectPointsArgument, "object_points");
    const std::vector<CVeltrane::point3d> imageRays = readPoints(imageRaysArgument, "image_rays");
    const std::size_t n = commonCount(objectPoints.size(), imageRays.size(), "", "image_rays");
    // Also guarantees that element 0 exists when its address is taken below.
    if (n < veltrane::minimumDistancePointCount)
        raise(solveError("at least " + std::to_string(veltrane::minimumDistancePointCount) + " points are needed, got " + std::to_string(n),
                         "too few points"));
    // The solver counts in unsigned, and the conversion below would wrap: with 32 bits, 4294967297
    // points would become 1.
    if (n > UINT_MAX)
        raise(solveError(std::to_string(n) + " points are more than the solver takes", "bad input"));
    const unsigned threads = readThreads(threadsArgument, n);

    std::vector<double> distances(n);
    // The vectors are passed as flat runs of x, y, z, which relies on point3d being three packed
    // doubles.
    const bool solved = solveInterruptibly(unsigned(n), &objectPoints[0].x, &imageRays[0].x, distances.data(), threads);
    if (!solved)
        raise(solveError("no distances: degenerate geometry (collinear or repeated points, the camera in the "
                         "plane of the points), a zero or non-finite ray, non-finite object points, or more "
                         "points than the solver's matrix holds",
                         "no solution"));
    return toArray(distances.data(), {py::ssize_t(n)});
}
}  // namespace

void bindDistanceFunctions(py::module_& module)
{
    // threads is keyword-only, and its default None reaches readThreads, which settles the number
    // from n.
    module.def("find_distances", &findDistances, py::arg("object_points"), py::arg("image_rays"), py::kw_only(),
               py::arg("threads") = py::none(),
               R"doc(find_distances(object_points, image_rays, *, threads=None) -> ndarray of shape (n,)

The distance from the camera centre to every object point, by the library's linear
N-point method: bit for bit the result of the C++ call CVeltrane::findDistances, its
passes (one per point) spread over threads from 50 points on.

object_points: (n, 3) or (n, 1, 3), n >= 5, in the object's frame (any unit).
image_rays: (n, 3) or (n, 1, 3), the direction of the ray from the camera centre through
    the image of each point, in the camera frame, of any non-zero length.
threads: how many threads solve; by default one per core this process may use, and
    never more than the cores or n.
Returns float64 distances in the units of the object points.

Ctrl-C (or any signal whose Python handler raises) stops the solve after the passes under
way and raises its exception, KeyboardInterrupt for Ctrl-C.

Raises ValueError for arrays of another shape or dtype or unequal row counts,
SolveError (status "too few points" or "no solution") when the solver refuses the
problem or finds no distances, LibraryError for a message thrown inside the library.)doc");
}

}  // namespace veltrane_python
