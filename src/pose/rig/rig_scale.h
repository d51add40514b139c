// The rig pose with an unknown scale of the object (a map in its own units, the rig in
// metres): x_rig = s·R·X + t. The residual term of the Levenberg–Marquardt loop over the
// rig's observations with the parameters (ω, τ, log s), and the linear start of six points
// or more. Working units.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "pose/residual_terms.h"
#include "pose/rig/rig_observations.h"
#include "pose/rigid_pose.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

struct ScaledPose {
    Pose pose;
    double scale = 1.0;
};

// Σ‖rᵢ‖² over the points at x = s·R·X + t. With y = s·R·X, a row d of ∂r/∂x gives the
// Jacobian row (y × d, d, d·y) for the steps R ← exp([ω]×)·R, t ← t + τ, s ← s·e^δ.
template <class Observations>
class ScaledPoseResiduals {
public:
    static constexpr int parameterCount = 7;
    using Parameters = ScaledPose;

    explicit ScaledPoseResiduals(const Observations& observations) : observations_(observations) {}

    bool costAndNormalEquations(const ScaledPose& p, double& cost, double JtJ[49], double Jtr[7],
                                double* reach = nullptr) const
    {
        double sum = 0.0, farthest = 0.0, r[2], D[2][3];
        for (int k = 0; k < 49; ++k)
            JtJ[k] = 0.0;
        for (int k = 0; k < 7; ++k)
            Jtr[k] = 0.0;
        cost = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < observations_.size(); ++i) {
            const Vector3 y = p.scale * multiply(p.pose.rotation, observations_.objectPoint(i));
            const Vector3 x = y + p.pose.translation;
            if (!observations_.terms(i, x, r, D))
                return false;
            if (reach)
                farthest = std::fmax(farthest, norm(x));
            sum += r[0] * r[0] + r[1] * r[1];
            for (int row = 0; row < 2; ++row) {
                const Vector3 d = {D[row][0], D[row][1], D[row][2]};
                const Vector3 w = cross(y, d);
                const double J[7] = {w[0], w[1], w[2], d[0], d[1], d[2], dot(d, y)};
                for (int a = 0; a < 7; ++a) {
                    Jtr[a] += J[a] * r[row];
                    for (int b = 0; b < 7; ++b)
                        JtJ[7 * a + b] += J[a] * J[b];
                }
            }
        }
        cost = sum;
        if (reach)
            *reach = farthest;
        return true;
    }

    ScaledPose step(const ScaledPose& p, const double delta[7]) const
    {
        ScaledPose next;
        next.pose = applyStep(p.pose, delta);
        next.scale = p.scale * std::exp(delta[6]);
        return next;
    }

    bool negligibleStep(const double delta[7], double reach) const
    {
        return negligiblePoseStep(delta, reach) && std::fabs(delta[6]) <= 1e-14;
    }

private:
    const Observations& observations_;
};

// The linear start: M = s·R and t from d × (M·X + t) = d × c for each point's unit ray d
// from its camera's centre c (three rows a point, twelve unknowns, six points at least),
// then the similarity that carries the object points onto M·X + t. False when the rays
// leave M and t undetermined (one centre for every ray among them).
bool linearScaledStart(std::size_t n, const Vector3* objectPoints, const Vector3* centres, const Vector3* directions,
                       ScaledPose& start);

}  // namespace pose_detail
}  // namespace veltrane
