// The choice of starting poses, each refined by Levenberg–Marquardt over every point into
// a candidate: for an object that spans depth the best three-point pose, alone when its
// fit leaves no doubt; otherwise the linear stage with its distances refined and a robust
// alignment (and, for a nearly planar object, both homography poses), then, while the
// candidates leave doubt, each point left out of the linear stage in turn, the
// three-point poses of a few well-spread triples and of every triple of the eight most
// spread points. Which starts ran never changes the bits of the answer: a candidate that
// only finds an earlier one again is dropped. Working units throughout.
#pragma once

#include <veltrane/pose.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "pose/admission.h"
#include "pose/alignment.h"
#include "pose/distance_refinement.h"
#include "pose/fit_verdict.h"
#include "pose/levenberg_marquardt.h"
#include "pose/linear_stage.h"
#include "pose/minimal/p3p.h"
#include "pose/planar_start.h"
#include "pose/result_description.h"
#include "solver/distance_solver.h"

namespace veltrane {
namespace pose_detail {

// Below this ratio of smallest to largest principal spread (standard deviations) the
// homography starts are tried too: they are cheap, and LM takes them the rest of the way.
const double nearPlanarRatio = 0.1;

// A few well-spread triples of points: the one triple of three points, up to four of four,
// and up to `most` (at most four) of the five most spread points otherwise (the first two
// of which hold all five between them).
std::vector<std::array<std::size_t, 3>> spreadTriples(std::size_t n, const Vector3* X, std::size_t most = 4);

// The same into chosen; how many.
std::size_t spreadTriplesInto(std::size_t n, const Vector3* X, std::size_t most, std::array<std::size_t, 3> chosen[4]);

// Every three-point pose of spreadTriples.
std::vector<Pose> threePointStarts(std::size_t n, const Vector3* X, const Vector3* rays, std::size_t most = 4);

// The same into starts; how many.
std::size_t threePointStartsInto(std::size_t n, const Vector3* X, const Vector3* rays, std::size_t most,
                                 Pose starts[4 * maximumP3PSolutions]);

// Whether two poses are the same to 1e-6 (radians, and of the object's size and distance).
bool samePose(const Pose& a, const Pose& b, double size);

// Candidates from `known` on that are the same pose as an earlier one are dropped.
void dropRediscovered(std::vector<Candidate>& candidates, std::size_t known, double size);

double bestCostOf(const std::vector<Candidate>& candidates);

// The camera points at the finite distances of the subset along their rays, with their
// object points.
void cameraPointsAt(const Vector3* X, const Vector3* rays, const std::vector<std::size_t>& subset,
                    const std::vector<double>& distances, std::vector<Vector3>& object, std::vector<Vector3>& camera);

// The candidate that refining the start gives; its cost is +inf when a point is behind.
template <class Observations>
Candidate refinedCandidate(const Observations& observations, const Pose& start, const RefinementOptions& refinement)
{
    Candidate candidate;
    candidate.pose = start;
    const RefinementStats stats = refinePose(observations, candidate.pose, refinement);
    candidate.cost = stats.finalCost;
    candidate.iterations = stats.iterations;
    std::copy(stats.finalJtJ, stats.finalJtJ + 36, candidate.JtJ.begin());
    std::copy(stats.finalJtr, stats.finalJtr + 6, candidate.Jtr.begin());
    return candidate;
}

// The index of the candidate of least cost (the first of equals); candidates not empty.
std::size_t bestCandidate(const std::vector<Candidate>& candidates);

// Whether the candidates so far leave doubt about the global optimum: none, the best fits
// worse than noise allows, its residuals are not those of noise (one point's squared
// residual, largestSquaredResidual, far beyond what the others' spread makes likely),
// another fits nearly as well far from it, or its rotation is poorly determined (an
// object of small angular extent, where a local optimum far from the truth can fit within
// the noise).
bool startsInDoubt(const std::vector<Candidate>& candidates, std::size_t n, double limit, double size,
                   double largestSquaredResidual);

// The largest ‖rᵢ‖² at the pose; +inf when a point is not in front.
template <class Observations>
double largestSquaredResidual(const Observations& observations, const Pose& pose)
{
    double largest = 0.0, r[2], D[2][3];
    for (std::size_t i = 0; i < observations.size(); ++i) {
        if (!observations.terms(i, cameraPoint(pose, observations.objectPoint(i)), r, D))
            return HUGE_VAL;
        largest = std::fmax(largest, r[0] * r[0] + r[1] * r[1]);
    }
    return largest;
}

// The same with the largest squared residual at the best candidate's pose.
template <class Observations>
bool startsInDoubt(const Observations& observations, const std::vector<Candidate>& candidates, std::size_t n,
                   double limit, double size)
{
    const double largest = candidates.empty()
                               ? HUGE_VAL
                               : largestSquaredResidual(observations, candidates[bestCandidate(candidates)].pose);
    return startsInDoubt(candidates, n, limit, size, largest);
}

// Of the starts, the one that fits best an even sample of two dozen points (all of them up
// to that); false when none puts the sample in front of the camera.
template <class Observations>
bool bestStartOnSample(const Observations& observations, const Vector3* X, const Pose* starts,
                       std::size_t startCount, Pose& best)
{
    const std::size_t n = observations.size();
    const std::size_t sampleSize = 24;
    std::size_t sample[sampleSize];
    std::size_t count = 0;
    if (n <= sampleSize)
        for (; count < n; ++count)
            sample[count] = count;
    else
        for (; count < sampleSize; ++count)
            sample[count] = count * n / sampleSize;
    double bestCost = HUGE_VAL;
    for (const Pose* pose = starts; pose != starts + startCount; ++pose) {
        double cost = 0.0, r[2], D[2][3];
        for (std::size_t k = 0; k < count && cost < bestCost; ++k) {
            if (!observations.terms(sample[k], cameraPoint(*pose, X[sample[k]]), r, D))
                cost = HUGE_VAL;
            else
                cost += r[0] * r[0] + r[1] * r[1];
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = *pose;
        }
    }
    return bestCost < HUGE_VAL;
}

template <class Observations>
bool bestStartOnSample(const Observations& observations, const Vector3* X, const std::vector<Pose>& starts,
                       Pose& best)
{
    return bestStartOnSample(observations, X, starts.data(), starts.size(), best);
}

// The three-point pose of two well-spread triples (between them every one of the five most
// spread points) that fits best on the sample: the cheapest start that is reliable where
// the object spans depth.
template <class Observations>
bool bestThreePointStart(const Observations& observations, const Vector3* X, const Vector3* rays, Pose& best)
{
    Pose starts[4 * maximumP3PSolutions];
    const std::size_t count = threePointStartsInto(observations.size(), X, rays, 2, starts);
    return bestStartOnSample(observations, X, starts, count, best);
}

// The search of one call: its stages add candidates, in the order run() gives them.
template <class Observations>
class StartingPoseSearch {
public:
    StartingPoseSearch(const Problem& problem, const Observations& observations, const PoseOptions& options,
                       const PrincipalFrame& frame, const ObjectSpread& spread, double limit)
        : problem_(problem), observations_(observations), options_(options), frame_(frame),
          largest_(spread.largest), flatness_(spread.flatness), limit_(limit),
          refinement_(refinementOf(options)), n_(problem.n), X_(problem.objectPoints.data()),
          rays_(problem.rays.data())
    {
    }

