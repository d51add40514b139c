// The pose pipeline stage by stage, on the scenes of pose_benchmark.cpp (general, 1 px):
// the three-point poses of two triples of the five most spread points (the start of an
// object that spans depth), Levenberg–Marquardt over every point from the best of them;
// and the stages that run when that start leaves doubt: the linear stage on its five
// well-spread points, the distances refined against the law of cosines, their robust
// alignment and LM from that start. What estimatePose adds beyond the stages it runs is
// admission, the planar and collinear checks, the scoring of the three-point poses, the
// candidates' bookkeeping, the description of the winner (distances, residuals,
// covariance, distance σ) and the camera-misfit test.
#include <veltrane/pose.h>

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "pose/alignment.h"
#include "pose/distance_refinement.h"
#include "pose/linear_stage.h"
#include "pose/minimal/p3p.h"
#include "pose/planar_start.h"
#include "pose/levenberg_marquardt.h"
#include "pose/observations.h"
#include "scene_generator.h"

namespace {

using namespace veltrane;
using namespace veltrane::pose_detail;

struct Stages {
    std::vector<Vector3> points, rays;
    std::vector<double> pixels;
    std::vector<std::size_t> subset;
    std::vector<double> linear, refined;
    std::vector<Vector3> subsetPoints, cameraPoints;
    Pose start;             // the linear stage's
    Pose threePointStart;   // the three-point pose that fits every point best
};

const int startTriples[2][3] = {{0, 1, 2}, {1, 3, 4}};

// The three-point poses of the two triples of the spread subset; their count.
int threePointPoses(const Stages& s, Pose poses[2 * maximumP3PSolutions])
{
    int count = 0;
    for (const auto& triple : startTriples) {
        const Vector3 rays[3] = {s.rays[s.subset[triple[0]]], s.rays[s.subset[triple[1]]], s.rays[s.subset[triple[2]]]};
        const Vector3 points[3] = {s.points[s.subset[triple[0]]], s.points[s.subset[triple[1]]],
                                   s.points[s.subset[triple[2]]]};
        count += solveP3P(rays, points, poses + count);
    }
    return count;
}

Stages makeStages(unsigned n)
{
    veltrane_scenes::SceneOptions options;
    options.pointCount = n;
    options.noisePixels = 1.0;
    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(30000 + n, options);
    Stages s;
    for (unsigned i = 0; i < n; ++i) {
        s.points.push_back({scene.objectPoints[i].x, scene.objectPoints[i].y, scene.objectPoints[i].z});
        s.rays.push_back({scene.rays[i].x, scene.rays[i].y, scene.rays[i].z});
        s.pixels.insert(s.pixels.end(), {scene.pixels[i][0], scene.pixels[i][1]});
    }
    s.subset = spreadSubset(n, s.points.data(), 5);
    s.linear = linearDistances(s.points.data(), s.rays.data(), s.subset);
    s.refined = refineDistances(s.points.data(), s.rays.data(), s.subset, s.linear);
    for (std::size_t k = 0; k < s.subset.size(); ++k)
        if (std::isfinite(s.refined[k])) {
            const Vector3& ray = s.rays[s.subset[k]];
            s.subsetPoints.push_back(s.points[s.subset[k]]);
            s.cameraPoints.push_back((s.refined[k] / norm(ray)) * ray);
        }
    alignPointsRobustly(s.subsetPoints.size(), s.subsetPoints.data(), s.cameraPoints.data(), s.start.rotation,
                        s.start.translation);
    const CameraIntrinsics k{veltrane_scenes::focalLength, veltrane_scenes::focalLength, veltrane_scenes::principalX,
                             veltrane_scenes::principalY};
    const PinholeObservations refiner(n, s.points.data(), s.pixels.data(), k);
    Pose poses[2 * maximumP3PSolutions];
    const int count = threePointPoses(s, poses);
    double best = HUGE_VAL;
    for (int c = 0; c < count; ++c) {
        const double cost = poseCost(refiner, poses[c]);
        if (cost < best) {
            best = cost;
            s.threePointStart = poses[c];
        }
    }
    return s;
}

const CameraIntrinsics camera{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                              veltrane_scenes::principalX, veltrane_scenes::principalY};

void BM_StagePrincipalFrame(benchmark::State& state)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(principalFrame(s.points.size(), s.points.data()));
}

void BM_StageThreePointPoses(benchmark::State& state)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    for (auto _ : state) {
        const std::vector<std::size_t> subset = spreadSubset(s.points.size(), s.points.data(), 5);
        Pose poses[2 * maximumP3PSolutions];
        benchmark::DoNotOptimize(subset.data());
        benchmark::DoNotOptimize(threePointPoses(s, poses));
    }
}

void BM_StageLinear(benchmark::State& state)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    for (auto _ : state) {
        const std::vector<std::size_t> subset = spreadSubset(s.points.size(), s.points.data(), 5);
        benchmark::DoNotOptimize(linearDistances(s.points.data(), s.rays.data(), subset));
    }
}

void BM_StageDistanceRefinement(benchmark::State& state)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(refineDistances(s.points.data(), s.rays.data(), s.subset, s.linear));
}

void BM_StageAlignment(benchmark::State& state)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    for (auto _ : state) {
        Pose pose;
        benchmark::DoNotOptimize(alignPointsRobustly(s.subsetPoints.size(), s.subsetPoints.data(),
                                                     s.cameraPoints.data(), pose.rotation, pose.translation));
    }
}

void levenbergMarquardt(benchmark::State& state, Pose Stages::*start)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    const PinholeObservations refiner(s.points.size(), s.points.data(), s.pixels.data(), camera);
    unsigned iterations = 0;
    for (auto _ : state) {
        Pose pose = s.*start;
        iterations = refinePose(refiner, pose, RefinementOptions()).iterations;
        benchmark::DoNotOptimize(pose.rotation.data());
    }
    state.counters["iterations"] = iterations;
}

void BM_StageLevenbergMarquardt(benchmark::State& state) { levenbergMarquardt(state, &Stages::start); }
void BM_StageLevenbergMarquardtFromThreePoints(benchmark::State& state)
{
    levenbergMarquardt(state, &Stages::threePointStart);
}

void BM_StageWholeCall(benchmark::State& state)
{
    const Stages s = makeStages(unsigned(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(estimatePose(s.points.size(), &s.points[0][0], s.pixels.data(), camera));
}

#define VELTRANE_STAGE(name) BENCHMARK(name)->Arg(5)->Arg(10)->Arg(20)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)
VELTRANE_STAGE(BM_StagePrincipalFrame);
VELTRANE_STAGE(BM_StageThreePointPoses);
VELTRANE_STAGE(BM_StageLevenbergMarquardtFromThreePoints);
VELTRANE_STAGE(BM_StageLinear);
VELTRANE_STAGE(BM_StageDistanceRefinement);
VELTRANE_STAGE(BM_StageAlignment);
VELTRANE_STAGE(BM_StageLevenbergMarquardt);
VELTRANE_STAGE(BM_StageWholeCall);

}  // namespace
