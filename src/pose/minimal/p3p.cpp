// Lambda Twist P3P. With bᵢⱼ = yᵢ·yⱼ the depths solve Λᵀ·Mᵢⱼ·Λ = aᵢⱼ for the three
// pairs, Λ = (λ₁, λ₂, λ₃), aᵢⱼ = ‖Xᵢ − Xⱼ‖². The homogeneous pair D₁ = a₂₃M₁₂ − a₁₂M₂₃,
// D₂ = a₂₃M₁₃ − a₁₃M₂₃ (ΛᵀDₖΛ = 0) has a degenerate member D₀ = D₁ + γD₂, det D₀ = 0, a
// cubic in γ; D₀ is then a pair of planes through the origin, on each of which ΛᵀD₁Λ = 0
// is a quadratic in one ratio. The scale follows from the sum of the three equations,
// and Gauss–Newton steps on all three polish the depths to rounding.
//
// One root of the cubic serves: every real intersection of the two cones lies on the
// planes of every degenerate member, so a member without real planes has no real solution
// to give. Of three real roots the one where the cubic is steepest is taken: the slope at
// a root is σ₁σ₂·e₃ᵀD₂e₃ (σ the non-zero eigenvalues of D₀, e₃ its null vector), so it is
// the member whose planes stand furthest apart, and it is an outer root, never part of a
// near-double pair, which Newton's method finds in a few steps.
#include "pose/minimal/p3p.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "pose/minimal/root_polish.h"

namespace veltrane {
namespace pose_detail {

namespace {

// A symmetric 3 × 3 matrix by its upper triangle.
struct Symmetric3 {
    double xx, xy, xz, yy, yz, zz;

    Vector3 apply(const Vector3& v) const
    {
        return {xx * v[0] + xy * v[1] + xz * v[2], xy * v[0] + yy * v[1] + yz * v[2],
                xz * v[0] + yz * v[1] + zz * v[2]};
    }
    double squaredSize() const { return xx * xx + yy * yy + zz * zz + 2.0 * (xy * xy + xz * xz + yz * yz); }
    // The sum of the principal 2 × 2 minors: the product of the eigenvalues when one is 0.
    double at(int r, int c) const
    {
        const int low = r < c ? r : c, high = r < c ? c : r;
        return low == 0 ? (high == 0 ? xx : high == 1 ? xy : xz) : low == 1 ? (high == 1 ? yy : yz) : zz;
    }
};

Symmetric3 combination(double alpha, const Symmetric3& a, double beta, const Symmetric3& b)
{
    return {alpha * a.xx + beta * b.xx, alpha * a.xy + beta * b.xy, alpha * a.xz + beta * b.xz,
            alpha * a.yy + beta * b.yy, alpha * a.yz + beta * b.yz, alpha * a.zz + beta * b.zz};
}

// A vector spanning the null space of a rank-2 symmetric matrix, not normalised: the
// longest cross product of two of its rows.
Vector3 nullDirection(const Symmetric3& S)
{
    const Vector3 r0 = {S.xx, S.xy, S.xz}, r1 = {S.xy, S.yy, S.yz}, r2 = {S.xz, S.yz, S.zz};
    Vector3 best = cross(r0, r1);
    double bestSize = dot(best, best);
    const Vector3 c02 = cross(r0, r2), c12 = cross(r1, r2);
    const double size02 = dot(c02, c02), size12 = dot(c12, c12);
    if (size02 > bestSize)
        best = c02, bestSize = size02;
    if (size12 > bestSize)
        best = c12, bestSize = size12;
    return best;
}

// ∛x for x ≥ 0: the exponent divided by three in the bits (a start within 6 %), then two
// of Halley's steps, each cubing the relative error; the polish of the cubic's root that
// follows needs no more. Outside the normal range, the library's.
double cubeRoot(double x)
{
    if (!(x > 1e-300 && x < 1e300))
        return std::cbrt(x);
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = (bits / 3 + (std::uint64_t(715094163) << 32));
    double r;
    std::memcpy(&r, &bits, sizeof r);
    for (int step = 0; step < 2; ++step) {
        const double cube = r * r * r;
        r *= (cube + 2.0 * x) / (2.0 * cube + x);
    }
    return r;
}

// A real root of k₃x³ + k₂x² + k₁x + k₀ (|k₃| ≥ |k₀|, so that some root lies in [−1, 1]):
// the only one, or of three the outer one on the side of the wider gap, where the slope
// is largest. False when the coefficients give none that is finite.
bool steepestCubicRoot(double k3, double k2, double k1, double k0, double& root)
{
    if (!(k3 != 0.0))
        return false;
    const double inverse = 1.0 / k3;
    const double b = k2 * inverse, c = k1 * inverse, d = k0 * inverse;
    // x = u − b/3 gives u³ + p·u + q = 0.
    const double shift = b / 3.0;
    const double p = c - b * shift;
    const double q = (2.0 / 27.0) * b * b * b - c * shift + d;
    const double halfQ = 0.5 * q, thirdP = p / 3.0;
    const double discriminant = halfQ * halfQ + thirdP * thirdP * thirdP;
    double u;
    if (discriminant > 0.0) {
        // One real root (Cardano), with the two cube roots' sum formed without cancellation.
        const double A = -std::copysign(cubeRoot(std::fabs(halfQ) + std::sqrt(discriminant)), q);
        u = A - thirdP / A;
    } else {
        // Three real roots 2s·cos(θ/3 − 2πk/3), s = √(−p/3); the one sought has the sign
        // of −q and lies between √3·s and 2s in size, about linearly in |q| / 2s³; Newton's
        // method from there stays on the convex side of the turning point at s.
        const double s = std::sqrt(-thirdP);
        const double share = s > 0.0 ? std::fmin(1.0, std::fabs(halfQ) / (s * s * s)) : 0.0;
        u = std::copysign((1.7320508075688772 + 0.2679491924311228 * share) * s, -q);
        for (int step = 0; step < 8; ++step) {
            const double slope = 3.0 * u * u + p;
            if (!(slope > 0.0))
                break;
            const double delta = (u * u * u + p * u + q) / slope;
            u -= delta;
            if (!(std::fabs(delta) > 1e-14 * std::fabs(u)))
                break;
        }
    }
    // A step of Newton's method on the unshifted cubic removes what the shift cost.
    const double x = u - shift;
    const double next = x - (((x + b) * x + c) * x + d) / ((3.0 * x + 2.0 * b) * x + c);
    root = std::isfinite(next) ? next : x;
    return std::isfinite(root);
}

struct Equations {
    double a12, a13, a23, b12, b13, b23;

