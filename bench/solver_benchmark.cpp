// CVeltrane::findDistances end to end on seeded scenes (general position, exact
// pixels), and the peak memory of a solving process.
//
// Time: one call per iteration; the triples counter is n (n-1)(n-2)/2, the number of
// tripletCoefficients calls, so triples/s gives the cost of one triple;
// allocations/call counts the heap allocations of one call.
//
// Memory: the solve runs in a forked child whose output array lies in memory shared
// with the parent. The parent watches the distances appear and reads the child's
// VmHWM (peak resident set) from /proc: after the whole call, or after the first two
// passes where a whole call would take minutes (every pass allocates the same
// coefficient matrix and decomposition, and the second pass runs after the first has
// released its own). baseline_MB is the child's resident set before the call (the
// benchmark process it was forked from); growth_MB = peak_MB - baseline_MB is what
// the solver added.
#include <Veltrane.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "process_status.h"
#include "host_scene.h"
#include "solver/distance_solver.h"

namespace {

using veltrane_bench::statusKilobytes;

// The scenes of the benchmark: seed 20000 + n, general position, exact pixels.
veltrane_scenes::HostScene makeProblem(unsigned n) { return veltrane_scenes::hostScene(20000 + n, n); }

void BM_FindDistances(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    const veltrane_scenes::HostScene problem = makeProblem(n);
    std::vector<double> distances(n);
    const std::uint64_t before = veltrane_allocations::allocationCount();
    for (auto _ : state) {
        const bool ok =
            CVeltrane::findDistances(n, problem.objects.data(), problem.rays.data(), distances.data());
        if (!ok)
            state.SkipWithError("the solver refused a consistent scene");
        benchmark::DoNotOptimize(distances.data());
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = veltrane_allocations::allocationCount() - before;
    state.counters["allocations/call"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    const double triples = double(n) * double(veltrane::coefficientRowCount(n));
    state.counters["triples"] = triples;
    state.counters["triples/s"] =
        benchmark::Counter(triples, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindDistances)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
// Seconds a call: one each.
BENCHMARK(BM_FindDistances)->Arg(200)->Arg(300)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

struct SharedState {
    std::atomic<long> baselineKilobytes;
    std::atomic<int> finished;
};

const double notYet = -1.0;

// Peak and baseline resident set of a child solving the n-point problem, watched
// until `passes` distances are written (0: the whole call).
bool measurePeak(unsigned n, unsigned passes, long& peakKilobytes, long& baselineKilobytes)
{
    const veltrane_scenes::HostScene problem = makeProblem(n);
    const std::size_t bytes = sizeof(SharedState) + sizeof(double) * n;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    SharedState* shared = new (block) SharedState();
    shared->baselineKilobytes = -1;
    shared->finished = 0;
    double* distances = reinterpret_cast<double*>(static_cast<char*>(block) + sizeof(SharedState));
    for (unsigned i = 0; i < n; ++i)
        distances[i] = notYet;

    const pid_t child = fork();
    if (child == 0) {
        shared->baselineKilobytes = statusKilobytes("self", "VmRSS");
        CVeltrane::findDistances(n, problem.objects.data(), problem.rays.data(), distances);
        shared->finished = 1;
        for (;;)
            pause();  // the parent reads the peak, then ends the child
    }
    bool measured = false;
    if (child > 0) {
        const volatile double* watched = distances;
        for (;;) {
            if (shared->finished || (passes > 0 && watched[passes - 1] != notYet)) {
                peakKilobytes = statusKilobytes(std::to_string(child), "VmHWM");
                baselineKilobytes = shared->baselineKilobytes;
                measured = peakKilobytes > 0 && baselineKilobytes > 0;
                break;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child)
                break;  // ended without reaching the point of measurement
            usleep(1000);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    munmap(block, bytes);
    return measured;
}

void BM_PeakMemory(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    const unsigned passes = unsigned(state.range(1));
    long peak = 0;
    long baseline = 0;
    for (auto _ : state)
        if (!measurePeak(n, passes, peak, baseline))
            state.SkipWithError("no measurement (needs fork and /proc)");
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["baseline_MB"] = double(baseline) / 1024.0;
    state.counters["growth_MB"] = double(peak - baseline) / 1024.0;
    state.counters["passes_watched"] = passes > 0 ? passes : n;
}
// Arguments: n, then the passes watched (0 = the whole call).
BENCHMARK(BM_PeakMemory)
    ->Args({5, 0})
    ->Args({10, 0})
    ->Args({20, 0})
    ->Args({50, 0})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({300, 0})
    ->Args({500, 2})
    ->Args({1000, 2})
    ->Args({2000, 2})
    ->Args({3000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
