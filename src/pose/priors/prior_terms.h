// What the caller knows, as parts of the one Levenberg–Marquardt loop (levenberg_marquardt.h):
// a per-point weight (an observation kind that wraps another and returns L·r, L·D with
// W = LᵀL = Σ⁻¹), the gravity and position priors (a term that wraps PoseResiduals and adds
// its rows after the points', each row in units of its own σ), and a term that holds part of
// the pose fixed. Steps are those of rigid_pose.h: R ← exp([ω]×)·R, t ← t + τ.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "pose/residual_terms.h"
#include "pose/rigid_pose.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// A 2 × 2 square root L of a point's weight Σ⁻¹ (row-major); all zeros leaves the point out.
using Whitening = std::array<double, 4>;

// The whitening of one σ (L = I/σ; +inf gives 0) or of a 2 × 2 covariance Σ (L = U with
// Σ⁻¹ = UᵀU, U upper triangular); false for a σ not above 0 or a Σ not positive definite.
bool whiteningOfSigma(double sigma, Whitening& L);
bool whiteningOfCovariance(const double covariance[4], Whitening& L);

// Another kind's points with their residuals whitened: r ← L·r, D ← L·D. A point whose L
// is zero has no residual rows at all (r = 0, D = 0 wherever x is), so it drops out
// exactly; pointResidual stays the other kind's (pixels or radians), as PoseEstimate
// reports it.
template <class Observations>
class WeightedObservations {
public:
    WeightedObservations(const Observations& observations, const Whitening* whitening)
        : observations_(observations), whitening_(whitening) {}

    std::size_t size() const { return observations_.size(); }
    const Vector3& objectPoint(std::size_t i) const { return observations_.objectPoint(i); }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        const Whitening& L = whitening_[i];
        if (L[0] == 0.0 && L[1] == 0.0 && L[2] == 0.0 && L[3] == 0.0) {
            r[0] = r[1] = 0.0;
            for (int c = 0; c < 3; ++c)
                D[0][c] = D[1][c] = 0.0;
            return true;
        }
        double s[2], E[2][3];
        if (!observations_.terms(i, x, s, E))
            return false;
        r[0] = L[0] * s[0] + L[1] * s[1];
        r[1] = L[2] * s[0] + L[3] * s[1];
        for (int c = 0; c < 3; ++c) {
            D[0][c] = L[0] * E[0][c] + L[1] * E[1][c];
            D[1][c] = L[2] * E[0][c] + L[3] * E[1][c];
        }
        return true;
    }

    double pointResidual(std::size_t i, const Vector3& x) const { return observations_.pointResidual(i, x); }

private:
    const Observations& observations_;
    const Whitening* whitening_;
};

// The gravity and position priors in working units.
struct PriorRows {
    // Gravity: R·objectVertical should be cameraVertical (both unit), σ in radians.
    bool gravity = false;
    Vector3 cameraVertical{}, objectVertical{};
    double gravitySigma = 1.0;
    // Position: the centre c = −Rᵀ·t should be `position`, residual L·(c − position) with
    // Σ⁻¹ = LᵀL (L upper triangular, row-major).
    bool position = false;
    Vector3 centre{};
    Matrix3 positionWhitening{};

    bool any() const { return gravity || position; }
    // The rows they add, for the degrees of freedom of a χ² (gravity's chordal residual
    // has three rows but two degrees of freedom).
    int rowCount() const { return (gravity ? 2 : 0) + (position ? 3 : 0); }
};

// The rows of the priors at a pose, added to cost, JᵀJ (6 × 6) and Jᵀr.
//  Gravity, chordal: r = (R·v − g)/σ, whose norm is 2·sin(θ/2)/σ for the angle θ between
//  them; with y = R·v, ∂y/∂ω = −[y]×, so row k is ((y × e_k), 0)/σ.
//  Position: c = −Rᵀ·t moves by ∂c/∂ω = −Rᵀ·[t]× and ∂c/∂τ = −Rᵀ; rows L·(∂c/∂ω, ∂c/∂τ).
void addPriorRows(const PriorRows& priors, const Pose& pose, double& cost, double JtJ[36], double Jtr[6]);

