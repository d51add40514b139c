// tripletCoefficients and its generic path, one call per iteration, on consistent
// triples of points seen from a camera centre (the distances and cosines the distance
// solver passes).
// allocations/call counts the heap allocations of one call through the replaced
// global operator new of this program.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "scene_generator.h"
#include "solver/triplet_coefficients.h"

namespace {

using veltrane_scenes::Triple;
using veltrane_scenes::Vector3;

std::vector<Triple> makeTriples(unsigned count)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> lateral(-1.0, 1.0), depth(2.0, 6.0);
    std::vector<Triple> triples;
    for (unsigned n = 0; n < count; ++n) {
        const Vector3 i{lateral(random), lateral(random), depth(random)};
        const Vector3 j{lateral(random), lateral(random), depth(random)};
        const Vector3 k{lateral(random), lateral(random), depth(random)};
        triples.push_back(veltrane_scenes::tripleSeenFromOrigin(i, j, k));
    }
    return triples;
}

using kernel = void (*)(double, double, double, double, double, double, double*);

void runKernel(benchmark::State& state, kernel rowOf)
{
    const std::vector<Triple> triples = makeTriples(1024);
    double row[5];
    std::size_t next = 0;
    const std::uint64_t before = veltrane_allocations::allocationCount();
    for (auto _ : state) {
        const Triple& t = triples[next];
        next = (next + 1) % triples.size();
        rowOf(t.distanceJK, t.distanceIK, t.distanceIJ, t.cosineJK, t.cosineIK, t.cosineIJ, row);
        benchmark::DoNotOptimize(row);
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = veltrane_allocations::allocationCount() - before;
    state.counters["allocations/call"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

// What the solver calls: the straight-line path on these triples.
void BM_TripletCoefficients(benchmark::State& state)
{
    runKernel(state, veltrane::tripletCoefficients);
}
BENCHMARK(BM_TripletCoefficients);

// The generic elimination over polynomial containers, the path for inputs outside the
// straight-line path's conditions.
void BM_TripletCoefficientsGeneric(benchmark::State& state)
{
    runKernel(state, veltrane::genericTripletCoefficients);
}
BENCHMARK(BM_TripletCoefficientsGeneric);

}  // namespace
