// estimatePoses: one estimatePose call per frame on the shared pool; the result of a
// frame depends on its own input only, so the order in which threads take frames
// changes no bit.
#include <veltrane/batch.h>

#include "parallel/parallel_for.h"

namespace veltrane {

namespace {

PoseResult solveFrame(const PoseFrame& frame, const CameraIntrinsics* batchCamera, const PoseOptions& options)
{
    const CameraIntrinsics* camera = frame.camera ? frame.camera : batchCamera;
    if (camera)
        return estimatePose(frame.n, frame.objectPoints, frame.measurements, *camera, options);
    return estimatePose(frame.n, frame.objectPoints, frame.measurements, options);
}

std::vector<PoseResult> solveFrames(const std::vector<PoseFrame>& frames, const CameraIntrinsics* camera,
                                    const BatchOptions& options)
{
    std::vector<PoseResult> results(frames.size());
    parallelFor(frames.size(), options.threads, 0, [&](std::size_t i, unsigned) {
        results[i] = solveFrame(frames[i], camera, options.pose);
    });
    return results;
}

}  // namespace

std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames, const BatchOptions& options)
{
    return solveFrames(frames, nullptr, options);
}

std::vector<PoseResult> estimatePoses(const std::vector<PoseFrame>& frames, const CameraIntrinsics& camera,
                                      const BatchOptions& options)
{
    return solveFrames(frames, &camera, options);
}

unsigned batchThreadCount(std::size_t frameCount, unsigned requested)
{
    return threadCountFor(frameCount, requested);
}

}  // namespace veltrane
