// veltrane::estimatePose end to end on seeded scenes with 1 px of pixel noise, general and
// planar, n = 5 to 2000: one call per iteration. The linear stage's cost is bounded (five
// points), so beyond it the time should grow linearly with n.
// Memory, over one extra untimed call as in svd_benchmark.cpp: allocations counts the
// operator new calls, growth_kB the rise of the resident set's high-water mark after the
// heap's free pages have been handed back and the mark reset (page resolution, 4 kB).
#include <veltrane/pose.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "process_status.h"
#include "scene_generator.h"

namespace {

struct Problem {
    std::vector<double> points;  // n × 3
    std::vector<double> pixels;  // n × 2
};

Problem makeProblem(unsigned n, veltrane_scenes::SceneKind kind)
{
    veltrane_scenes::SceneOptions options;
    options.pointCount = n;
    options.kind = kind;
    options.noisePixels = 1.0;
    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(30000 + n, options);
    Problem problem;
    for (std::size_t i = 0; i < n; ++i) {
        const veltrane_scenes::Vector3& p = scene.objectPoints[i];
        problem.points.insert(problem.points.end(), {p.x, p.y, p.z});
        problem.pixels.insert(problem.pixels.end(), {scene.pixels[i][0], scene.pixels[i][1]});
    }
    return problem;
}

void estimate(benchmark::State& state, veltrane_scenes::SceneKind kind)
{
    const unsigned n = unsigned(state.range(0));
    const Problem problem = makeProblem(n, kind);
    const veltrane::CameraIntrinsics intrinsics{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                                                veltrane_scenes::principalX, veltrane_scenes::principalY};
    double growth = -1.0;
    std::uint64_t allocations = 0;
    malloc_trim(0);
    if (veltrane_bench::resetHighWaterMark()) {
        const long before = veltrane_bench::statusKilobytes("self", "VmRSS");
        const std::uint64_t allocationsBefore = veltrane_allocations::allocationCount();
        const veltrane::PoseResult result =
            veltrane::estimatePose(n, problem.points.data(), problem.pixels.data(), intrinsics);
        allocations = veltrane_allocations::allocationCount() - allocationsBefore;
        const long peak = veltrane_bench::statusKilobytes("self", "VmHWM");
        benchmark::DoNotOptimize(result.rotation.data());
        if (before > 0 && peak > 0)
            growth = double(peak - before);
    }
    for (auto _ : state) {
        const veltrane::PoseResult result =
            veltrane::estimatePose(n, problem.points.data(), problem.pixels.data(), intrinsics);
        if (result.status != veltrane::PoseStatus::solved) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(result.rotation.data());
    }
    state.counters["points/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["growth_kB"] = growth;
    state.counters["allocations"] = double(allocations);
}

void BM_EstimatePoseGeneral(benchmark::State& state) { estimate(state, veltrane_scenes::SceneKind::general); }
void BM_EstimatePosePlanar(benchmark::State& state) { estimate(state, veltrane_scenes::SceneKind::planar); }

BENCHMARK(BM_EstimatePoseGeneral)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Arg(1000)->Arg(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimatePosePlanar)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Arg(1000)->Arg(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
