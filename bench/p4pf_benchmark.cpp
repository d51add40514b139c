// One call of the four-point solver with unknown focal length (every solution) on a fixed
// cycle of seeded exact quadruples, f from 300 to 5,000 px; and, once, its accuracy over
// 10⁴ such scenes, as counters: the median and 99th percentile of the relative focal
// error and of the rotation error of the solution nearest the truth, and how often the
// truth is missed (no solution within 1e-6); and the same with 0.5 px of noise on the
// pixels, where the counters are the errors' median and 90th percentile and how many
// quadruples give no solution at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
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
std::vector<Quadruple> makeQuadruples(std::size_t count, std::uint64_t seed, double noise = 0.0)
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
        if (noise > 0.0)
            for (double& p : q.pixels)
                p += noise * random.normal();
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

// The errors of the solution nearest the truth over 10⁴ scenes; how many have none within
// 1e-6, and how many none at all.
struct Errors {
    std::vector<double> focal, rotation;
    int missed = 0, empty = 0;
};

Errors nearestErrors(const std::vector<Quadruple>& quadruples)
{
    Errors errors;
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
        errors.missed += !(best < 1e-6);
        errors.empty += count == 0;
        errors.focal.push_back(focalError), errors.rotation.push_back(rotationError);
    }
    return errors;
}

// The errors' medians and their quantile `tail`, named `tailName`.
void errorCounters(benchmark::State& state, const Errors& errors, double tail, const std::string& tailName)
{
    state.counters["focal_median"] = quantile(errors.focal, 0.5);
    state.counters["focal_" + tailName] = quantile(errors.focal, tail);
    state.counters["rotation_median"] = quantile(errors.rotation, 0.5);
    state.counters["rotation_" + tailName] = quantile(errors.rotation, tail);
}

// The errors over 10⁴ scenes of the seed, timed once.
Errors timedErrors(benchmark::State& state, std::uint64_t seed, double noise)
{
    const std::vector<Quadruple> quadruples = makeQuadruples(10000, seed, noise);
    Errors errors;
    for (auto _ : state)
        errors = nearestErrors(quadruples);
    return errors;
}

void BM_P4PfAccuracy(benchmark::State& state)
{
    const Errors errors = timedErrors(state, 2018, 0.0);
    errorCounters(state, errors, 0.99, "p99");
    state.counters["missed_of_10000"] = errors.missed;
}
BENCHMARK(BM_P4PfAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_P4PfNoisyAccuracy(benchmark::State& state)
{
    const Errors errors = timedErrors(state, 2019, 0.5);
    errorCounters(state, errors, 0.9, "p90");
    state.counters["none_of_10000"] = errors.empty;
}
BENCHMARK(BM_P4PfNoisyAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
