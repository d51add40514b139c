// One call of the three-point solver (every real solution) on a fixed cycle of seeded
// exact triples, so that branch prediction sees the variety of real use.
#include <benchmark/benchmark.h>

#include <vector>

#include "pose/minimal/p3p.h"
#include "scene_generator.h"

namespace {

using veltrane::Vector3;
using namespace veltrane::pose_detail;

struct Triple {
    Vector3 rays[3];
    Vector3 points[3];
};

std::vector<Triple> makeTriples(std::size_t count)
{
    veltrane_scenes::SceneRandom random(2018);
    std::vector<Triple> triples(count);
    for (Triple& triple : triples) {
        const veltrane_scenes::Rotation rotation = random.rotation();
        const Vector3 t = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
        for (int i = 0; i < 3; ++i) {
            const double depth = random.uniform(2, 10);
            const Vector3 x = {depth * random.uniform(-0.5, 0.5), depth * random.uniform(-0.5, 0.5), depth};
            triple.rays[i] = x;
            triple.points[i] = multiplyTransposed(rotation.m, x - t);
        }
    }
    return triples;
}

void BM_P3P(benchmark::State& state)
{
    const std::vector<Triple> triples = makeTriples(1024);
    std::size_t k = 0;
    int solutions = 0;
    for (auto _ : state) {
        Pose poses[maximumP3PSolutions];
        const Triple& triple = triples[k++ & 1023];
        solutions += solveP3P(triple.rays, triple.points, poses);
        benchmark::DoNotOptimize(poses);
    }
    state.counters["solutions_per_call"] = benchmark::Counter(double(solutions) / double(state.iterations()));
}
BENCHMARK(BM_P3P);

// The same calls into one array kept across them, as a caller that holds its poses would:
// the difference from BM_P3P is the cost of constructing four identity poses per call.
void BM_P3PIntoKeptArray(benchmark::State& state)
{
    const std::vector<Triple> triples = makeTriples(1024);
    std::size_t k = 0;
    int solutions = 0;
    Pose poses[maximumP3PSolutions];
    for (auto _ : state) {
        const Triple& triple = triples[k++ & 1023];
        solutions += solveP3P(triple.rays, triple.points, poses);
        benchmark::DoNotOptimize(poses);
    }
    state.counters["solutions_per_call"] = benchmark::Counter(double(solutions) / double(state.iterations()));
}
BENCHMARK(BM_P3PIntoKeptArray);

}  // namespace
