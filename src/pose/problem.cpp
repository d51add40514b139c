// solvePose: the one place where the kind of observation and the choice of least squares
// or the robust pose pick an entry of the pose library. The batches, the tool and the
// Python binding all come through here.
#include <veltrane/problem.h>

namespace veltrane {

namespace {

// A problem whose kind names a camera it does not have is refused as a null array is.
template <class Result>
Result withoutCamera()
{
    Result result;
    result.status = PoseStatus::badInput;
    result.message = "bad input: pixels without a camera";
    return result;
}

// The entry of the problem's kind: estimate(n, points, measurements[, camera], options).
template <class Result, class Estimate>
Result byKind(const PoseProblem& problem, const Estimate& estimate)
{
    switch (problem.kind) {
    case ObservationKind::pinholePixels:
        if (!problem.intrinsics)
            return withoutCamera<Result>();
        return estimate(*problem.intrinsics);
    case ObservationKind::cameraPixels:
        if (!problem.camera)
            return withoutCamera<Result>();
        return estimate(*problem.camera);
    case ObservationKind::rigPixels:
        if (!problem.rig)
            return withoutCamera<Result>();
        return estimate(problem.cameraOfPoint, *problem.rig);
    case ObservationKind::unknownFocal:
        if (!problem.imageSize)
            return withoutCamera<Result>();
        return estimate(*problem.imageSize);
    case ObservationKind::rays:
        break;
    }
    return estimate();
}

// The options with the problem's own σs, when it has them.
PoseOptions withSigmasOf(const PoseProblem& problem, PoseOptions options)
{
    if (problem.pointSigmas || problem.pointCovariances) {
        options.priors.pointSigmas = problem.pointSigmas;
        options.priors.pointCovariances = problem.pointCovariances;
    }
    return options;
}

}  // namespace

PoseResult solvePose(const PoseProblem& problem, const PoseOptions& options)
{
    const PoseOptions own = withSigmasOf(problem, options);
    return byKind<PoseResult>(problem, [&](const auto&... camera) {
        return estimatePose(problem.count, problem.objectPoints, problem.measurements, camera..., own);
    });
}

RobustPoseResult solvePoseRobust(const PoseProblem& problem, const RobustPoseOptions& options)
{
    RobustPoseOptions own = options;
    own.pose = withSigmasOf(problem, options.pose);
    return byKind<RobustPoseResult>(problem, [&](const auto&... camera) {
        return estimatePoseRobust(problem.count, problem.objectPoints, problem.measurements, camera..., own);
    });
}

RobustPoseResult solvePose(const PoseProblem& problem, const SolveOptions& options)
{
    if (options.robust)
        return solvePoseRobust(problem, *options.robust);
    RobustPoseResult result;
    static_cast<PoseResult&>(result) = solvePose(problem, options.pose);
    return result;
}

}  // namespace veltrane
