// The passes on threads against the same solve on one thread, bit for bit: the report,
// every distance written and every slot left alone, on seeded scenes and on inputs that
// fail before or during the passes; the observer told in order; and the thread cap.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Veltrane.h>

#include "host_scene.h"
#include "parallel/parallel_for.h"
#include "solver/threaded_passes.h"

namespace {

using point3d = CVeltrane::point3d;
using veltrane::SolveOutcome;
using veltrane::SolveReport;
using veltrane_scenes::HostScene;

// A value no solver result can be, recognised bit for bit.
const double untouched = -123456.75;

// What one solve leaves behind. The report's initial value stays in place when the solve throws,
// so two stopped runs compare equal in the report and only their distances are really tested.
struct Outcome {
    SolveReport report{SolveOutcome::inadmissible, 0};
    std::vector<double> distances;
};

// threads 0 is the single-thread solve; any other count solves on threads from 5 points
// on, so that the small failing fixtures run threaded too.
Outcome solve(const HostScene& scene, unsigned threads, veltrane::PassObserver* observer = nullptr)
{
    const unsigned n = unsigned(scene.objects.size());
    Outcome outcome;
    // Both runs start from the same fill, so a slot written by one run and left alone by the other
    // shows up as a byte difference.
    outcome.distances.assign(n, untouched);
    const veltrane::cluster<point3d> objects(n, const_cast<point3d*>(scene.objects.data()), 0);
    const veltrane::cluster<point3d> rays(n, const_cast<point3d*>(scene.rays.data()), 0);
    // The cluster is given the vector's own storage and the results are read back from the vector,
    // so the vector must not be resized before the solve is done.
    veltrane::cluster<double> distances(n, outcome.distances.data(), 0);
    outcome.report = threads == 0
                         ? veltrane::solveDistancesReporting(objects, rays, distances, observer)
                         : veltrane::solveDistancesOnThreads(objects, rays, distances, threads, observer, 5);
    return outcome;
}

void expectSameBits(const Outcome& threaded, const Outcome& alone, const std::string& what)
{
    EXPECT_EQ(threaded.report.outcome, alone.report.outcome) << what;
    EXPECT_EQ(threaded.report.referencePoint, alone.report.referencePoint) << what;
    ASSERT_EQ(threaded.distances.size(), alone.distances.size()) << what;
    // Comparing bytes tells 0.0 from -0.0 and lets a NaN match the same NaN, neither of which ==
    // does. The size assertion above returns first on a mismatch, so the comparison stays within
    // both vectors.
    EXPECT_EQ(std::memcmp(threaded.distances.data(), alone.distances.data(),
                          alone.distances.size() * sizeof(double)),
              0)
        << what;
}

// Rays that no camera could see these points along: passes 0 and 1 finish, pass 2 finds
// four negative ratios (the fixture of the single-thread tests).
HostScene failingAtPassTwo()
{
    return {{{-2, 3, 11}, {-2, -3, 6}, {4, -3, 8}, {1, 2, 7}, {5, -2, 2}, {2, -2, 9}},
            {{1, 4, 9}, {4, 3, 10}, {1, -5, 2}, {0, 5, 4}, {-1, 4, 10}, {3, -5, 9}}};
}

TEST(ThreadedPasses, SeededScenesGiveTheBitsOfOneThread)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<std::string, HostScene>> scenes;
    for (unsigned n : {5u, 12u, 50u, 97u})
        scenes.push_back({"n = " + std::to_string(n) + ", 1 px", veltrane_scenes::hostScene(500 + n, n, 1.0)});
    scenes.push_back({"exact, n = 64", veltrane_scenes::hostScene(64, 64)});
    scenes.push_back({"failing at pass 2", failingAtPassTwo()});
    HostScene collinear;
    // The points run from (-4, 1, 5) to (3, 1, 5) on one line, and each ray equals its point, so
    // the directions fit and only the geometry is degenerate.
    for (int k = 0; k < 8; ++k) {
        collinear.objects.push_back({double(k - 4), 1, 5});
        collinear.rays.push_back({double(k - 4), 1, 5});
    }
    scenes.push_back({"collinear", collinear});
    HostScene nanPoint = veltrane_scenes::hostScene(9, 60);
    // The bad value sits in the middle of the 60 points, away from the ends of the range.
    nanPoint.objects[31].y = nan;
    scenes.push_back({"a NaN object point", nanPoint});
    HostScene zeroRay = veltrane_scenes::hostScene(10, 60);
    zeroRay.rays[44] = {0, 0, 0};
    scenes.push_back({"a zero ray", zeroRay});

    for (const auto& [name, scene] : scenes) {
        const Outcome alone = solve(scene, 0);
        // A count of 1 still goes through the threaded entry point, while the reference run does
        // not. 64 exceeds the number of points in all scenes but those of 64 and 97.
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u})
            expectSameBits(solve(scene, threads), alone, name + ", " + std::to_string(threads) + " threads");
    }
    // The fixture fails where it should, after writing the prefix.
    const Outcome failed = solve(failingAtPassTwo(), 4);
    EXPECT_EQ(failed.report.outcome, SolveOutcome::noAdmissibleRatio);
    EXPECT_EQ(failed.report.referencePoint, 2u);
    EXPECT_NE(failed.distances[1], untouched);
    // Slots 2 and 5 stand for the failing pass and a later one: a thread that got ahead of pass 2
    // must not leave its result behind.
    EXPECT_EQ(failed.distances[2], untouched);
    EXPECT_EQ(failed.distances[5], untouched);
}

