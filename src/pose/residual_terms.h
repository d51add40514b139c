// Residual terms of the Levenberg–Marquardt loop (levenberg_marquardt.h): what the loop
// minimises, as the sum of ρ(‖rᵢ‖²) over terms built from an observation model
// (observations.h), with the normal equations of the parameters. The loop needs of a term
//   static constexpr int parameterCount;  using Parameters = ...;
//   bool costAndNormalEquations(const Parameters&, double& cost, double JtJ[N·N],
//                               double Jtr[N], double* reach) const;
//                                    false (cost +inf) when some point has no residual;
//                                    reach, when asked for, the scale of the points
//   Parameters step(const Parameters&, const double delta[N]) const;
//   bool negligibleStep(const double delta[N], double reach) const;
//                                    a step that no longer moves the parameters
// PoseResiduals is the one term today: the pose (6 parameters, rigid_pose.h's update) and
// one 2-vector residual per observed point. A term with more parameters (the pose and an
// unknown focal length: 7) is another class of this shape whose rows have the extra
// columns; prior terms (gravity, a known position) are added by a term that wraps
// PoseResiduals and adds its own rows after the points', so that the points' sums keep
// their order and bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "pose/losses.h"
#include "pose/observations.h"
#include "pose/point_lanes.h"
#include "pose/rigid_pose.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// A pose step (δω, δτ, the first six of delta) whose turn and shift (relative to how far
// the points reach) are at rounding's scale: every term's test of its pose part.
inline bool negligiblePoseStep(const double* delta, double reach)
{
    const double turn = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    const double shift = std::sqrt(delta[3] * delta[3] + delta[4] * delta[4] + delta[5] * delta[5]);
    return turn <= 1e-14 && shift <= 1e-14 * reach;
}

// Σ ρ(‖rᵢ‖²) over the points of an observation model, in the pose. With y = R·X,
// ∂x/∂ω = −[y]× and ∂x/∂τ = I, so a row d of D = ∂r/∂x gives the Jacobian row (y × d, d).
template <class Observations, class Loss = SquaredLoss>
class PoseResiduals {
public:
    static constexpr int parameterCount = 6;
    using Parameters = Pose;

    explicit PoseResiduals(const Observations& observations, const Loss& loss = Loss())
        : observations_(observations), loss_(loss) {}

    // One pass over the points: cost = Σ ρ(‖rᵢ‖²), JᵀWJ (6 × 6, row-major) and JᵀWr, W
    // the loss's weight of each point (1 for the squared loss), and reach, when given, the
    // largest ‖x‖. Each sum runs in four lanes of every fourth point (point_lanes.h).
    bool costAndNormalEquations(const Pose& pose, double& cost, double JtJ[36], double Jtr[6],
                                double* reach = nullptr) const;

    // The cost alone, or +inf when some point is not in front.
    double cost(const Pose& pose) const
    {
        double sum = 0.0;
        double r[2], D[2][3];
        for (std::size_t i = 0; i < observations_.size(); ++i) {
            if (!observations_.terms(i, cameraPoint(pose, observations_.objectPoint(i)), r, D))
                return std::numeric_limits<double>::infinity();
            sum += loss_.cost(r[0] * r[0] + r[1] * r[1]);
        }
        return sum;
    }

    Pose step(const Pose& pose, const double delta[6]) const { return applyStep(pose, delta); }

    bool negligibleStep(const double delta[6], double reach) const { return negligiblePoseStep(delta, reach); }

private:
    const Observations& observations_;
    Loss loss_;
};

// Defined outside the class, so that the compiler weighs inlining this pass (the loop
// calls it twice) as it would any function's, not as one declared inline. Each point's
// terms are gathered into a block of arrays, whose sums run in four lanes
// (point_lanes.h).
template <class Observations, class Loss>
bool PoseResiduals<Observations, Loss>::costAndNormalEquations(const Pose& pose, double& cost, double JtJ[36],
                                                               double Jtr[6], double* reach) const
{
    PoseSumLanes lanes;
    PoseRowsBlock block;
    std::size_t filled = 0;
    double farthest = 0.0;
    double r[2], D[2][3];
    cost = std::numeric_limits<double>::infinity();
    const bool unitWeights = std::is_same<Loss, SquaredLoss>::value;
    if constexpr (HasPinholeView<Observations>::value) {
        const PinholeView view = observations_.pinholeView();
        for (std::size_t first = 0; first < observations_.size(); first += laneBlockSize) {
            const std::size_t count = std::min(laneBlockSize, observations_.size() - first);
            if (!pinholeRows(view, pose.rotation.data(), pose.translation.data(), first, count, block,
                             reach ? &farthest : nullptr))
                return false;
            for (std::size_t k = 0; k < count; ++k) {
                const double squared = block.r[0][k] * block.r[0][k] + block.r[1][k] * block.r[1][k];
                block.cost[k] = loss_.cost(squared);
                block.weight[k] = loss_.weight(squared);
            }
            addPoseRows(block, padToLanes(block, count), lanes, unitWeights);
        }
    }
    for (std::size_t i = 0; i < observations_.size() && !HasPinholeView<Observations>::value; ++i) {
        const Vector3 y = multiply(pose.rotation, observations_.objectPoint(i));
        const Vector3 x = y + pose.translation;
        if (!observations_.terms(i, x, r, D))
            return false;
        if (reach)
            farthest = larger(farthest, norm(x));
        const double squared = r[0] * r[0] + r[1] * r[1];
        block.cost[filled] = loss_.cost(squared);
        block.weight[filled] = loss_.weight(squared);
        block.set(filled, y.data(), r, D);
        if (++filled == laneBlockSize) {
            addPoseRows(block, filled, lanes, unitWeights);
            filled = 0;
        }
    }
    if (filled)
        addPoseRows(block, padToLanes(block, filled), lanes, unitWeights);
    poseSumTotals(lanes, cost, JtJ, Jtr);
    if (reach)
        *reach = farthest;
    return true;
}

// Σ ρ(‖rᵢ‖²) (Σ‖rᵢ‖² with the default loss), or +inf when some point is not in front.
template <class Observations, class Loss = SquaredLoss>
double poseCost(const Observations& observations, const Pose& pose, const Loss& loss = Loss())
{
    return PoseResiduals<Observations, Loss>(observations, loss).cost(pose);
}

// JᵀWJ and JᵀWr at the pose, as the refinement has them; false when some point is not in
// front.
template <class Observations, class Loss = SquaredLoss>
bool normalEquations(const Observations& observations, const Pose& pose, double JtJ[36], double Jtr[6],
                     const Loss& loss = Loss())
{
    double cost;
    return PoseResiduals<Observations, Loss>(observations, loss).costAndNormalEquations(pose, cost, JtJ, Jtr);
}

}  // namespace pose_detail
}  // namespace veltrane
