// tripletCoefficients, one call per iteration, on consistent triples of points seen
// from a camera centre (the distances and cosines the distance solver passes).
// allocations/call counts the heap allocations of one call through the replaced
// global operator new of this program.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "solver/triplet_coefficients.h"

namespace {

struct triple {
    double distanceJK, distanceIK, distanceIJ, cosineJK, cosineIK, cosineIJ;
};

std::vector<triple> makeTriples(unsigned count)
{
    struct point {
        double x, y, z;
    };
    auto length = [](const point& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); };
    auto between = [&](const point& a, const point& b) {
        return length(point{a.x - b.x, a.y - b.y, a.z - b.z});
    };
    auto cosine = [&](const point& a, const point& b) {
        return (a.x * b.x + a.y * b.y + a.z * b.z) / (length(a) * length(b));
    };
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> lateral(-1.0, 1.0), depth(2.0, 6.0);
    std::vector<triple> triples;
    for (unsigned n = 0; n < count; ++n) {
        const point i{lateral(random), lateral(random), depth(random)};
        const point j{lateral(random), lateral(random), depth(random)};
        const point k{lateral(random), lateral(random), depth(random)};
        triples.push_back({between(j, k), between(i, k), between(i, j), cosine(j, k), cosine(i, k),
                           cosine(i, j)});
    }
    return triples;
}

void BM_TripletCoefficients(benchmark::State& state)
{
    const std::vector<triple> triples = makeTriples(1024);
    double row[5];
    std::size_t next = 0;
    const std::uint64_t before = veltrane_bench::allocationCount();
    for (auto _ : state) {
        const triple& t = triples[next];
        next = (next + 1) % triples.size();
        veltrane::tripletCoefficients(t.distanceJK, t.distanceIK, t.distanceIJ, t.cosineJK,
                                      t.cosineIK, t.cosineIJ, row);
        benchmark::DoNotOptimize(row);
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = veltrane_bench::allocationCount() - before;
    state.counters["allocations/call"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TripletCoefficients);

}  // namespace