    // The candidates of four points and more; linearDistances (n, NaN where the linear
    // stage gave none) receives the linear stage's distances.
    void run(std::vector<double>& linearDistances)
    {
        // A three-point start first where the object spans depth and the caller wants a
        // refined pose: when its refinement leaves no doubt, the linear stage and the
        // other starts would only find the same optimum again.
        const bool threePointFirst = problem_.ownStarts && problem_.extraStarts.empty() && !options_.linearStart &&
                                     options_.refine && n_ >= 5 && flatness_ >= nearPlanarRatio;
        if (threePointFirst)
            refineBestThreePointStart();
        // A nearly planar object likewise starts from both poses of the homography of a few
        // of its most spread points.
        const bool planarFirst = problem_.ownStarts && problem_.extraStarts.empty() && !options_.linearStart &&
                                 options_.refine && n_ >= 5 && flatness_ < nearPlanarRatio;
        if (planarFirst)
            refineSpreadPlanarStarts();
        if ((threePointFirst || planarFirst) && !leavesDoubt())
            return;
        // Four points on a plane: the plane's two poses (planar_start.h), each refined,
        // are the answer (the best, and the other as its alternative) when they are two
        // optima and the best fits within the noise; the doubt of two poses that fit alike
        // is the plane's own.
        const bool fourOnAPlane = problem_.ownStarts && problem_.extraStarts.empty() && !options_.linearStart &&
                                  options_.refine && n_ == 4 && flatness_ < nearPlanarRatio;
        if (fourOnAPlane && refineBothPlanarPoses())
            return;
        const std::size_t firstCandidates = candidates.size();
        starts_ = linearAndPlanarStarts(linearDistances);
        refineAll(starts_);
        // One wrong distance among few points is not told by the others' disagreement.
        if (problem_.ownStarts && !withinNoise(bestCostOf(candidates)))
            refineAll(leaveEachPointOut());
        const bool inDoubt =
            problem_.ownStarts && (n_ <= 4 || leavesDoubt());
        if (inDoubt) {
            const std::size_t known = candidates.size();
            refineAll(threePointStarts(n_, X_, rays_));
            dropRediscovered(candidates, known, largest_);
        }
        // Still nothing within the noise: a point very near the camera, whose pixel moves
        // by hundreds for a millimetre, makes the few triples above miss the basin of the
        // truth.
        if (inDoubt && n_ > 4 && !withinNoise(bestCostOf(candidates)))
            refineAll(bestOfEveryTripleOfEight());
        dropRediscovered(candidates, firstCandidates, largest_);
    }

