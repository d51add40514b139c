// The residual term of a pose fitted together with some of the camera's intrinsics, for
// the one Levenberg–Marquardt loop (levenberg_marquardt.h): pixels through a radial pinhole
//   (u, v) = (f·d·a + cx, α·f·d·b + cy),  (a, b) = (x/z, y/z),  d = 1 + k1·ρ² + k2·ρ⁴,
// ρ² = a² + b², with x = R·X + t. The parameters are the pose's six (rigid_pose.h's step),
// then those of f, (cx, cy), k1 that are free, in that order; α = fy/fx and k2 stay fixed.
// Which are free is a compile-time mask, so each choice is a term of its own size N.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "pose/losses.h"
#include "pose/residual_terms.h"
#include "pose/rigid_pose.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// Bits of the mask of free intrinsics.
enum : int { freeFocal = 1, freePrincipalPoint = 2, freeK1 = 4 };

constexpr int freeIntrinsicCount(int free)
{
    return ((free & freeFocal) ? 1 : 0) + ((free & freePrincipalPoint) ? 2 : 0) + ((free & freeK1) ? 1 : 0);
}

struct RadialPinhole {
    double f = 1.0;
    double aspect = 1.0;  // fy / fx, fixed
    double cx = 0.0, cy = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;  // fixed
};

struct PoseAndIntrinsics {
    Pose pose;
    RadialPinhole camera;
};

template <int Free, class Loss = SquaredLoss>
class IntrinsicsResiduals {
public:
    static constexpr int intrinsicCount = freeIntrinsicCount(Free);
    static constexpr int parameterCount = 6 + intrinsicCount;
    using Parameters = PoseAndIntrinsics;

    // Points and pixels of n correspondences (object points in working units); with
    // `subset`, only the points it lists (count of them).
    IntrinsicsResiduals(std::size_t n, const Vector3* objectPoints, const double* pixels,
                        const std::size_t* subset = nullptr, const Loss& loss = Loss())
        : n_(n), points_(objectPoints), pixels_(pixels), subset_(subset), loss_(loss) {}

    std::size_t size() const { return n_; }
    std::size_t index(std::size_t k) const { return subset_ ? subset_[k] : k; }

    // Point k's residual and its Jacobian rows over the parameters; false when x is not in
    // front. ∂x/∂ω = −[y]× with y = R·X, so a row d of ∂r/∂x gives the pose columns
    // (y × d, d); the radial factor's derivative d′ = k1 + 2·k2·ρ² enters ∂r/∂x through
    // ∂(d·a)/∂a = d + 2a²d′ and ∂(d·a)/∂b = 2ab·d′.
    bool residual(std::size_t k, const PoseAndIntrinsics& p, double r[2], double J[2][parameterCount]) const
    {
        const std::size_t i = index(k);
        const RadialPinhole& c = p.camera;
        const Vector3 y = multiply(p.pose.rotation, points_[i]);
        const Vector3 x = y + p.pose.translation;
        if (!(x[2] > 0.0))
            return false;
        const double w = 1.0 / x[2];
        const double a = x[0] * w, b = x[1] * w;
        const double rho2 = a * a + b * b;
        const double d = 1.0 + rho2 * (c.k1 + c.k2 * rho2);
        const double slope = c.k1 + 2.0 * c.k2 * rho2;
        const double fy = c.aspect * c.f;
        r[0] = c.f * d * a + c.cx - pixels_[2 * i];
        r[1] = fy * d * b + c.cy - pixels_[2 * i + 1];
        // ∂(d·a, d·b)/∂(a, b), then through ∂(a, b)/∂x = (1/z)·[(1, 0, −a); (0, 1, −b)].
        const double daa = d + 2.0 * a * a * slope, dab = 2.0 * a * b * slope, dbb = d + 2.0 * b * b * slope;
        const double D[2][3] = {{c.f * w * daa, c.f * w * dab, -c.f * w * (daa * a + dab * b)},
                                {fy * w * dab, fy * w * dbb, -fy * w * (dab * a + dbb * b)}};
        for (int row = 0; row < 2; ++row) {
            const Vector3 dr = {D[row][0], D[row][1], D[row][2]};
            const Vector3 turn = cross(y, dr);
            for (int q = 0; q < 3; ++q) {
                J[row][q] = turn[std::size_t(q)];
                J[row][3 + q] = dr[std::size_t(q)];
            }
        }
        int column = 6;
        if (Free & freeFocal) {
            J[0][column] = d * a;
            J[1][column] = c.aspect * d * b;
            ++column;
        }
        if (Free & freePrincipalPoint) {
            J[0][column] = 1.0, J[1][column] = 0.0;
            J[0][column + 1] = 0.0, J[1][column + 1] = 1.0;
            column += 2;
        }
        if (Free & freeK1) {
            J[0][column] = c.f * a * rho2;
            J[1][column] = fy * b * rho2;
        }
        return true;
    }

