// matrix_decomposer<double>::SVD and SVDWithoutU on the shapes of the distance solver:
// (n-1)(n-2)/2 x 5 for n = 5, 11, 51 and 101 points, i.e. 6, 45, 1225 and 4851 rows,
// and without U also for n = 300 and 1000 (44551 and 498501 rows).
// The matrices are seeded products of an m x 4 and a 4 x 5 random matrix, so that they
// have the one-dimensional null space of the solver's matrices.
//
// Time: one decomposition per iteration.
// Memory, over one extra untimed decomposition: allocations counts the operator new
// calls (the benchmark program's counting allocator), growth_kB the rise of the
// resident set's high-water mark. Before it the heap's free pages are handed back
// (malloc_trim) and the mark is reset (/proc/self/clear_refs), so the growth is what
// the decomposition touched, to the page (4 kB).
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "process_status.h"
#include "decomposition/svd.h"

namespace {

using veltrane::buffer;
using veltrane::matrix;
using veltrane_bench::statusKilobytes;
using decomposer = veltrane::matrix_decomposer<double>;

const double tolerance = 1e-8;

matrix<double> solverShapedMatrix(unsigned rows)
{
    std::uint64_t state = 0x5EED0000u + rows;
    auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    };
    matrix<double> X(rows, 4);
    matrix<double> Y(4, 5);
    for (unsigned k = 0; k < rows * 4; ++k)
        X.data()[k] = uniform();
    for (unsigned k = 0; k < 20; ++k)
        Y.data()[k] = uniform();
    return X * Y;
}

template <bool withU>
buffer<matrix<double>> decompose(const matrix<double>& A)
{
    return withU ? decomposer::SVD(A, tolerance) : decomposer::SVDWithoutU(A, tolerance);
}

template <bool withU>
void BM_Decomposition(benchmark::State& state)
{
    const unsigned rows = unsigned(state.range(0));
    const matrix<double> A = solverShapedMatrix(rows);

    double growth = -1.0;
    std::uint64_t allocations = 0;
    malloc_trim(0);
    if (veltrane_bench::resetHighWaterMark()) {
        const long before = statusKilobytes("self", "VmRSS");
        const std::uint64_t allocationsBefore = veltrane_allocations::allocationCount();
        const buffer<matrix<double>> R = decompose<withU>(A);
        allocations = veltrane_allocations::allocationCount() - allocationsBefore;
        const long peak = statusKilobytes("self", "VmHWM");
        if (R.capacity() != 3)
            state.SkipWithError("the decomposition did not converge");
        if (before > 0 && peak > 0)
            growth = double(peak - before);
    }

    for (auto _ : state) {
        buffer<matrix<double>> R = decompose<withU>(A);
        benchmark::DoNotOptimize(R.data());
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = rows;
    state.counters["growth_kB"] = growth;
    state.counters["allocations"] = double(allocations);
}

BENCHMARK_TEMPLATE(BM_Decomposition, true)
    ->Name("SVD")
    ->Arg(6)
    ->Arg(45)
    ->Arg(1225)
    ->Arg(4851)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decomposition, false)
    ->Name("SVDWithoutU")
    ->Arg(6)
    ->Arg(45)
    ->Arg(1225)
    ->Arg(4851)
    ->Arg(44551)
    ->Arg(498501)
    ->Unit(benchmark::kMillisecond);

}  // namespace
