// One call of the generalized three-point solver and of the upright two-point solvers
// (every real solution) on a fixed cycle of seeded exact scenes, so that branch prediction
// sees the variety of real use. The counters give the solutions per call and, over the
// cycle, the median and largest error of the solution nearest the truth (rotation in rad,
// translation relative to 1 + ‖t‖) and the share of scenes whose truth is missed by 1e-6.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pose/minimal/gp3p.h"
#include "pose/minimal/upright_p2p.h"
#include "scene_generator.h"

namespace {

using veltrane::Vector3;
using namespace veltrane::pose_detail;

constexpr std::size_t cycle = 10000;

template <int Count>
struct Scene {
    Vector3 centres[Count], directions[Count], points[Count];
    Vector3 vertical, objectVertical;  // of the upright scenes
    Pose truth;
};

Vector3 randomVector(veltrane_scenes::SceneRandom& random, double size)
{
    return {random.uniform(-size, size), random.uniform(-size, size), random.uniform(-size, size)};
}

// Centres `spread` apart (0: one camera at the origin); points 2–10 from their camera.
template <int Count>
std::vector<Scene<Count>> makeScenes(double spread, std::uint64_t seed)
{
    veltrane_scenes::SceneRandom random(seed);
    std::vector<Scene<Count>> scenes(cycle);
    for (Scene<Count>& scene : scenes) {
        scene.truth.rotation = random.rotation().m;
        scene.truth.translation = randomVector(random, 1.0);
        for (int i = 0; i < Count; ++i) {
            scene.centres[i] = randomVector(random, spread);
            Vector3 direction = {random.uniform(-1, 1), random.uniform(-1, 1), 1.0};
            direction = (random.uniform(2, 10) / norm(direction)) * direction;
            scene.directions[i] = direction;
            scene.points[i] = multiplyTransposed(scene.truth.rotation, scene.centres[i] + direction - scene.truth.translation);
        }
        const veltrane_scenes::Vector3 up = random.unitVector();
        scene.vertical = {up.x, up.y, up.z};
        scene.objectVertical = multiplyTransposed(scene.truth.rotation, scene.vertical);
    }
    return scenes;
}

// The accuracy counters over the whole cycle, outside the timed loop.
template <int Count, int Maximum, class Solve>
void accuracyCounters(benchmark::State& state, const std::vector<Scene<Count>>& scenes, Solve solve)
{
    std::vector<double> rotationErrors, translationErrors;
    std::size_t missed = 0;
    for (const Scene<Count>& scene : scenes) {
        Pose poses[Maximum];
        const int count = solve(scene, poses);
        double bestR = INFINITY, bestT = INFINITY;
        for (int s = 0; s < count; ++s) {
            const double r = rotationAngle(poses[s].rotation, scene.truth.rotation);
            const double t = norm(poses[s].translation - scene.truth.translation) / (1.0 + norm(scene.truth.translation));
            if (r + t < bestR + bestT)
                bestR = r, bestT = t;
        }
        missed += !(bestR + bestT < 1e-6);
        rotationErrors.push_back(bestR), translationErrors.push_back(bestT);
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["rotation_median"] = median(rotationErrors);
    state.counters["translation_median"] = median(translationErrors);
    state.counters["rotation_max"] = *std::max_element(rotationErrors.begin(), rotationErrors.end());
    state.counters["translation_max"] = *std::max_element(translationErrors.begin(), translationErrors.end());
    state.counters["missed_share"] = double(missed) / double(scenes.size());
}

template <int Count, int Maximum, class Solve>
void run(benchmark::State& state, const std::vector<Scene<Count>>& scenes, Solve solve)
{
    std::size_t k = 0;
    long solutions = 0;
    Pose poses[Maximum];
    for (auto _ : state) {
        solutions += solve(scenes[k], poses);
        benchmark::DoNotOptimize(poses);
        k = k + 1 == scenes.size() ? 0 : k + 1;
    }
    state.counters["solutions_per_call"] = double(solutions) / double(state.iterations());
    accuracyCounters<Count, Maximum>(state, scenes, solve);
}

int generalizedP3P(const Scene<3>& scene, Pose* poses)
{
    return solveGeneralizedP3P(scene.centres, scene.directions, scene.points, poses);
}

// The range argument is the rig's spread as a power of ten: 0 (1), −3, −6, −9, and −99 for
// a single camera.
void BM_GeneralizedP3P(benchmark::State& state)
{
    const double spread = state.range(0) == -99 ? 0.0 : std::pow(10.0, double(state.range(0)));
    const std::vector<Scene<3>> scenes = makeScenes<3>(spread, 2013);
    run<3, maximumGeneralizedP3PSolutions>(state, scenes, generalizedP3P);
}
BENCHMARK(BM_GeneralizedP3P)->Arg(0)->Arg(-3)->Arg(-6)->Arg(-9)->Arg(-99);

void BM_UprightP2P(benchmark::State& state)
{
    const std::vector<Scene<2>> scenes = makeScenes<2>(0.0, 2010);
    run<2, maximumUprightP2PSolutions>(state, scenes, [](const Scene<2>& scene, Pose* poses) {
        return solveUprightP2P(scene.vertical, scene.objectVertical, scene.directions, scene.points, poses);
    });
}
BENCHMARK(BM_UprightP2P);

void BM_GeneralizedUprightP2P(benchmark::State& state)
{
    const std::vector<Scene<2>> scenes = makeScenes<2>(1.0, 2011);
    run<2, maximumUprightP2PSolutions>(state, scenes, [](const Scene<2>& scene, Pose* poses) {
        return solveGeneralizedUprightP2P(scene.vertical, scene.objectVertical, scene.centres, scene.directions,
                                          scene.points, poses);
    });
}
BENCHMARK(BM_GeneralizedUprightP2P);

}  // namespace