    bool costAndNormalEquations(const PoseAndIntrinsics& p, double& cost, double JtJ[parameterCount * parameterCount],
                                double Jtr[parameterCount], double* reach = nullptr) const
    {
        constexpr int N = parameterCount;
        double normal[N * N] = {}, gradient[N] = {};
        double sum = 0.0, farthest = 0.0;
        double r[2], J[2][N];
        cost = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < n_; ++k) {
            if (!residual(k, p, r, J))
                return false;
            if (reach)
                farthest = larger(farthest, norm(cameraPoint(p.pose, points_[index(k)])));
            const double squared = r[0] * r[0] + r[1] * r[1];
            sum += loss_.cost(squared);
            const double weight = loss_.weight(squared);
            for (int row = 0; row < 2; ++row)
                for (int a = 0; a < N; ++a) {
                    const double weighted = weight * J[row][a];
                    gradient[a] += weighted * r[row];
                    for (int b = a; b < N; ++b)
                        normal[N * a + b] += weighted * J[row][b];
                }
        }
        for (int a = 0; a < N; ++a) {
            Jtr[a] = gradient[a];
            for (int b = a; b < N; ++b)
                JtJ[N * a + b] = JtJ[N * b + a] = normal[N * a + b];
        }
        cost = sum;
        if (reach)
            *reach = farthest;
        return true;
    }

    PoseAndIntrinsics step(const PoseAndIntrinsics& p, const double delta[parameterCount]) const
    {
        PoseAndIntrinsics next;
        next.pose = applyStep(p.pose, delta);
        next.camera = p.camera;
        int column = 6;
        if (Free & freeFocal)
            next.camera.f += delta[column++];
        if (Free & freePrincipalPoint) {
            next.camera.cx += delta[column++];
            next.camera.cy += delta[column++];
        }
        if (Free & freeK1)
            next.camera.k1 += delta[column];
        return next;
    }

    // The pose's step at rounding's scale, as for PoseResiduals, and the intrinsics' below
    // 1e-12 (pixels for f, cx, cy, where that is rounding of f; k1 is of order 1 or less).
    bool negligibleStep(const double delta[parameterCount], double reach) const
    {
        double intrinsics = 0.0;
        for (int a = 6; a < parameterCount; ++a)
            intrinsics = std::fmax(intrinsics, std::fabs(delta[a]));
        return negligiblePoseStep(delta, reach) && intrinsics <= 1e-12;
    }

private:
    std::size_t n_;
    const Vector3* points_;
    const double* pixels_;
    const std::size_t* subset_;
    Loss loss_;
};

// Calls use.template operator()<Free>() with the compile-time mask of the run-time one
// (1 to 7).
template <class Use>
auto withFreeMask(int free, Use&& use)
{
    switch (free) {
    case 1: return use(std::integral_constant<int, 1>());
    case 2: return use(std::integral_constant<int, 2>());
    case 3: return use(std::integral_constant<int, 3>());
    case 4: return use(std::integral_constant<int, 4>());
    case 5: return use(std::integral_constant<int, 5>());
    case 6: return use(std::integral_constant<int, 6>());
    default: return use(std::integral_constant<int, 7>());
    }
}

}  // namespace pose_detail
}  // namespace veltrane
