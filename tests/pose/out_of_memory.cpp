// estimatePose when storage runs out: std::bad_alloc injected at one allocation after
// another gives the status "out of memory" naming the count, or the same pose as an
// undisturbed call; nothing
// escapes, and under the sanitizers nothing leaks. It replaces the global operator
// new, so it is a program of its own.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pose_scenes.h"

namespace {

// Allocations still allowed before one fails; negative for no limit.
std::atomic<long> allocationsBeforeFailure{-1};

void* allocate(std::size_t size)
{
    if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
        allocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The standard library's scratch buffers (stable_sort's) come through these.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace pose_test;
using veltrane::PoseResult;
using veltrane::PoseStatus;

TEST(OutOfMemory, EachFailedAllocationIsItsOwnStatus)
{
    const std::size_t n = 8;
    const Flat flat = flatten(veltrane_scenes::makeScene(5, veltrane_scenes::SceneOptions{n, veltrane_scenes::SceneKind::general, 1.0, 1.0}));
    const PoseResult undisturbed = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
    ASSERT_EQ(undisturbed.status, PoseStatus::solved) << undisturbed.message;

    long failures = 0;
    for (long k = 0;; ++k) {
        allocationsBeforeFailure = k;
        const PoseResult result = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
        const bool injected = allocationsBeforeFailure.load() < 0;
        allocationsBeforeFailure = -1;
        SCOPED_TRACE("failure at allocation " + std::to_string(k));
        // A failed request for scratch space that the standard library can do without
        // (stable_sort's buffer) still gives the undisturbed pose.
        if (result.status == PoseStatus::solved) {
            EXPECT_EQ(std::memcmp(result.rotation.data(), undisturbed.rotation.data(), sizeof result.rotation), 0);
            EXPECT_EQ(result.distances, undisturbed.distances);
        } else {
            ASSERT_EQ(result.status, PoseStatus::outOfMemory) << result.message;
            EXPECT_EQ(result.message, "out of memory for 8 points");
            EXPECT_STREQ(veltrane::statusName(result.status), "out of memory");
            ++failures;
        }
        if (!injected)
            break;
    }
    // The call's own allocations (admission's copies, the candidates, the result's
    // vectors and message) each failed once; working arrays kept per thread are not asked
    // for again after the undisturbed call.
    EXPECT_GT(failures, 5);
}

}  // namespace
