// The robust rig pose behind include/veltrane/rig.h: the absolute-pose estimator's scoring,
// sequential verification and local optimisation over the rig's observations, its samples
// solved by the generalized three-point pose; the search, the fit on the inliers (the rig's
// least squares from the search's pose) and the verdict are the single camera's steps
// (robust/robust_steps.h).
#include <veltrane/rig.h>

#include <cmath>
#include <string>
#include <vector>

#include "pose/minimal/gp3p.h"
#include "pose/rig/rig_fit.h"
#include "pose/rig/rig_setup.h"
#include "pose/robust/absolute_pose_estimator.h"
#include "pose/robust/robust_steps.h"

namespace veltrane {

using namespace pose_detail;

namespace {

// The absolute-pose estimator whose hypotheses come from rays that start at their own
// cameras' centres.
class RigPoseEstimator : public AbsolutePoseEstimator<RigObservations> {
public:
    RigPoseEstimator(const RigObservations& observations, const RigProblem& rig, double threshold)
        : AbsolutePoseEstimator<RigObservations>(observations, rig.directions.data(), threshold), rig_(rig)
    {
    }

    int generate(const std::size_t* sample, Pose* models) const
    {
        Vector3 centres[3], directions[3], points[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = sample[k];
            if (!std::isfinite(rig_.directions[i][0]))
                return 0;
            centres[k] = rig_.centres[i];
            directions[k] = rig_.directions[i];
            points[k] = rig_.problem.objectPoints[i];
        }
        return solveGeneralizedP3P(centres, directions, points, models);
    }

private:
    const RigProblem& rig_;
};

// The points the threshold would catch at random: every point times the share of the
// measured region that one threshold disc covers, the region being the box of every
// camera's pixels together (the cameras' images share their pixel range; a box per camera
// would be a sliver for a camera of two points, which chance would then always explain).
double expectedByChance(const RigProblem& rig, double threshold)
{
    const std::size_t n = rig.problem.n;
    return double(n) * thresholdCoverage(n, rig.pixels, nullptr, threshold);
}

RobustPoseResult solveRigRobust(const RigProblem& rig, const RobustPoseOptions& options)
{
    const std::size_t n = rig.problem.n;
    const double threshold = options.thresholdPixels;
    RobustPoseResult result;
    result.pixelUnits = true;
    result.inliers.assign(n, false);
    const RigObservations observations(rig.setup, rig.problem.objectPoints.data());
    const RigPoseEstimator estimator(observations, rig, threshold);
    Pose pose;
    if (!searchPose<RigPoseEstimator, maximumGeneralizedP3PSolutions>(estimator, options, pose, result)) {
        result.status = PoseStatus::inconsistent;
        result.message = "inconsistent: 0 of " + std::to_string(n) +
                         " points are inliers: no sample of three gave a pose that the points confirm";
        return result;
    }
    const auto fitInliers = [&](const std::vector<std::size_t>& subset, const Pose& start, const PoseOptions& fit) {
        const SubsetObservations<RigObservations> inliers(observations, subset.data(), subset.size());
        if (subset.size() < 4)
            return failure(PoseStatus::degenerateGeometry, "too few inliers to fit");
        return fitRigPose(inliers, {start}, fit, [](auto&&...) {});
    };
    const PoseResult fit = fitOnInliers(estimator, options, pose, fitInliers);
    describeAtPose(n, rig.problem.objectPoints.data(), observations, estimator, fit, pose, result);
    distancesFromOwnCameras(rig.setup, rig.problem.objectPoints.data(), result);
    judgeInliers(n, expectedByChance(rig, threshold), true, options, fit.status, result);
    return result;
}

}  // namespace

RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints, const double* pixels,
                                    const std::uint32_t* cameraOfPoint, const Rig& rig,
                                    const RobustPoseOptions& options)
{
    return withoutExceptions<RobustPoseResult>(n, [&]() -> RobustPoseResult {
        if (const std::string problem = robustOptionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        if (n < 4)
            return failure<RobustPoseResult>(PoseStatus::tooFewPoints, "too few points: " + std::to_string(n) +
                                                                           " given, at least 4 needed for the robust pose");
        RigProblem admitted;
        const PoseResult refused = admitRig(n, objectPoints, pixels, cameraOfPoint, rig, true, admitted);
        if (refused.status != PoseStatus::solved)
            return failure<RobustPoseResult>(refused.status, refused.message);
        RobustPoseResult result = solveRigRobust(admitted, options);
        const unsigned samples = result.samples;
        const RobustStop stop = result.stop;
        result = rigResultInCallerUnits(std::move(result), admitted);
        result.samples = samples;
        result.stop = stop;
        return result;
    });
}

}  // namespace veltrane
