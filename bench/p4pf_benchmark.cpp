// One call of the four-point solver with unknown focal length (every solution) on a fixed
// cycle of seeded exact quadruples, f from 300 to 5,000 px; and, once, its accuracy over
// 10⁴ such scenes, as counters: the median and 99th percentile of the relative focal
// error and of the rotation error of the solution nearest the truth, and how often the
// truth is missed (no solution within 1e-6).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pose/minimal/p4pf.h"
#include "scene_generator.h"

namespace {

using veltrane::Vector3;
using namespace veltrane::pose_detail;

// Four pixels and points, and the focal length and rotation that made them.
struct Quadruple {
    double pixels[8];
    Vector3 points[4];
    double focal;
    veltrane::Matrix3 rotation;
};

// Points within the field of view of a 1,000 px image at depths 2 to 10, the camera's pose
// and focal length (log-uniform) random.
std::vector<Quadruple> makeQuadruples(std::size_t count, std::uint64_t seed)
{
    veltrane_scenes::SceneRandom random(seed);
    std::vector<Quadruple> quadruples(count);
    for (Quadruple& q : quadruples) {
        const double focal = 300.0 * std::exp(random.uniform(0, std::log(5000.0 / 300.0)));
        q.focal = focal;
        q.rotation = random.rotation().m;
        const Vector3 translation = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
        for (int i = 0; i < 4; ++i) {
            const double depth = random.uniform(2, 10), half = 500.0 / focal;
            const Vector3 x = {depth * random.uniform(-half, half), depth * random.uniform(-half, half), depth};
            q.pixels[2 * i] = focal * x[0] / x[2];
            q.pixels[2 * i + 1] = focal * x[1] / x[2];
            q.points[i] = multiplyTransposed(q.rotation, x - translation);
        }
    }
    return quadruples;
}

void BM_P4Pf(benchmark::State& state)
{
    const std::vector<Quadruple> quadruples = makeQuadruples(1024, 2017);
    std::size_t k = 0;
    int solutions = 0;
    FocalPose poses[maximumP4PfSolutions];
    for (auto _ : state) {
        const Quadruple& q = quadruples[k++ & 1023];
        solutions += solveP4Pf(q.pixels, q.points, poses);
        benchmark::DoNotOptimize(poses);
    }
    state.counters["solutions_per_call"] = benchmark::Counter(double(solutions) / double(state.iterations()));
}
BENCHMARK(BM_P4Pf);

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

void BM_P4PfAccuracy(benchmark::State& state)
{
    const std::vector<Quadruple> quadruples = makeQuadruples(10000, 2018);
    std::vector<double> focalErrors, rotationErrors;
    int missed = 0;
    for (auto _ : state) {
        focalErrors.clear(), rotationErrors.clear(), missed = 0;
        for (const Quadruple& q : quadruples) {
            FocalPose poses[maximumP4PfSolutions];
            const int count = solveP4Pf(q.pixels, q.points, poses);
            double focalError = INFINITY, rotationError = INFINITY, best = INFINITY;
            for (int s = 0; s < count; ++s) {
                const double f = std::fabs(poses[s].focal - q.focal) / q.focal;
                const double r = rotationAngle(poses[s].pose.rotation, q.rotation);
                if (std::fmax(f, r) < best)
                    best = std::fmax(f, r), focalError = f, rotationError = r;
            }
            missed += !(best < 1e-6);
            focalErrors.push_back(focalError), rotationErrors.push_back(rotationError);
        }
    }
    state.counters["focal_median"] = quantile(focalErrors, 0.5);
    state.counters["focal_p99"] = quantile(focalErrors, 0.99);
    state.counters["rotation_median"] = quantile(rotationErrors, 0.5);
    state.counters["rotation_p99"] = quantile(rotationErrors, 0.99);
    state.counters["missed_of_10000"] = missed;
}
BENCHMARK(BM_P4PfAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