    Vector3 residual(const Vector3& l) const
    {
        return {l[0] * l[0] + l[1] * l[1] - 2.0 * b12 * l[0] * l[1] - a12,
                l[0] * l[0] + l[2] * l[2] - 2.0 * b13 * l[0] * l[2] - a13,
                l[1] * l[1] + l[2] * l[2] - 2.0 * b23 * l[1] * l[2] - a23};
    }

    // Σ ΛᵀMᵢⱼΛ = Σ ‖λᵢyᵢ − λⱼyⱼ‖², positive for any Λ off the origin unless rays coincide.
    double sumOfForms(const Vector3& l) const
    {
        return 2.0 * (l[0] * l[0] + l[1] * l[1] + l[2] * l[2]) -
               2.0 * (b12 * l[0] * l[1] + b13 * l[0] * l[2] + b23 * l[1] * l[2]);
    }

    // Gauss–Newton on the three equations, each step kept only when it lowers the
    // residual, until the residual is at the rounding of its own evaluation (the terms are
    // at most 2‖Λ‖², a few ulps each). The residual at the result is left in f.
    Vector3 polished(Vector3 l, Vector3& f) const
    {
        const double rounding = 4.0 * 2.220446049250313e-16 * dot(l, l);
        const auto equations = [this](const Vector3& x) { return residual(x); };
        return polishedRoot(l, f, 4, rounding * rounding, equations, [this](const Vector3& x, const Vector3& g, Vector3& delta) {
            // J = 2·[[p, q, 0], [r, 0, s], [0, t, u]]; δ = −J⁻¹f by its adjugate.
            const double p = x[0] - b12 * x[1], q = x[1] - b12 * x[0];
            const double r = x[0] - b13 * x[2], s = x[2] - b13 * x[0];
            const double t = x[1] - b23 * x[2], u = x[2] - b23 * x[1];
            const double det = -(p * s * t + q * r * u);
            if (!(std::fabs(det) > 0.0))
                return false;
            const double half = 0.5 / det;
            const Vector3 adjugateF = {q * s * g[2] - s * t * g[0] - q * u * g[1],
                                       p * u * g[1] - r * u * g[0] - p * s * g[2],
                                       r * t * g[0] - p * t * g[1] - q * r * g[2]};
            delta = -half * adjugateF;
            return true;
        });
    }
};

// 1/√x, from a guess g when one is known to be close: with x·g² = 1 + e, the series
// (1 + e)^(−1/2) = 1 − e/2 + 3e²/8 − … cut after e² is exact to rounding for |e| ≤ 1e-5.
double inverseRoot(double x, double guess)
{
    const double e = x * guess * guess - 1.0;
    if (std::fabs(e) <= 1e-5)
        return guess * (1.0 - e * (0.5 - 0.375 * e));
    return 1.0 / std::sqrt(x);
}

// An orthonormal frame on a triangle: the first axis along the edge p → q, the second
// towards r within the triangle's plane. Classical Gram–Schmidt leaves the second axis off
// orthogonal by about ε·|r − p| / height, so a thin triangle (height below an eighth of
// that edge) takes it twice. Lengths are held to where their squares neither underflow nor
// overflow, so that the axes are unit to rounding: outside it, or collinear, none.
struct TriangleFrame {
    Vector3 axes[3];
    double inverseLength = 0.0, inverseHeight = 0.0;  // of the edge p → q and of r above it
    bool thin = true;