// Records the passes it is told of; throws on pass `throwAt`.
class RecordingObserver : public veltrane::PassObserver {
public:
    // The default ~0u matches no pass number in these scenes, so such an observer only records.
    explicit RecordingObserver(unsigned throwAt = ~0u) : throwAt_(throwAt) {}
    void passFinished(unsigned referencePoint, unsigned) override
    {
        // One call at a time is promised; a second caller inside would see `busy`.
        EXPECT_FALSE(busy_.exchange(true));
        // The vector has no lock of its own and relies on the calls not overlapping. The pass is
        // recorded before the throw, so the pass that stops the solve is counted too.
        told.push_back(referencePoint);
        busy_ = false;
        if (referencePoint == throwAt_)
            throw "observer stops";
    }
    std::vector<unsigned> told;

private:
    unsigned throwAt_;
    std::atomic<bool> busy_{false};
};

TEST(ThreadedPasses, TheObserverIsToldInOrderAndWhatItThrowsStopsAsOnOneThread)
{
    const HostScene scene = veltrane_scenes::hostScene(71, 70, 0.5);
    RecordingObserver everyPass;
    solve(scene, 6, &everyPass);
    std::vector<unsigned> inOrder;
    for (unsigned i = 0; i < 70; ++i)
        inOrder.push_back(i);
    EXPECT_EQ(everyPass.told, inOrder);

    // The first, a middle and the last of the 70 passes.
    for (unsigned stopAt : {0u, 23u, 69u}) {
        Outcome results[2];
        // Here 0 selects the slot for the reference run, which calls the same function with one
        // thread. The helper `solve` can't be used, since an exception would lose the distances it
        // holds.
        for (unsigned threads : {0u, 6u}) {
            RecordingObserver stopping(stopAt);
            Outcome& outcome = results[threads == 0 ? 0 : 1];
            outcome.distances.assign(70, untouched);
            const veltrane::cluster<point3d> objects(70, const_cast<point3d*>(scene.objects.data()), 0);
            const veltrane::cluster<point3d> rays(70, const_cast<point3d*>(scene.rays.data()), 0);
            veltrane::cluster<double> distances(70, outcome.distances.data(), 0);
            try {
                veltrane::solveDistancesOnThreads(objects, rays, distances, threads == 0 ? 1 : threads,
                                                  &stopping);
                ADD_FAILURE() << "the observer's exception was lost";
            } catch (const char* text) {
                EXPECT_STREQ(text, "observer stops");
            }
            // Passes 0 to stopAt were told and none after: stopping at 23 gives 24 entries.
            EXPECT_EQ(stopping.told.size(), stopAt + 1u);
        }
        expectSameBits(results[1], results[0], "stopped at pass " + std::to_string(stopAt));
        // The distance of a pass is already in place when the observer hears of it, so throwing
        // does not take it back.
        EXPECT_NE(results[1].distances[stopAt], untouched);
        // After the last pass, 69, there is no next slot to look at.
        if (stopAt + 1 < 70) {
            EXPECT_EQ(results[1].distances[stopAt + 1], untouched);
        }
    }
}

TEST(ParallelFor, EveryItemRunsOnceOnNoMoreThreadsThanCoresOrItems)
{
    const unsigned cores = veltrane::availableCores();
    EXPECT_GE(cores, 1u);
    // A request of 0 sets no limit of its own, leaving the smaller of items and cores.
    EXPECT_EQ(veltrane::threadCountFor(3, 0), std::min(3u, cores));
    EXPECT_EQ(veltrane::threadCountFor(1000, 1000000), cores);
    EXPECT_EQ(veltrane::threadCountFor(1000, 1), 1u);
    // Even with no items the count is 1, not 0.
    EXPECT_EQ(veltrane::threadCountFor(0, 4), 1u);

    for (std::size_t count : {std::size_t(1), std::size_t(7), std::size_t(1000)}) {
        // Atomics can't be copied or moved, so the vector gets its final size at construction.
        std::vector<std::atomic<int>> runs(count);
        std::mutex lock;
        std::set<unsigned> workers;
        veltrane::parallelFor(count, 1000000, 0, [&](std::size_t item, unsigned worker) {
            ++runs[item];
            // The counters are atomic, but the set is shared by the workers and needs the lock.
            const std::lock_guard<std::mutex> guard(lock);
            workers.insert(worker);
        });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count;
        // This is an upper bound only, because a worker may find no item left to run.
        EXPECT_LE(workers.size(), std::min<std::size_t>(count, cores));
        // Worker numbers start at 0, so the largest must stay below the thread count. The set is
        // not empty here, as each count is at least 1.
        EXPECT_LT(*workers.rbegin(), veltrane::threadCountFor(count, 0));
    }
}

TEST(ParallelFor, TheLowestFailingItemsExceptionIsRethrownAfterTheRest)
{
    std::atomic<int> ran{0};
    try {
        veltrane::parallelFor(200, 4, 3, [&](std::size_t item, unsigned) {
            // Counted before the throws, so items 40 and 150 are part of the 200 expected below.
            ++ran;
            if (item == 150)
                throw std::string("150");
            if (item == 40)
                throw std::string("40");
        });
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::string& text) {
        // Item 150 may well throw first in time; the choice goes by item number, so the result
        // does not depend on scheduling.
        EXPECT_EQ(text, "40");
    }
    EXPECT_EQ(ran.load(), 200);
}

}  // namespace
