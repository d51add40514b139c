// The distance passes on threads when memory is short: a program whose operator new
// refuses large blocks beyond a budget of about one pass, so that passes running at the
// same time find no storage. The solve must still give the bits of one thread (the
// passes that found none are tried again alone), and with a budget below one pass throw
// std::bad_alloc as one thread does, with the same distances written.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include <Veltrane.h>

#include "containers/cluster.h"
#include "host_scene.h"
#include "solver/threaded_passes.h"

namespace {

// Blocks of at least this size count against the budget; smaller ones are always had.
const std::size_t largeBlock = 1 << 18;

std::mutex budgetLock;
std::size_t budget = 0;  // 0: no limit
std::size_t largeInUse = 0;
std::size_t refusals = 0;
std::vector<std::pair<void*, std::size_t>>* largeBlocks = nullptr;  // guarded by budgetLock

void* allocate(std::size_t size)
{
    if (size >= largeBlock) {
        const std::lock_guard<std::mutex> guard(budgetLock);
        if (budget > 0 && largeInUse + size > budget) {
            ++refusals;
            throw std::bad_alloc();
        }
        void* block = std::malloc(size);
        if (!block)
            throw std::bad_alloc();
        if (largeBlocks) {
            largeInUse += size;
            largeBlocks->emplace_back(block, size);  // reserved: never allocates here
        }
        return block;
    }
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void release(void* block) noexcept
{
    if (block) {
        const std::lock_guard<std::mutex> guard(budgetLock);
        if (largeBlocks)
            for (auto& entry : *largeBlocks)
                if (entry.first == block) {
                    largeInUse -= entry.second;
                    entry = largeBlocks->back();
                    largeBlocks->pop_back();
                    break;
                }
    }
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace {

using point3d = CVeltrane::point3d;

const double untouched = -123456.75;

struct Solve {
    bool threw = false;
    std::size_t refusals = 0;  // large blocks refused
    veltrane::SolveReport report{veltrane::SolveOutcome::inadmissible, 0};
    std::vector<double> distances;
};

Solve solve(const veltrane_scenes::HostScene& scene, unsigned threads, std::size_t memoryBudget)
{
    const unsigned n = unsigned(scene.objects.size());
    Solve result;
    result.distances.assign(n, untouched);
    const veltrane::cluster<point3d> objects(n, const_cast<point3d*>(scene.objects.data()), 0);
    const veltrane::cluster<point3d> rays(n, const_cast<point3d*>(scene.rays.data()), 0);
    veltrane::cluster<double> distances(n, result.distances.data(), 0);
    std::vector<std::pair<void*, std::size_t>> blocks;
    blocks.reserve(1024);
    {
        const std::lock_guard<std::mutex> guard(budgetLock);
        largeBlocks = &blocks;
        largeInUse = 0;
        refusals = 0;
        budget = memoryBudget;
    }
    try {
        result.report = veltrane::solveDistancesOnThreads(objects, rays, distances, threads, nullptr, 5);
    } catch (const std::bad_alloc&) {
        result.threw = true;
    }
    const std::lock_guard<std::mutex> guard(budgetLock);
    budget = 0;
    largeBlocks = nullptr;
    result.refusals = refusals;
    return result;
}

// n = 200: the pair values take 318 kB, a pass its 19,701 x 5 coefficient matrix
// (788 kB) and the decomposition's 473 kB of workspace, so 1.8 MB hold one pass and
// not two, and 1.0 MB not even one.
TEST(ThreadedPassesShortOfMemory, PassesWithoutStorageAreTriedAgainAlone)
{
    const veltrane_scenes::HostScene scene = veltrane_scenes::hostScene(200, 200, 1.0);
    const Solve alone = solve(scene, 1, 0);
    ASSERT_EQ(alone.report.outcome, veltrane::SolveOutcome::solved);
    const Solve squeezed = solve(scene, 4, std::size_t(1.8e6));
    EXPECT_GT(squeezed.refusals, 0u);
    EXPECT_FALSE(squeezed.threw);
    EXPECT_EQ(squeezed.report.outcome, veltrane::SolveOutcome::solved);
    EXPECT_EQ(std::memcmp(squeezed.distances.data(), alone.distances.data(), 200 * sizeof(double)), 0);
}

TEST(ThreadedPassesShortOfMemory, NoRoomForOnePassThrowsAsOnOneThread)
{
    const veltrane_scenes::HostScene scene = veltrane_scenes::hostScene(201, 200, 1.0);
    const Solve alone = solve(scene, 1, std::size_t(1.0e6));
    const Solve threaded = solve(scene, 4, std::size_t(1.0e6));
    EXPECT_TRUE(alone.threw);
    EXPECT_TRUE(threaded.threw);
    EXPECT_EQ(std::memcmp(threaded.distances.data(), alone.distances.data(), 200 * sizeof(double)), 0);
}

}  // namespace