    // A congruent triangle's inverse lengths, when given, are the starts of the inverse
    // square roots (a camera triangle is the object's, up to the depths' rounding).
    bool build(const Vector3& p, const Vector3& q, const Vector3& r, const TriangleFrame* congruent = nullptr)
    {
        const auto representable = [](double squared) { return squared > 1e-300 && squared < 1e300; };
        const Vector3 u = q - p, w = r - p;
        const double lengthSquared = dot(u, u);
        if (!representable(lengthSquared))
            return false;
        inverseLength = congruent ? inverseRoot(lengthSquared, congruent->inverseLength) : 1.0 / std::sqrt(lengthSquared);
        axes[0] = inverseLength * u;
        Vector3 across = w - dot(w, axes[0]) * axes[0];
        if (!congruent || congruent->thin)
            across = across - dot(across, axes[0]) * axes[0];
        const double heightSquared = dot(across, across);
        thin = 64.0 * heightSquared < dot(w, w);
        if (!representable(heightSquared))
            return false;
        inverseHeight = congruent ? inverseRoot(heightSquared, congruent->inverseHeight) : 1.0 / std::sqrt(heightSquared);
        axes[1] = inverseHeight * across;
        axes[2] = cross(axes[0], axes[1]);
        return true;
    }
};

}  // namespace

namespace {

// The triangle's longest edge (i, j) carries the pose's frame, k the third point; its
// squared length is the scale of the depths' equations. False for a degenerate triangle.
struct LongestEdge {
    int i = 0, j = 1, k = 2;
    double scale = 0.0;
};

bool longestEdge(double a12, double a13, double a23, LongestEdge& edge)
{
    // The depths scale with the object: solved for the edges over the longest, so that the
    // cubic's coefficients are near unit size whatever the units.
    if (!(a12 > 0.0 && a13 > 0.0 && a23 > 0.0))
        return false;
    edge.scale = a12;
    if (a13 >= a12 && a13 >= a23)
        edge.j = 2, edge.k = 1, edge.scale = a13;
    else if (a23 >= a12 && a23 >= a13)
        edge.i = 1, edge.j = 2, edge.k = 0, edge.scale = a23;
    return std::isfinite(edge.scale);
}

// The degenerate member D0 = α·D1 + β·D2 of the pencil of the two conics; false when the
// cubic det(D1 + γ·D2) has no root.
bool degenerateMember(const Equations& eq, const Symmetric3& D1, const Symmetric3& D2, Symmetric3& D0,
                      double& alpha, double& beta)
{
    const double a12 = eq.a12, a13 = eq.a13, a23 = eq.a23, b12 = eq.b12, b13 = eq.b13, b23 = eq.b23;
    // det(D1 + γ·D2) / (−a₂₃) = c3·γ³ + c2·γ² + c1·γ + c0, expanded by hand, with
    // sᵢⱼ = 1 − bᵢⱼ² the squared sines of the angles between the rays.
    const double s12 = (1.0 - b12) * (1.0 + b12), s13 = (1.0 - b13) * (1.0 + b13), s23 = (1.0 - b23) * (1.0 + b23);
    const double triple = 1.0 - b12 * b13 * b23;
    const double c3 = a13 * (a23 * s13 - a13 * s23);
    const double c2 = a23 * (2.0 * a13 * triple + s13 * (a12 - a23)) - a13 * s23 * (2.0 * a12 + a13);
    const double c1 = a23 * (2.0 * a12 * triple + s12 * (a13 - a23)) - a12 * s23 * (a12 + 2.0 * a13);
    const double c0 = a12 * (a23 * s12 - a12 * s23);
    // The pencil in whichever parameter keeps a root within [−1, 1], γ or μ = 1/γ; the
    // member is formed as α·D1 + β·D2 with |α|, |β| ≤ 1 so that neither matrix is lost.
    const bool inGamma = std::fabs(c3) >= std::fabs(c0);
    double root;
    if (!steepestCubicRoot(inGamma ? c3 : c0, inGamma ? c2 : c1, inGamma ? c1 : c2, inGamma ? c0 : c3, root))
        return false;
    const bool small = std::fabs(root) <= 1.0;
    const double scaled = small ? root : 1.0 / root;
    alpha = inGamma == small ? 1.0 : scaled;
    beta = inGamma == small ? scaled : 1.0;
    D0 = combination(alpha, D1, beta, D2);
    return true;
}

// ΛᵀD0Λ is a form in two coordinates only once Λ is written in a basis that holds D0's
// null vector e3: with f, g the two coordinate axes other than that of e3's largest
// component k, Λ = φ·f + χ·g + ψ·e3 gives ΛᵀD0Λ = Dff·φ² + 2Dfg·φχ + Dgg·χ², whose
// determinant is σ₁σ₂·e3ₖ² (D0's adjugate is σ₁σ₂·e3e3ᵀ for unit e3), far from 0 as
// e3ₖ² ≥ 1/3. Each of its two null directions v in the plane of f and g spans with e3
// one of D0's planes, real when σ₁σ₂ < 0. No eigenvector is needed, and nothing is
// normalised, as only directions count below. False when the planes are not real.
bool planesOf(const Symmetric3& D0, Vector3& e3, Vector3 planeVectors[2])
{
    e3 = nullDirection(D0);
    const int axis = std::fabs(e3[0]) >= std::fabs(e3[1]) ? (std::fabs(e3[0]) >= std::fabs(e3[2]) ? 0 : 2)
                                                         : (std::fabs(e3[1]) >= std::fabs(e3[2]) ? 1 : 2);
    const int first = axis == 0 ? 1 : 0, second = axis == 2 ? 1 : 2;
    const double Dff = D0.at(first, first), Dfg = D0.at(first, second), Dgg = D0.at(second, second);
    const double planeDiscriminant = Dfg * Dfg - Dff * Dgg;
    if (!(planeDiscriminant > 0.0))
        return false;
    const double planeQ = -(Dfg + std::copysign(std::sqrt(planeDiscriminant), Dfg));
    planeVectors[0] = {0, 0, 0};
    planeVectors[1] = {0, 0, 0};
    planeVectors[0][first] = planeQ, planeVectors[0][second] = Dff;
    planeVectors[1][first] = Dgg, planeVectors[1][second] = planeQ;
    return true;
}

// The pose that puts the camera points P (on the rays at the depths) onto the object's,
// through the frames of the triangle in both; false when it is not finite.
bool poseOfCameraPoints(const Vector3 P[3], const LongestEdge& edge, const TriangleFrame& object,
                        const Vector3& objectCentroid, Pose& pose)
{
    // R maps the object's frame on the triangle onto the camera's, exact for exact depths
    // and with no inverse of a thin triangle.
    TriangleFrame camera;
    if (!camera.build(P[edge.i], P[edge.j], P[edge.k], &object))
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.rotation[3 * r + c] = camera.axes[0][r] * object.axes[0][c] + camera.axes[1][r] * object.axes[1][c] +
                                       camera.axes[2][r] * object.axes[2][c];
    // t = centroid of P − R·(centroid of X), with R·X̄ = Σ cameraₖ·(objectₖ·X̄).
    const Vector3 centroidP = (1.0 / 3.0) * (P[0] + P[1] + P[2]);
    pose.translation = centroidP - (objectCentroid[0] * camera.axes[0] + objectCentroid[1] * camera.axes[1] +
                                    objectCentroid[2] * camera.axes[2]);
    return std::isfinite(pose.translation[0]) && std::isfinite(pose.translation[1]) &&
           std::isfinite(pose.translation[2]);
}

// Whether the depths are one found already: a double root of the quadratic, or one shared
// by both planes, is one solution.
bool foundAlready(const Vector3* found, int count, const Vector3& depths)
{
    bool repeated = false;
    const double closeSquared = 1e-20 * dot(depths, depths);
    for (int s = 0; s < count; ++s) {
        const Vector3 difference = found[s] - depths;
        repeated = repeated || dot(difference, difference) <= closeSquared;
    }
    return repeated;
}

// The solutions of one call: the depths along a null direction w of the conic, polished,
// and their pose, written when they are new, positive and on the equations.
struct Solutions {
    const Equations& eq;
    double depthSum;   // a12 + a13 + a23
    double edgeScale;  // the longest edge's length
    const Vector3* y;  // the unit rays
    const LongestEdge& edge;
    const TriangleFrame& object;
    Vector3 objectCentroid;  // in the object's triangle frame
    Pose* poses;
    Vector3 depthsFound[maximumP3PSolutions] = {};
    int count = 0;

