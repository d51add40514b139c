// The pose through a camera model against the pinhole pose at the same n: the scenes of
// pose_benchmark.cpp (general, 1 px of noise), their pixels made by the model. The
// pinhole figures are BM_EstimatePoseGeneral's; PinholeWithoutCheck is the same call
// without the camera-misfit test, which both forms run by default.
#include <veltrane/pose.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "scene_generator.h"

namespace {

// Both arrays are passed to estimatePose as raw pointers without a length, so n must travel beside
// them.
struct Problem {
    std::vector<double> points;  // n × 3
    std::vector<double> pixels;  // n × 2
};

// Takes only the object points and the pose from the generated scene and projects each point
// afresh through camera, so at one n every model sees the same geometry. Both seeds depend on n
// alone: n = 10 gives scene 30010 and noise stream 10 for each camera.
Problem makeProblem(unsigned n, const veltrane::Camera& camera)
{
    veltrane_scenes::SceneOptions options;
    options.pointCount = n;
    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(30000 + n, options);
    veltrane_scenes::SceneRandom noise(n);
    Problem problem;
    for (std::size_t i = 0; i < n; ++i) {
        const veltrane_scenes::Vector3& p = scene.objectPoints[i];
        const veltrane_scenes::Vector3 x = scene.rotation.apply(p) + scene.translation;
        std::array<double, 2> pixel;
        veltrane::projectPoint(camera, {x.x, x.y, x.z}, pixel);
        problem.points.insert(problem.points.end(), {p.x, p.y, p.z});
        // A braced list is evaluated left to right, so the noise in x is drawn before that in y
        // and the pixels stay reproducible.
        problem.pixels.insert(problem.pixels.end(), {pixel[0] + noise.normal(), pixel[1] + noise.normal()});
    }
    return problem;
}

void estimate(benchmark::State& state, const veltrane::Camera& camera, bool check = true)
{
    const unsigned n = unsigned(state.range(0));
    const Problem problem = makeProblem(n, camera);
    veltrane::PoseOptions options;
    options.checkCamera = check;
    for (auto _ : state) {
        const veltrane::PoseResult result =
            veltrane::estimatePose(n, problem.points.data(), problem.pixels.data(), camera, options);
        // SkipWithError does not leave the loop by itself, hence the break. The message is copied
        // out before result goes out of scope at the end of the pass.
        if (result.status != veltrane::PoseStatus::solved) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(result.rotation.data());
    }
}

void BM_EstimatePoseOpenCV5(benchmark::State& state)
{
    // The last three of the twelve parameters are zero, which leaves five non-zero coefficients
    // after the first four values.
    estimate(state, {veltrane::CameraModel::fullOpencv,
                     {800, 800, 400, 400, -0.2651, -0.0467, 0.00183, -0.00031, 0.2523, 0, 0, 0}});
}

void BM_EstimatePoseFisheye(benchmark::State& state)
{
    estimate(state, {veltrane::CameraModel::opencvFisheye, {800, 800, 400, 400, 0.08, -0.02, 0.005, -0.001}});
}

void BM_EstimatePosePinholeCamera(benchmark::State& state)
{
    estimate(state, {veltrane::CameraModel::pinhole, {800, 800, 400, 400}});
}

void BM_EstimatePosePinholeWithoutCheck(benchmark::State& state)
{
    // Same scenes as BM_EstimatePosePinholeCamera, so the difference between the two is the cost
    // of the check.
    estimate(state, {veltrane::CameraModel::pinhole, {800, 800, 400, 400}}, false);
}

}  // namespace

// Each Arg becomes state.range(0), the number of points.
BENCHMARK(BM_EstimatePoseOpenCV5)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Arg(1000);
BENCHMARK(BM_EstimatePoseFisheye)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Arg(1000);
BENCHMARK(BM_EstimatePosePinholeCamera)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Arg(1000);
BENCHMARK(BM_EstimatePosePinholeWithoutCheck)->Arg(5)->Arg(10)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Arg(1000);