    // Three points: every three-point pose, refined; none is singled out.
    void runOnThreePoints()
    {
        for (const Pose& start : threePointStarts(3, X_, rays_))
            addRefined(start);
    }

    // Whether the linear and planar stage gave any start at all.
    bool hadStarts() const { return !starts_.empty(); }

    std::vector<Candidate> candidates;  // each with every point in front

private:
    bool withinNoise(double cost) const { return std::sqrt(cost / double(n_)) <= limit_; }

    bool leavesDoubt() const
    {
        return startsInDoubt(observations_, candidates, n_, limit_, largest_);
    }

    void addRefined(const Pose& start)
    {
        const Candidate candidate = refinedCandidate(observations_, start, refinement_);
        if (std::isfinite(candidate.cost))
            candidates.push_back(candidate);
    }

    void refineBestThreePointStart()
    {
        Pose start;
        if (bestThreePointStart(observations_, X_, rays_, start))
            addRefined(start);
    }

    void refineSpreadPlanarStarts()
    {
        const std::size_t most = 6;
        std::size_t spread[most];
        const std::size_t count = spreadSubsetInto(n_, X_, std::min(n_, most), spread);
        Vector3 points[most], rays[most];
        for (std::size_t k = 0; k < count; ++k) {
            points[k] = X_[spread[k]];
            rays[k] = rays_[spread[k]];
        }
        refineAll(planarStarts(count, points, rays, frame_, HomographyFit::lastEntryOne));
    }

    // Both poses of the plane refined, the second kept where it is
    // another optimum; whether they are two optima and the best fits within the noise.
    bool refineBothPlanarPoses()
    {
        candidates.reserve(2);
        Pose starts[2];
        const int count = infinitesimalPlanePoses(n_, X_, rays_, frame_, starts);
        for (int k = 0; k < count; ++k)
            addRefined(starts[k]);
        if (candidates.size() == 2 && samePose(candidates[1].pose, candidates[0].pose, largest_))
            candidates.pop_back();
        // Where both walked to one optimum, the plane's other one (if any) is still to find.
        return candidates.size() == 2 && withinNoise(bestCostOf(candidates));
    }

    // The starts in order of their cost; one that lies near a candidate already refined
    // would only find that candidate again (on planes the linear and the homography starts
    // usually agree), so it is skipped. So is a start that fits a thousand times worse
    // than a candidate that already fits within the noise: a plane's true second pose
    // starts close to its mirror image, which then fits nearly as well, and the mirror of
    // a pose seen in strong perspective only walks back to the first.
    void refineAll(const std::vector<Pose>& poses)
    {
        // (cost, index) by cost, equal costs in their order: an insertion sort, stable as
        // std::stable_sort is, without its buffer (there are a few starts, on the stack
        // up to a few dozen).
        const std::size_t onStack = 32;
        std::pair<double, std::size_t> few[onStack];
        std::vector<std::pair<double, std::size_t>> many(poses.size() > onStack ? poses.size() : 0);
        std::pair<double, std::size_t>* order = poses.size() > onStack ? many.data() : few;
        for (std::size_t k = 0; k < poses.size(); ++k) {
            order[k] = {poseCost(observations_, poses[k]), k};
            for (std::size_t j = k; j > 0 && order[j].first < order[j - 1].first; --j)
                std::swap(order[j], order[j - 1]);
        }
        candidates.reserve(candidates.size() + poses.size());
        for (std::size_t j = 0; j < poses.size(); ++j)
            if (std::isfinite(order[j].first) && !known(poses[order[j].second], order[j].first))
                addRefined(poses[order[j].second]);
    }