// The points' term with the priors' rows after theirs: the points' sums keep their order
// and bits, and without priors the term is PoseResiduals itself.
template <class Points>
class PriorResiduals {
public:
    static constexpr int parameterCount = 6;
    using Parameters = Pose;

    PriorResiduals(const Points& points, const PriorRows& priors) : points_(points), priors_(priors) {}

    bool costAndNormalEquations(const Pose& pose, double& cost, double JtJ[36], double Jtr[6],
                                double* reach = nullptr) const
    {
        if (!points_.costAndNormalEquations(pose, cost, JtJ, Jtr, reach))
            return false;
        addPriorRows(priors_, pose, cost, JtJ, Jtr);
        return true;
    }

    Pose step(const Pose& pose, const double delta[6]) const { return points_.step(pose, delta); }
    bool negligibleStep(const double delta[6], double reach) const { return points_.negligibleStep(delta, reach); }

private:
    Points points_;
    const PriorRows& priors_;
};

// A pose with part of it held: the rotation (only t moves, δ = τ), the camera centre c
// (only R moves, δ = ω, and t = −R·c follows), or the centre's height along a unit vertical v
// (δ = (ω, a, b): R turns and c moves by a·u + b·w across v). Each is a 6 × M map T from the
// free parameters to (ω, τ): [0; I], [I; −[t]×] (t = −R·c moves by −[t]×·ω), or that with
// the columns (0, −R·u) and (0, −R·w); its normal equations are Tᵀ·JᵀJ·T and Tᵀ·Jᵀr of the
// full term's, and T·A⁻¹·Tᵀ its covariance of (ω, τ).
struct HeldPart {
    enum Kind { rotation, centre, height } kind = rotation;
    Vector3 vertical = {0.0, 0.0, 1.0};  // unit, for the height

    int freeCount() const { return kind == height ? 5 : 3; }
    // The two unit directions across the vertical, u and w.
    void across(Vector3& u, Vector3& w) const;
};

// T (6 × M row-major, M = held.freeCount()) at the pose.
void heldPartMap(const HeldPart& held, const Pose& pose, double* T);

// The pose after the step δ of the free parameters.
Pose heldPartStep(const HeldPart& held, const Pose& pose, const double* delta);

template <class Full, int M>
class HeldPartResiduals {
public:
    static constexpr int parameterCount = M;
    using Parameters = Pose;

    HeldPartResiduals(const Full& full, const HeldPart& held) : full_(full), held_(held) {}

    bool costAndNormalEquations(const Pose& pose, double& cost, double A[M * M], double b[M],
                                double* reach = nullptr) const
    {
        double JtJ[36], Jtr[6], T[6 * M];
        if (!full_.costAndNormalEquations(pose, cost, JtJ, Jtr, reach))
            return false;
        heldPartMap(held_, pose, T);
        for (int a = 0; a < M; ++a) {
            b[a] = 0.0;
            for (int k = 0; k < 6; ++k)
                b[a] += T[M * k + a] * Jtr[k];
            for (int c = 0; c < M; ++c) {
                double s = 0.0;
                for (int k = 0; k < 6; ++k)
                    for (int l = 0; l < 6; ++l)
                        s += T[M * k + a] * JtJ[6 * k + l] * T[M * l + c];
                A[M * a + c] = s;
            }
        }
        return true;
    }

    Pose step(const Pose& pose, const double delta[M]) const { return heldPartStep(held_, pose, delta); }

    // A turn at rounding's scale, and a shift at it relative to how far the points are.
    bool negligibleStep(const double delta[M], double reach) const
    {
        double turn = 0.0, shift = 0.0;
        for (int k = 0; k < M; ++k)
            (held_.kind == HeldPart::rotation || k >= 3 ? shift : turn) += delta[k] * delta[k];
        return std::sqrt(turn) <= 1e-14 && std::sqrt(shift) <= 1e-14 * reach;
    }

private:
    const Full& full_;
    HeldPart held_;
};

}  // namespace pose_detail
}  // namespace veltrane
