// Throughput on threads: estimatePoses on 20,000 frames of 10 points (general, 1 px) at
// 1 ... all threads (the call alone: freeing its results afterwards is not timed), and
// the distance passes of findDistances on n = 100 and 300 at 1 ... all threads. Real time; frames/s and the speed-up over one thread per thread
// follow from the rows (docs/performance.md). A compute-only loop of the same length on
// the same threads shows the machine's own ceiling.
#include <veltrane/batch.h>
#include <veltrane/distances.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "host_scene.h"
#include "parallel/parallel_for.h"
#include "scene_generator.h"

namespace {

struct Batch {
    std::vector<std::vector<double>> points, pixels;
    std::vector<veltrane::PoseFrame> frames;
};

const Batch& batchOfFrames()
{
    static const Batch batch = [] {
        Batch b;
        const std::size_t count = 20000;
        for (std::size_t f = 0; f < count; ++f) {
            veltrane_scenes::SceneOptions options;
            options.noisePixels = 1.0;
            const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(50000 + f, options);
            std::vector<double> p, q;
            for (std::size_t i = 0; i < scene.objectPoints.size(); ++i) {
                p.insert(p.end(), {scene.objectPoints[i].x, scene.objectPoints[i].y, scene.objectPoints[i].z});
                q.insert(q.end(), {scene.pixels[i][0], scene.pixels[i][1]});
            }
            b.points.push_back(p);
            b.pixels.push_back(q);
        }
        for (std::size_t f = 0; f < count; ++f)
            b.frames.push_back({b.points[f].size() / 3, b.points[f].data(), b.pixels[f].data(), nullptr});
        return b;
    }();
    return batch;
}

void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    const unsigned cores = veltrane::availableCores();
    for (unsigned t : {1u, 2u, 4u, 8u, 12u})
        if (t < cores)
            benchmark->Arg(t);
    benchmark->Arg(cores);
}

void BM_EstimatePosesBatch(benchmark::State& state)
{
    const Batch& batch = batchOfFrames();
    const veltrane::CameraIntrinsics camera{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                                            veltrane_scenes::principalX, veltrane_scenes::principalY};
    veltrane::BatchOptions options;
    options.threads = unsigned(state.range(0));
    for (auto _ : state) {
        std::vector<veltrane::PoseResult> results = veltrane::estimatePoses(batch.frames, camera, options);
        benchmark::DoNotOptimize(results.data());
        // Freeing 20,000 results on one thread is the caller's affair, not the batch's.
        state.PauseTiming();
        results = std::vector<veltrane::PoseResult>();
        state.ResumeTiming();
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(batch.frames.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EstimatePosesBatch)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same frames on the same pool, each result dropped as soon as it is made: the
// batch without the storage of 20,000 results (fresh pages for every thread's heap).
void BM_EstimatePoseDropped(benchmark::State& state)
{
    const Batch& batch = batchOfFrames();
    const veltrane::CameraIntrinsics camera{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                                            veltrane_scenes::principalX, veltrane_scenes::principalY};
    std::vector<double> rms(batch.frames.size());
    for (auto _ : state) {
        veltrane::parallelFor(batch.frames.size(), unsigned(state.range(0)), 0, [&](std::size_t f, unsigned) {
            const veltrane::PoseFrame& frame = batch.frames[f];
            rms[f] = veltrane::estimatePose(frame.n, frame.objectPoints, frame.measurements, camera).rms;
        });
        benchmark::DoNotOptimize(rms.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(batch.frames.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EstimatePoseDropped)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

// 20,000 items of pure arithmetic (about 20 us each, no memory traffic) on the same pool:
// what the threads give where nothing but the cores is shared.
void BM_ComputeOnlyCeiling(benchmark::State& state)
{
    const std::size_t count = 20000;
    std::vector<double> sums(count);
    for (auto _ : state) {
        veltrane::parallelFor(count, unsigned(state.range(0)), 0, [&](std::size_t item, unsigned) {
            double x = double(item);
            for (int k = 0; k < 4000; ++k)
                x = std::sqrt(x * 1.0000001 + 1.0);
            sums[item] = x;
        });
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["items/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ComputeOnlyCeiling)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FindDistancesThreads(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    const veltrane_scenes::HostScene problem = veltrane_scenes::hostScene(20000 + n, n);
    std::vector<double> distances(n);
    for (auto _ : state) {
        if (!veltrane::findDistances(n, &problem.objects[0].x, &problem.rays[0].x, distances.data(),
                                     unsigned(state.range(1))))
            state.SkipWithError("the solver refused a consistent scene");
        benchmark::DoNotOptimize(distances.data());
    }
}
void distanceThreadCounts(benchmark::internal::Benchmark* benchmark)
{
    const unsigned cores = veltrane::availableCores();
    for (int n : {100, 300})
        for (unsigned t : {1u, 2u, 4u, 8u, 12u, cores})
            if (t <= cores)
                benchmark->Args({n, int(t)});
}
BENCHMARK(BM_FindDistancesThreads)->Apply(distanceThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