    bool known(const Pose& start, double cost) const
    {
        bool found = false;
        for (const Candidate& done : candidates)
            found = found || (rotationAngle(done.pose.rotation, start.rotation) < 0.02 &&
                              norm(done.pose.translation - start.translation) < 0.02 * norm(done.pose.translation));
        for (const Candidate& done : candidates)
            found = found || (withinNoise(done.cost) && cost > 1e3 * done.cost);
        return found;
    }

    // The linear stage's distances, refined and aligned (and the mirror of that pose for a
    // nearly planar object), the homography poses, and the caller's own starts.
    std::vector<Pose> linearAndPlanarStarts(std::vector<double>& linearDistancesOut)
    {
        std::vector<Pose> starts;
        if (problem_.ownStarts) {
            subset_ = spreadSubset(n_, X_, std::max<unsigned>(options_.linearPointCount, minimumPointCount));
            linear_ = linearDistances(X_, rays_, subset_);
        }
        for (std::size_t k = 0; k < subset_.size(); ++k)
            linearDistancesOut[subset_[k]] = linear_[k];
        const bool nearlyPlanar = flatness_ < nearPlanarRatio;
        if (problem_.ownStarts) {
            std::vector<Vector3> object, camera;
            cameraPointsAt(X_, rays_, subset_, refineDistances(X_, rays_, subset_, linear_), object, camera);
            Pose pose;
            if (alignPointsRobustly(object.size(), object.data(), camera.data(), pose.rotation, pose.translation)) {
                starts.push_back(pose);
                if (nearlyPlanar)
                    starts.push_back(mirroredPose(pose, frame_));
            }
            if (nearlyPlanar)
                for (const Pose& planar : planarStarts(n_, X_, rays_, frame_))
                    starts.push_back(planar);
        }
        for (const Pose& pose : problem_.extraStarts)
            starts.push_back(pose);
        return starts;
    }

    // Each point in turn left out of the distance refinement and the alignment.
    std::vector<Pose> leaveEachPointOut() const
    {
        std::vector<Pose> poses;
        for (std::size_t left = 0; left < subset_.size(); ++left) {
            if (!std::isfinite(linear_[left]))
                continue;
            std::vector<double> others = linear_;
            others[left] = std::numeric_limits<double>::quiet_NaN();
            std::vector<Vector3> object, camera;
            cameraPointsAt(X_, rays_, subset_, refineDistances(X_, rays_, subset_, others), object, camera);
            Pose pose;
            if (alignPoints(object.size(), object.data(), camera.data(), nullptr, pose.rotation, pose.translation))
                poses.push_back(pose);
        }
        return poses;
    }

    // The three-point poses of every triple of the eight most spread points (56 triples),
    // of which the four that fit best.
    std::vector<Pose> bestOfEveryTripleOfEight() const
    {
        const std::vector<std::size_t> spread = spreadSubset(n_, X_, std::min<std::size_t>(n_, 8));
        std::vector<std::pair<double, Pose>> scored;
        for (std::size_t a = 0; a < spread.size(); ++a)
            for (std::size_t b = a + 1; b < spread.size(); ++b)
                for (std::size_t c = b + 1; c < spread.size(); ++c) {
                    const Vector3 tripleRays[3] = {rays_[spread[a]], rays_[spread[b]], rays_[spread[c]]};
                    const Vector3 points[3] = {X_[spread[a]], X_[spread[b]], X_[spread[c]]};
                    Pose poses[maximumP3PSolutions];
                    const int solutions = solveP3P(tripleRays, points, poses);
                    for (int k = 0; k < solutions; ++k) {
                        const double cost = poseCost(observations_, poses[k]);
                        if (std::isfinite(cost))
                            scored.emplace_back(cost, poses[k]);
                    }
                }
        std::stable_sort(scored.begin(), scored.end(),
                         [](const std::pair<double, Pose>& x, const std::pair<double, Pose>& y) { return x.first < y.first; });
        std::vector<Pose> best;
        for (std::size_t k = 0; k < scored.size() && k < 4; ++k)
            best.push_back(scored[k].second);
        return best;
    }

    const Problem& problem_;
    const Observations& observations_;
    const PoseOptions& options_;
    const PrincipalFrame& frame_;
    double largest_, flatness_, limit_;
    RefinementOptions refinement_;
    std::size_t n_;
    const Vector3* X_;
    const Vector3* rays_;
    std::vector<std::size_t> subset_;  // the linear stage's points
    std::vector<double> linear_;       // and their distances
    std::vector<Pose> starts_;
};

}  // namespace pose_detail
}  // namespace veltrane
