// The least-squares fit of a rig pose, shared by estimatePose's rig form and the robust
// rig pose's final fit on its inliers: starting poses refined by Levenberg–Marquardt over
// every camera's residuals (rig_observations.h), the best described and judged by the
// single camera's rules (fit_verdict.h). Working units.
#pragma once

#include <veltrane/pose.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pose/admission.h"
#include "pose/fit_verdict.h"
#include "pose/principal_frame.h"
#include "pose/result_description.h"
#include "pose/starting_poses.h"

namespace veltrane {
namespace pose_detail {

// The fit from `starts`, each refined; then searchMore(inDoubt, refineAll) may add more
// (inDoubt() tells whether the candidates so far leave doubt, refineAll(poses) refines
// more starts). Three points are underdetermined: every pose found, best first.
template <class Observations, class SearchMore>
PoseResult fitRigPose(const Observations& observations, const std::vector<Pose>& starts, const PoseOptions& options,
                      SearchMore searchMore)
{
    const std::size_t n = observations.size();
    std::vector<Vector3> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = observations.objectPoint(i);
    const ObjectSpread spread = objectSpread(principalFrame(n, points.data()));
    if (spread.degenerate)
        return failure(PoseStatus::degenerateGeometry, spread.degenerate);
    PoseResult result;
    result.pixelUnits = true;
    result.planar = spread.flatness < options.planarityThreshold;
    const double limit = options.maximumRmsPixels;
    const RefinementOptions refinement = refinementOf(options);
    std::vector<Candidate> candidates;
    const auto refineAll = [&](const std::vector<Pose>& poses) {
        const std::size_t known = candidates.size();
        for (const Pose& start : poses) {
            const Candidate candidate = refinedCandidate(observations, start, refinement);
            if (std::isfinite(candidate.cost))
                candidates.push_back(candidate);
        }
        dropRediscovered(candidates, known, spread.largest);
    };
    refineAll(starts);
    if (n > 3)
        searchMore([&] { return startsInDoubt(observations, candidates, n, limit, spread.largest); }, refineAll);
    if (candidates.empty()) {
        PoseResult none = failure(PoseStatus::inconsistent,
                                  "inconsistent: no pose found puts every point in front of its camera "
                                  "(wrong correspondences or cam_from_rig?)");
        none.pixelUnits = true;
        return none;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    static_cast<PoseEstimate&>(result) = describe(observations, candidates[0]);
    if (n == 3) {
        for (std::size_t c = 1; c < candidates.size(); ++c)
            result.alternatives.push_back(describe(observations, candidates[c]));
        result.status = PoseStatus::underdetermined;
        result.message = "underdetermined: three points do not determine the rig pose; " +
                         std::to_string(candidates.size()) +
                         (candidates.size() == 1 ? " pose fits" : " poses fit") + " them, best first";
        return result;
    }
    judgeFit(result, limit);
    return result;
}

}  // namespace pose_detail
}  // namespace veltrane
