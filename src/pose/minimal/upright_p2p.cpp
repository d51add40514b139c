// Upright P2P after Kukelova, Bujnak and Pajdla ("Closed-form solutions to minimal absolute
// pose problems with known vertical direction", ACCV 2010), derived here by eliminating the
// translation first. Both frames are turned so that their verticals are the z axis (rows
// u, v, ĝ); what is left is a rotation Rz(θ) about z and a translation. The difference of
// the two points, D = X₁ − X₂ turned, must equal that of the rays' points:
//   Rz(θ)·D = c₁ − c₂ + λ₁d₁ − λ₂d₂.
// Its z row, D_z − (c₁ − c₂)_z = λ₁d₁z − λ₂d₂z, is a line in (λ₁, λ₂): λ = λ⁰ + μ·(d₂z, d₁z).
// Its horizontal rows keep the length: ‖w(μ)‖² = D_x² + D_y² with w = (c₁ − c₂ + λ₁d₁ −
// λ₂d₂)_xy linear in μ, a quadratic in μ (the paper's quadratic in cos θ, sin θ). Then θ
// turns D_xy onto w, and t follows from the points' mean.
#include "pose/minimal/upright_p2p.h"

#include <cmath>

namespace veltrane {
namespace pose_detail {

namespace {

// Rows (u, v, ĝ): a rotation that takes the direction g to the z axis, for any g ≠ 0. u is
// taken across the component of g smallest in size, so that it never degenerates.
bool verticalFrame(const Vector3& g, Matrix3& frame)
{
    const double length = norm(g);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    const Vector3 z = (1.0 / length) * g;
    const int smallest = std::fabs(z[0]) <= std::fabs(z[1]) ? (std::fabs(z[0]) <= std::fabs(z[2]) ? 0 : 2)
                                                           : (std::fabs(z[1]) <= std::fabs(z[2]) ? 1 : 2);
    Vector3 axis = {0, 0, 0};
    axis[smallest] = 1.0;
    const Vector3 across = cross(axis, z);
    const Vector3 x = (1.0 / norm(across)) * across;
    const Vector3 y = cross(z, x);
    frame = {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
    return true;
}

}  // namespace

int solveGeneralizedUprightP2P(const Vector3& rigVertical, const Vector3& objectVertical, const Vector3 centres[2],
                               const Vector3 directions[2], const Vector3 points[2],
                               Pose solutions[maximumUprightP2PSolutions])
{
    Matrix3 rigFrame, objectFrame;
    if (!verticalFrame(rigVertical, rigFrame) || !verticalFrame(objectVertical, objectFrame))
        return 0;
    Vector3 d[2], c[2], X[2];
    for (int i = 0; i < 2; ++i) {
        const double length = norm(directions[i]);
        if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(norm(centres[i])) ||
            !std::isfinite(norm(points[i])))
            return 0;
        d[i] = multiply(rigFrame, (1.0 / length) * directions[i]);
        c[i] = multiply(rigFrame, centres[i]);
        X[i] = multiply(objectFrame, points[i]);
    }
    const Vector3 D = X[0] - X[1], baseline = c[0] - c[1];
    const double horizontalSquared = D[0] * D[0] + D[1] * D[1];
    // Both points on one vertical line leave θ free.
    if (!(horizontalSquared > 1e-24 * dot(D, D)))
        return 0;
    // λ = λ⁰ + μ·n on the z row's line, λ⁰ its point nearest the origin.
    const double along = d[0][2] * d[0][2] + d[1][2] * d[1][2];
    const double height = D[2] - baseline[2];
    // Horizontal rays reach no points of different heights, and at one height leave the
    // depths free.
    if (!(along > 1e-24))
        return 0;
    const double n[2] = {d[1][2], d[0][2]};
    const double start[2] = {height * d[0][2] / along, -height * d[1][2] / along};
    // w(μ) = w⁰ + μ·w¹ in the horizontal plane.
    const double w0[2] = {baseline[0] + start[0] * d[0][0] - start[1] * d[1][0],
                          baseline[1] + start[0] * d[0][1] - start[1] * d[1][1]};
    const double w1[2] = {n[0] * d[0][0] - n[1] * d[1][0], n[0] * d[0][1] - n[1] * d[1][1]};
    const double qa = w1[0] * w1[0] + w1[1] * w1[1];
    const double qb = w0[0] * w1[0] + w0[1] * w1[1];  // half the linear coefficient
    const double qc = w0[0] * w0[0] + w0[1] * w0[1] - horizontalSquared;
    if (!(qa > 1e-24 * horizontalSquared))
        return 0;  // parallel rays: the depths are not determined
    const double discriminant = qb * qb - qa * qc;
    if (discriminant < 0.0)
        return 0;
    // The pair of roots without cancellation: μ = (−qb ∓ √Δ)/qa = qc/(−qb ± √Δ).
    const double large = -qb - std::copysign(std::sqrt(discriminant), qb);
    const double mus[2] = {large / qa, large != 0.0 ? qc / large : 0.0};
    const int candidates = discriminant > 0.0 ? 2 : 1;
    const Matrix3 rigFrameT = transposed(rigFrame);
    int count = 0;
    for (int k = 0; k < candidates; ++k) {
        const double l1 = start[0] + mus[k] * n[0], l2 = start[1] + mus[k] * n[1];
        if (!(l1 > 0.0 && l2 > 0.0))
            continue;
        const double w[2] = {w0[0] + mus[k] * w1[0], w0[1] + mus[k] * w1[1]};
        // Rz(θ) turns D_xy onto w: cos θ ∝ D_xy·w, sin θ ∝ D_xy × w.
        const double cosine = D[0] * w[0] + D[1] * w[1], sine = D[0] * w[1] - D[1] * w[0];
        const double size = std::sqrt(cosine * cosine + sine * sine);
        if (!(size > 0.0) || !std::isfinite(size))
            continue;
        const double co = cosine / size, si = sine / size;
        const Matrix3 turn = {co, -si, 0, si, co, 0, 0, 0, 1};
        const Vector3 mean = 0.5 * (c[0] + l1 * d[0] + c[1] + l2 * d[1]);
        const Vector3 t = mean - 0.5 * multiply(turn, X[0] + X[1]);
        Pose& pose = solutions[count++];
        pose.rotation = multiply(rigFrameT, multiply(turn, objectFrame));
        pose.translation = multiply(rigFrameT, t);
    }
    return count;
}

int solveUprightP2P(const Vector3& cameraVertical, const Vector3& objectVertical, const Vector3 rays[2],
                    const Vector3 points[2], Pose solutions[maximumUprightP2PSolutions])
{
    const Vector3 centres[2] = {{0, 0, 0}, {0, 0, 0}};
    return solveGeneralizedUprightP2P(cameraVertical, objectVertical, centres, rays, points, solutions);
}

}  // namespace pose_detail
}  // namespace veltrane
