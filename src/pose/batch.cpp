// estimatePoses and estimatePosesRobust: one call per frame on the shared pool; the result
// of a frame depends on its own input only, so the order in which threads take frames
// changes no bit.
#include <veltrane/batch.h>

#include "parallel/parallel_for.h"

namespace veltrane {

namespace {

// The camera a frame is seen by: its own model, its own pinhole, the batch's model, the
// batch's pinhole, or none (rays).
struct BatchCamera {
    const Camera* model = nullptr;
    const CameraIntrinsics* intrinsics = nullptr;
};

BatchCamera cameraOf(const PoseFrame& frame, const BatchCamera& batch)
{
    if (frame.cameraModel)
        return {frame.cameraModel, nullptr};
    if (frame.camera)
        return {nullptr, frame.camera};
    return batch;
}

PoseResult solveFrame(const PoseFrame& frame, const BatchCamera& camera, const PoseOptions& options)
{
    if (camera.model)
        return estimatePose(frame.n, frame.objectPoints, frame.measurements, *camera.model, options);
    if (camera.intrinsics)
        return estimatePose(frame.n, frame.objectPoints, frame.measurements, *camera.intrinsics, options);
    return estimatePose(frame.n, frame.objectPoints, frame.measurements, options);
}

RobustPoseResult solveFrame(const PoseFrame& frame, const BatchCamera& camera, const RobustPoseOptions& options)
{
    if (camera.model)
        return estimatePoseRobust(frame.n, frame.objectPoints, frame.measurements, *camera.model, options);
    if (camera.intrinsics)
        return estimatePoseRobust(frame.n, frame.objectPoints, frame.measurements, *camera.intrinsics, options);
    return estimatePoseRobust(frame.n, frame.objectPoints, frame.measurements, options);
}

template <class Result, class Options>
std::vector<Result> solveFrames(const std::vector<PoseFrame>& frames, const BatchCamera& camera,
                                const Options& options, unsigned threads)
{
    std::vector<Result> results(frames.size());
    parallelFor(frames.size(), threads, 0, [&](std::size_t i, unsigned) {
        results[i] = solveFrame(frames[i], cameraOf(frames[i], camera), options);
    });
    return results;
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

unsigned batchThreadCount(std::size_t frameCount, unsigned requested)
{
    return threadCountFor(frameCount, requested);
}

}  // namespace veltrane
