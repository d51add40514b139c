// Levenberg–Marquardt refinement of a pose against the image measurements. Two residual
// models, each a refiner giving, for the camera point x = R·X + t of one object point, the
// 2-vector residual r and its derivative D = ∂r/∂x (2 × 3), or false when the point is not
// in front of the camera; one loop, written once over either refiner.
//
// Update convention: R ← exp([ω]×)·R and t ← t + τ for the step (ω, τ). With y = R·X,
// ∂x/∂ω = −[y]× and ∂x/∂τ = I, so a row d of D gives the Jacobian row (y × d, d).
#pragma once

#include <veltrane/pose.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "pose/robust/losses.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

struct Pose {
    Matrix3 rotation = identity3();
    Vector3 translation = {0, 0, 0};
};

inline Vector3 cameraPoint(const Pose& pose, const Vector3& X)
{
    return multiply(pose.rotation, X) + pose.translation;
}

inline Pose applyStep(const Pose& pose, const double step[6])
{
    Pose next;
    next.rotation = multiply(rotationFromVector({step[0], step[1], step[2]}), pose.rotation);
    next.translation = pose.translation + Vector3{step[3], step[4], step[5]};
    return next;
}

// Pixels through a pinhole: r = (fx·x/z + cx − u, fy·y/z + cy − v), in front when z > 0.
class PinholeRefiner {
public:
    PinholeRefiner(std::size_t n, const Vector3* objectPoints, const double* pixels,
                   const CameraIntrinsics& intrinsics)
        : n_(n), objectPoints_(objectPoints), pixels_(pixels), k_(intrinsics) {}

    std::size_t size() const { return n_; }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        if (!(x[2] > 0.0))
            return false;
        const double w = 1.0 / x[2];
        r[0] = k_.fx * x[0] * w + k_.cx - pixels_[2 * i];
        r[1] = k_.fy * x[1] * w + k_.cy - pixels_[2 * i + 1];
        D[0][0] = k_.fx * w, D[0][1] = 0.0, D[0][2] = -k_.fx * x[0] * w * w;
        D[1][0] = 0.0, D[1][1] = k_.fy * w, D[1][2] = -k_.fy * x[1] * w * w;
        return true;
    }

    // The reprojection error in pixels.
    double pointResidual(std::size_t i, const Vector3& x) const
    {
        double r[2], D[2][3];
        if (!terms(i, x, r, D))
            return std::numeric_limits<double>::infinity();
        return std::sqrt(r[0] * r[0] + r[1] * r[1]);
    }

private:
    std::size_t n_;
    const Vector3* objectPoints_;
    const double* pixels_;  // n × 2
    CameraIntrinsics k_;
};

// Unit rays b with an orthonormal basis (e₁, e₂, b): the point seen on the tangent plane of
// the sphere at b, r = (e₁·x, e₂·x) / (b·x), which is tan of the angle between b and x
// along each axis; in front when b·x > 0. Rays opposite to x are thus never matched.
class BearingRefiner {
public:
    // bases: n row-major 3 × 3 matrices with rows e₁, e₂, b.
    BearingRefiner(std::size_t n, const Vector3* objectPoints, const Matrix3* bases)
        : n_(n), objectPoints_(objectPoints), bases_(bases) {}

    std::size_t size() const { return n_; }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        const Matrix3& B = bases_[i];
        const Vector3 z = multiply(B, x);
        if (!(z[2] > 0.0))
            return false;
        const double w = 1.0 / z[2];
        r[0] = z[0] * w;
        r[1] = z[1] * w;
        for (int c = 0; c < 3; ++c) {
            D[0][c] = w * (B[c] - r[0] * B[6 + c]);
            D[1][c] = w * (B[3 + c] - r[1] * B[6 + c]);
        }
        return true;
    }

    // The angle in radians between the ray and x.
    double pointResidual(std::size_t i, const Vector3& x) const
    {
        const Vector3 z = multiply(bases_[i], x);
        return std::atan2(std::sqrt(z[0] * z[0] + z[1] * z[1]), z[2]);
    }

private:
    std::size_t n_;
    const Vector3* objectPoints_;
    const Matrix3* bases_;
};

// The orthonormal basis (e₁, e₂, b) of a ray, as rows; b = ray / ‖ray‖.
Matrix3 tangentBasis(const Vector3& ray);

struct RefinementOptions {
    unsigned maximumIterations = 50;
    double relativeCostDecrease = 1e-12;
};

struct RefinementStats {
    unsigned iterations = 0;
    double initialCost = 0.0;  // Σ‖r‖², +inf when a point is behind the camera
    double finalCost = 0.0;
};

// Σ ρ(‖rᵢ‖²) (Σ‖rᵢ‖² with the default loss), or +inf when some point is not in front.
template <class Refiner, class Loss = SquaredLoss>
double poseCost(const Refiner& refiner, const Pose& pose, const Loss& loss = Loss())
{
    double cost = 0.0;
    double r[2], D[2][3];
    for (std::size_t i = 0; i < refiner.size(); ++i) {
        if (!refiner.terms(i, cameraPoint(pose, refiner.objectPoint(i)), r, D))
            return std::numeric_limits<double>::infinity();
        cost += loss.cost(r[0] * r[0] + r[1] * r[1]);
    }
    return cost;
}

