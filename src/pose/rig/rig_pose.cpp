// The least-squares rig pose behind include/veltrane/rig.h: admission (rig_setup.h), the
// starts (the generalized three-point poses of a few well-spread triples across the
// cameras, and the pose of the camera that holds most of the points, taken into the rig
// frame), refined over every camera (rig_fit.h), in the caller's units.
#include <veltrane/rig.h>

#include <vector>

#include "pose/minimal/gp3p.h"
#include "pose/rig/rig_fit.h"
#include "pose/rig/rig_setup.h"

namespace veltrane {

using namespace pose_detail;

namespace {

// Every generalized three-point pose of the spread triples (starting_poses.h).
std::vector<Pose> generalizedThreePointStarts(const RigProblem& rig, std::size_t most)
{
    const Vector3* X = rig.problem.objectPoints.data();
    std::vector<Pose> starts;
    for (const std::array<std::size_t, 3>& triple : spreadTriples(rig.problem.n, X, most)) {
        Vector3 centres[3], directions[3], points[3];
        for (int k = 0; k < 3; ++k) {
            centres[k] = rig.centres[triple[std::size_t(k)]];
            directions[k] = rig.directions[triple[std::size_t(k)]];
            points[k] = X[triple[std::size_t(k)]];
        }
        Pose poses[maximumGeneralizedP3PSolutions];
        const int solutions = solveGeneralizedP3P(centres, directions, points, poses);
        starts.insert(starts.end(), poses, poses + solutions);
    }
    return starts;
}

// The single camera's pose of the camera with most points (four at least), in the rig
// frame: a rig whose points are all in one camera gets that camera's optimum, and where
// the generalized starts leave doubt it is one more start near the optimum when that
// camera holds many of the points. False when that camera alone finds no pose.
bool bestCameraStart(const RigProblem& rig, const PoseOptions& options, Pose& start)
{
    const RigCameraPart* best = nullptr;
    for (const std::unique_ptr<RigCameraPart>& camera : rig.setup.cameras)
        if (!best || camera->points.size() > best->points.size())
            best = camera.get();
    const std::size_t count = best->points.size();
    if (count < 4)
        return false;
    std::vector<double> points;
    for (std::size_t i : best->points)
        points.insert(points.end(), rig.problem.objectPoints[i].begin(), rig.problem.objectPoints[i].end());
    PoseOptions alone = options;
    alone.checkCamera = false;
    const PoseResult seen = estimatePose(count, points.data(), best->pixels.data(), *best->camera, alone);
    if (seen.distances.empty())
        return false;
    Pose pose;
    pose.rotation = seen.rotation;
    pose.translation = seen.translation;
    start = rigPose(*best, pose);
    return true;
}

bool holdsEveryPoint(const RigProblem& rig)
{
    for (const std::unique_ptr<RigCameraPart>& camera : rig.setup.cameras)
        if (camera->points.size() == rig.problem.n)
            return true;
    return false;
}

}  // namespace

PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels,
                        const std::uint32_t* cameraOfPoint, const Rig& rig, const PoseOptions& options)
{
    return withoutExceptions<PoseResult>(n, [&]() -> PoseResult {
        RigProblem admitted;
        PoseResult refused = admitRig(n, objectPoints, pixels, cameraOfPoint, rig, false, admitted);
        if (refused.status != PoseStatus::solved)
            return refused;
        const RigObservations observations(admitted.setup, admitted.problem.objectPoints.data());
        std::vector<Pose> starts;
        Pose start;
        bool cameraStartTried = false;
        if (n == 3) {
            starts = generalizedThreePointStarts(admitted, 1);
        } else {
            if (holdsEveryPoint(admitted)) {
                cameraStartTried = true;
                if (bestCameraStart(admitted, options, start))
                    starts.push_back(start);
            }
            if (bestStartOnSample(observations, admitted.problem.objectPoints.data(),
                                  generalizedThreePointStarts(admitted, 2), start))
                starts.push_back(start);
        }
        const auto searchMore = [&](const auto& inDoubt, const auto& refineAll) {
            if (!inDoubt())
                return;
            refineAll(generalizedThreePointStarts(admitted, 4));
            if (!cameraStartTried && bestCameraStart(admitted, options, start))
                refineAll({start});
        };
        PoseResult result = fitRigPose(observations, starts, options, searchMore);
        if (!result.distances.empty()) {
            distancesFromOwnCameras(admitted.setup, admitted.problem.objectPoints.data(), result);
            for (PoseEstimate& other : result.alternatives)
                distancesFromOwnCameras(admitted.setup, admitted.problem.objectPoints.data(), other);
        }
        return rigResultInCallerUnits(std::move(result), admitted);
    });
}

}  // namespace veltrane