    void add(Vector3 w)
    {
        if (w[0] + w[1] + w[2] < 0.0)
            w = -1.0 * w;
        if (!(w[0] > 0.0 && w[1] > 0.0 && w[2] > 0.0))
            return;
        const double forms = eq.sumOfForms(w);
        if (!(forms > 0.0))
            return;
        Vector3 f;
        const Vector3 depths = eq.polished(std::sqrt(depthSum / forms) * w, f);
        if (!(depths[0] > 0.0 && depths[1] > 0.0 && depths[2] > 0.0))
            return;
        if (foundAlready(depthsFound, count, depths) || count == maximumP3PSolutions)
            return;
        // Depths that rounding has left far from the equations (the edges are below 1 here).
        if (!(std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]) <= 1e-9))
            return;
        const Vector3 P[3] = {(edgeScale * depths[0]) * y[0], (edgeScale * depths[1]) * y[1],
                              (edgeScale * depths[2]) * y[2]};
        if (poseOfCameraPoints(P, edge, object, objectCentroid, poses[count]))
            depthsFound[count++] = depths;
    }
};

}  // namespace

int solveP3P(const Vector3 rays[3], const Vector3 points[3], Pose solutions[maximumP3PSolutions])
{
    Vector3 y[3];
    for (int i = 0; i < 3; ++i) {
        const double length = norm(rays[i]);
        if (!(length > 0.0) || !std::isfinite(length))
            return 0;
        y[i] = (1.0 / length) * rays[i];
    }
    const Vector3 d12 = points[0] - points[1], d13 = points[0] - points[2], d23 = points[1] - points[2];
    double a12 = dot(d12, d12), a13 = dot(d13, d13), a23 = dot(d23, d23);
    // The object's frame is the same for every solution, and without one (collinear
    // points) there is none.
    LongestEdge edge;
    TriangleFrame object;
    if (!longestEdge(a12, a13, a23, edge) || !object.build(points[edge.i], points[edge.j], points[edge.k]))
        return 0;
    const double inverseScale = 1.0 / edge.scale;
    a12 *= inverseScale, a13 *= inverseScale, a23 *= inverseScale;
    const double b12 = dot(y[0], y[1]), b13 = dot(y[0], y[2]), b23 = dot(y[1], y[2]);
    const Equations eq{a12, a13, a23, b12, b13, b23};

    const Symmetric3 D1 = {a23, -a23 * b12, 0.0, a23 - a12, a12 * b23, -a12};
    const Symmetric3 D2 = {a23, 0.0, -a23 * b13, -a13, a13 * b23, a23 - a13};
    Symmetric3 D0;
    double alpha, beta;
    Vector3 e3, planeVectors[2];
    if (!degenerateMember(eq, D1, D2, D0, alpha, beta) || !planesOf(D0, e3, planeVectors))
        return 0;
    // On the planes α·D1 = −β·D2: of the two the one larger against its own size is the
    // better conditioned.
    const Symmetric3& D = beta * beta * D2.squaredSize() >= alpha * alpha * D1.squaredSize() ? D1 : D2;
    const Vector3 De3 = D.apply(e3);
    const double A = dot(e3, De3);

    const Vector3 centroidX = (1.0 / 3.0) * (points[0] + points[1] + points[2]);
    Solutions found{eq, a12 + a13 + a23, std::sqrt(edge.scale), y, edge, object,
                    {dot(object.axes[0], centroidX), dot(object.axes[1], centroidX), dot(object.axes[2], centroidX)},
                    solutions};
    for (const Vector3& v : planeVectors) {
        // D on the plane at α·e3 + β·v is A·α² + 2B·αβ + C·β². Its null directions, with
        // q = −(B + sign(B)·√(B² − AC)), are (q, A) and (C, q): the stable pair of ratios
        // q/A, C/q (or q/C, A/q) without dividing, as only their direction counts.
        const double B = dot(v, De3), C = dot(v, D.apply(v));
        const double discriminant = B * B - A * C;
        if (discriminant < 0.0)
            continue;
        const double q = -(B + std::copysign(std::sqrt(discriminant), B));
        const Vector3 directions[2] = {q * e3 + A * v, C * e3 + q * v};
        for (const Vector3& w : directions)
            found.add(w);
    }
    return found.count;
}

}  // namespace pose_detail
}  // namespace veltrane