// JᵀWJ (6 × 6, row-major) and JᵀWr at the pose, W the loss's weight of each point (1 for
// the default loss); false when some point is not in front.
template <class Refiner, class Loss = SquaredLoss>
bool normalEquations(const Refiner& refiner, const Pose& pose, double JtJ[36], double Jtr[6],
                     const Loss& loss = Loss())
{
    for (int k = 0; k < 36; ++k)
        JtJ[k] = 0.0;
    for (int k = 0; k < 6; ++k)
        Jtr[k] = 0.0;
    double r[2], D[2][3];
    for (std::size_t i = 0; i < refiner.size(); ++i) {
        const Vector3 y = multiply(pose.rotation, refiner.objectPoint(i));
        if (!refiner.terms(i, y + pose.translation, r, D))
            return false;
        const double weight = loss.weight(r[0] * r[0] + r[1] * r[1]);
        for (int row = 0; row < 2; ++row) {
            const Vector3 d = {D[row][0], D[row][1], D[row][2]};
            const Vector3 w = cross(y, d);
            const double J[6] = {w[0], w[1], w[2], d[0], d[1], d[2]};
            for (int a = 0; a < 6; ++a) {
                // weight·J[a] is J[a] exactly when the weight is 1.
                const double weighted = weight * J[a];
                Jtr[a] += weighted * r[row];
                for (int b = a; b < 6; ++b)
                    JtJ[6 * a + b] += weighted * J[b];
            }
        }
    }
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < a; ++b)
            JtJ[6 * a + b] = JtJ[6 * b + a];
    return true;
}

// Levenberg–Marquardt with Marquardt's scaling, (JᵀJ + λ·diag JᵀJ)·δ = −Jᵀr. Stops when an
// accepted step lowers the cost, or the linear model promises to lower it, by less than
// relativeCostDecrease of itself, when λ grows
// past any use, or after maximumIterations; a step that puts a point behind the camera is
// rejected like one that raises the cost. The pose must start with every point in front.
template <class Refiner, class Loss = SquaredLoss>
RefinementStats refinePose(const Refiner& refiner, Pose& pose, const RefinementOptions& options,
                           const Loss& loss = Loss())
{
    RefinementStats stats;
    double cost = poseCost(refiner, pose, loss);
    stats.initialCost = stats.finalCost = cost;
    if (!std::isfinite(cost))
        return stats;
    // How far the points are from the camera: the scale of a translation step.
    double reach = 0.0;
    for (std::size_t i = 0; i < refiner.size(); ++i)
        reach = std::fmax(reach, norm(cameraPoint(pose, refiner.objectPoint(i))));
    double lambda = 1e-4;
    double JtJ[36], Jtr[6];
    bool fresh = false;  // JtJ and Jtr belong to the current pose
    while (stats.iterations < options.maximumIterations && cost > 0.0) {
        if (!fresh) {
            if (!normalEquations(refiner, pose, JtJ, Jtr, loss))
                break;
            fresh = true;
        }
        double A[36], step[6], minusGradient[6];
        for (int k = 0; k < 36; ++k)
            A[k] = JtJ[k];
        for (int a = 0; a < 6; ++a) {
            A[7 * a] += lambda * JtJ[7 * a];
            minusGradient[a] = -Jtr[a];
        }
        ++stats.iterations;
        if (!choleskySolve(A, step, minusGradient, 6)) {
            lambda *= 10.0;
            if (lambda > 1e12)
                break;
            continue;
        }
        // The decrease the linear model promises, cost − ‖r + J·δ‖²: below the stopping
        // threshold no step can be told from rounding, so the pose has settled.
        double promised = 0.0;
        for (int a = 0; a < 6; ++a) {
            double Jd = 0.0;
            for (int b = 0; b < 6; ++b)
                Jd += JtJ[6 * a + b] * step[b];
            promised -= step[a] * (2.0 * Jtr[a] + Jd);
        }
        if (!(promised > options.relativeCostDecrease * cost))
            break;
        const Pose trial = applyStep(pose, step);
        const double trialCost = poseCost(refiner, trial, loss);
        if (trialCost < cost) {
            // On exact data the cost ends at rounding, where its relative decreases stay
            // large: a step that no longer moves the pose beyond rounding settles it too.
            const double turn = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
            const double shift = std::sqrt(step[3] * step[3] + step[4] * step[4] + step[5] * step[5]);
            const bool settled = cost - trialCost <= options.relativeCostDecrease * cost ||
                                 (turn <= 1e-14 && shift <= 1e-14 * reach);
            pose = trial;
            cost = trialCost;
            fresh = false;
            lambda = std::fmax(lambda * 0.1, 1e-12);
            if (settled)
                break;
        } else {
            lambda *= 10.0;
            if (lambda > 1e12)
                break;
        }
    }
    stats.finalCost = cost;
    return stats;
}

}  // namespace pose_detail
}  // namespace veltrane
