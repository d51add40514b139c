// estimatePoses, estimatePosesRobust and solvePoses: one solvePose per frame on the shared
// pool; the result of a frame depends on its own input only, so the order in which threads
// take frames changes no bit.
#include <veltrane/batch.h>

#include <type_traits>

#include "parallel/parallel_for.h"

namespace veltrane {

namespace {

// The batch's camera, for the frames without one of their own: a model, a pinhole, or
// none (rays).
struct BatchCamera {
    const Camera* model = nullptr;
    const CameraIntrinsics* intrinsics = nullptr;
};

// The frame's problem: seen by its own model, its own pinhole, or the batch's camera.
PoseProblem problemOf(const PoseFrame& frame, const BatchCamera& batch)
{
    const bool own = frame.cameraModel || frame.camera;
    return PoseProblem::seenBy(frame.n, frame.objectPoints, frame.measurements,
                               own ? frame.cameraModel : batch.model, own ? frame.camera : batch.intrinsics);
}

// results[i] = solve(i) for every item, on the pool.
template <class Result, class Solve>
std::vector<Result> solveEach(std::size_t count, unsigned threads, const Solve& solve)
{
    std::vector<Result> results(count);
    parallelFor(count, threads, 0, [&](std::size_t i, unsigned) { results[i] = solve(i); });
    return results;
}

template <class Result, class Options>
std::vector<Result> solveFrames(const std::vector<PoseFrame>& frames, const BatchCamera& camera,
                                const Options& options, unsigned threads)
{
    return solveEach<Result>(frames.size(), threads, [&](std::size_t i) -> Result {
        const PoseProblem problem = problemOf(frames[i], camera);
        if constexpr (std::is_same_v<Result, PoseResult>)
            return solvePose(problem, options);
        else
            return solvePoseRobust(problem, options);
    });
}

}  // namespace

std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames, const BatchOptions& options)
{
    return solveFrames<PoseResult>(frames, {}, options.pose, options.threads);
}

std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames, const CameraIntrinsics& camera,
                                      const BatchOptions& options)
{
    return solveFrames<PoseResult>(frames, {nullptr, &camera}, options.pose, options.threads);
}

std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames, const Camera& camera,
                                      const BatchOptions& options)
{
    return solveFrames<PoseResult>(frames, {&camera, nullptr}, options.pose, options.threads);
}

std::vector<RobustPoseResult> estimatePosesRobust(const std::vector<PoseFrame>& frames,
                                                  const RobustBatchOptions& options)
{
    return solveFrames<RobustPoseResult>(frames, {}, options.robust, options.threads);
}

std::vector<RobustPoseResult> estimatePosesRobust(const std::vector<PoseFrame>& frames,
                                                  const CameraIntrinsics& camera, const RobustBatchOptions& options)
{
    return solveFrames<RobustPoseResult>(frames, {nullptr, &camera}, options.robust, options.threads);
}

std::vector<RobustPoseResult> estimatePosesRobust(const std::vector<PoseFrame>& frames, const Camera& camera,
                                                  const RobustBatchOptions& options)
{
    return solveFrames<RobustPoseResult>(frames, {&camera, nullptr}, options.robust, options.threads);
}

std::vector<RobustPoseResult> solvePoses(const std::vector<PoseProblem>& problems, const SolveOptions& options,
                                         unsigned threads)
{
    return solveEach<RobustPoseResult>(problems.size(), threads,
                                       [&](std::size_t i) { return solvePose(problems[i], options); });
}

unsigned batchThreadCount(std::size_t frameCount, unsigned requested)
{
    return threadCountFor(frameCount, requested);
}

}  // namespace veltrane
