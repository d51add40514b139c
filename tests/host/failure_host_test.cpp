// What can leave a call, as a host meets it: each of the sixteen failure texts, thrown
// by the smallest misuse of the code that throws it and caught as a host catches it
// (char*), and std::bad_alloc from findDistances when storage cannot be had, injected
// at one allocation after another. Leak checkers run it in CI (valgrind in .ci/run,
// LeakSanitizer in the sanitizer build): nothing may be left behind on either path.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Veltrane.h>

#include "containers/cluster.h"
#include "containers/matrix.h"
#include "decomposition/householder.h"
#include "decomposition/svd.h"
#include "polynomial/resultant.h"
#include "host_scene.h"
#include "support/message_texts.h"

namespace {

// Allocations still allowed before one fails; negative for no limit. Counted down by
// every operator new of the program while a test arms it.
std::atomic<long> allocationsBeforeFailure{-1};
std::atomic<long> allocationCount{0};

void* allocate(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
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
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace text = veltrane_test::text;
using veltrane::buffer;
using veltrane::cluster;
using veltrane::matrix;
using inX = veltrane::polynomial<double>;
using decomposer = veltrane::matrix_decomposer<double>;
using house = veltrane::matrix_decomposition<double>;

struct TextCase {
    const char* text;
    std::function<void()> misuse;
};

// How a host reports a thrown text: caught as char*, anything else is a failure.
std::string caughtText(const std::function<void()>& call)
{
    try {
        call();
    } catch (char* message) {
        return message;
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

TEST(FailureHost, EachOfTheSixteenTextsIsThrownAndCaughtAsCharPointer)
{
    const std::vector<TextCase> cases = {
        {text::bufferIndex, [] { buffer<double> b(3); (void)b[3]; }},
        {text::bufferAllocate, [] { double caller[4]; buffer<double> b(4, caller, 0); b.allocate(5); }},
        {text::bufferSwap, [] { double caller[4]; buffer<double> b(4, caller, 0); buffer<double> o(3); b.swap(o); }},
        {text::bufferAssign, [] { double caller[2]; buffer<double> b(2, caller, 0); b = buffer<double>(3); }},
        {text::clusterIndex, [] { const cluster<double> empty; (void)empty[0]; }},
        {text::matrixIndex, [] { matrix<double> m(2, 2); (void)m(2, 0); }},
        {text::matrixAssign, [] { matrix<double> root(3, 3); matrix<double> column = root.subMatrix(0, 0, 1, 0); column = matrix<double>(3, 1); }},
        {text::stack, [] { (void)(matrix<inX>(1, 2) % matrix<inX>(1, 1)); }},
        {text::laplacianEmpty, [] { (void)veltrane::matrix_decomposer<inX>::LaplacianDet(matrix<inX>(0, 0)); }},
        {text::laplacianNotSquare, [] { (void)veltrane::matrix_decomposer<inX>::LaplacianDet(matrix<inX>(2, 3)); }},
        {text::house, [] { (void)house::house(matrix<double>(1, 2)); }},
        {text::outerProduct, [] { (void)house::OuterProduct(matrix<double>(2, 2), matrix<double>(1, 2)); }},
        {text::product, [] { (void)(matrix<double>(2, 3) * matrix<double>(2, 3)); }},
        {text::addAssign, [] { matrix<double> m(2, 2); m += matrix<double>(2, 3); }},
        {text::bidiagonalization, [] { matrix<double> wide(2, 3); decomposer::CompactBidiagonalization(wide, nullptr, nullptr); }},
        {text::svd, [] { (void)decomposer::SVD(matrix<double>(3, 5), 1e-8); }},
    };
    ASSERT_EQ(cases.size(), 16u);
    for (const TextCase& c : cases)
        EXPECT_EQ(caughtText(c.misuse), c.text);
}

using veltrane_scenes::HostScene;

TEST(FailureHost, BadAllocLeavesFindDistancesWithTheWrittenPrefixOnly)
{
    const unsigned n = 6;
    const HostScene problem = veltrane_scenes::hostScene(7300, n);
    const double untouched = -1.0;

    std::vector<double> clean(n, untouched);
    const long before = allocationCount.load();
    ASSERT_TRUE(CVeltrane::findDistances(n, problem.objects.data(), problem.rays.data(), clean.data()));
    const long allocations = allocationCount.load() - before;
    ASSERT_GT(allocations, 0);

    // Every allocation of the first few hundred, then a sample through the rest of the call
    // (a call of six points allocates a few dozen times: the triple kernel not at all).
    long failures = 0;
    for (long k = 0; k < allocations; k += k < 300 ? 1 : 97) {
        std::vector<double> distances(n, untouched);
        bool threw = false;
        allocationsBeforeFailure = k;
        try {
            CVeltrane::findDistances(n, problem.objects.data(), problem.rays.data(), distances.data());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocationsBeforeFailure = -1;
        ASSERT_TRUE(threw) << "allocation " << k << " of " << allocations;
        ++failures;
        // The passes that finished wrote their distances, bit for bit; the rest are untouched.
        unsigned written = 0;
        while (written < n && distances[written] != untouched)
            ++written;
        EXPECT_EQ(std::memcmp(distances.data(), clean.data(), written * sizeof(double)), 0) << "allocation " << k;
        for (unsigned i = written; i < n; ++i)
            EXPECT_EQ(distances[i], untouched) << "allocation " << k << ", slot " << i;
    }
    EXPECT_EQ(failures, allocations <= 300 ? allocations : 300 + (allocations - 300 + 96) / 97);

    // Nothing of the failed calls lingers: the next call is the clean one.
    std::vector<double> again(n, untouched);
    ASSERT_TRUE(CVeltrane::findDistances(n, problem.objects.data(), problem.rays.data(), again.data()));
    EXPECT_EQ(std::memcmp(again.data(), clean.data(), n * sizeof(double)), 0);
}

}  // namespace
