// Lambda Twist P3P. With bᵢⱼ = yᵢ·yⱼ the depths solve Λᵀ·Mᵢⱼ·Λ = aᵢⱼ for the three
// pairs, Λ = (λ₁, λ₂, λ₃), aᵢⱼ = ‖Xᵢ − Xⱼ‖². The homogeneous pair D₁ = a₂₃M₁₂ − a₁₂M₂₃,
// D₂ = a₂₃M₁₃ − a₁₃M₂₃ (ΛᵀDₖΛ = 0) has a degenerate member D₀ = D₁ + γD₂, det D₀ = 0, a
// cubic in γ; D₀ is then a pair of planes through the origin, on each of which ΛᵀD₁Λ = 0
// is a quadratic in one ratio. The scale follows from the sum of the three equations,
// and a few Gauss–Newton steps on all three polish the depths.
#include "pose/minimal/p3p.h"

#include <cmath>

namespace veltrane {
namespace pose_detail {

namespace {

Vector3 column(const Matrix3& m, int j) { return {m[j], m[3 + j], m[6 + j]}; }

double determinant(const Vector3& a, const Vector3& b, const Vector3& c) { return dot(a, cross(b, c)); }

double quadraticForm(const Matrix3& m, const Vector3& a, const Vector3& b) { return dot(a, multiply(m, b)); }

// The real roots of c3·x³ + c2·x² + c1·x + c0 (c3 ≠ 0), each polished by Newton's method.
int realCubicRoots(double c3, double c2, double c1, double c0, double roots[3])
{
    const double b = c2 / c3, c = c1 / c3, d = c0 / c3;
    const double Q = (b * b - 3.0 * c) / 9.0;
    const double R = (2.0 * b * b * b - 9.0 * b * c + 27.0 * d) / 54.0;
    int count = 0;
    if (R * R < Q * Q * Q) {
        const double pi = 3.14159265358979323846;
        const double root = std::sqrt(Q);
        const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, R / (root * root * root))));
        for (int k = 0; k < 3; ++k)
            roots[count++] = -2.0 * root * std::cos((theta + 2.0 * pi * k) / 3.0) - b / 3.0;
    } else {
        const double A = -std::copysign(std::cbrt(std::fabs(R) + std::sqrt(R * R - Q * Q * Q)), R);
        const double B = A != 0.0 ? Q / A : 0.0;
        roots[count++] = A + B - b / 3.0;
    }
    for (int k = 0; k < count; ++k)
        for (int step = 0; step < 2; ++step) {
            const double x = roots[k];
            const double f = ((x + b) * x + c) * x + d;
            const double df = (3.0 * x + 2.0 * b) * x + c;
            if (df != 0.0 && std::isfinite(f / df))
                roots[k] = x - f / df;
        }
    return count;
}

// The unit vector spanning the null space of the rank-2 symmetric matrix S: the longest
// cross product of two of its rows.
Vector3 nullVector(const Matrix3& S)
{
    const Vector3 r0 = row(S, 0), r1 = row(S, 1), r2 = row(S, 2);
    Vector3 best = cross(r0, r1);
    const Vector3 c02 = cross(r0, r2), c12 = cross(r1, r2);
    if (dot(c02, c02) > dot(best, best))
        best = c02;
    if (dot(c12, c12) > dot(best, best))
        best = c12;
    const double length = norm(best);
    return length > 0.0 ? (1.0 / length) * best : Vector3{0, 0, 0};
}

Matrix3 shifted(const Matrix3& S, double sigma)
{
    Matrix3 m = S;
    m[0] -= sigma, m[4] -= sigma, m[8] -= sigma;
    return m;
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

    // Gauss–Newton on the three equations, each step kept only when it lowers the residual.
    Vector3 polished(Vector3 l) const
    {
        Vector3 f = residual(l);
        double size = dot(f, f);
        for (int step = 0; step < 5 && size > 0.0; ++step) {
            const Vector3 j0 = {2.0 * (l[0] - b12 * l[1]), 2.0 * (l[1] - b12 * l[0]), 0.0};
            const Vector3 j1 = {2.0 * (l[0] - b13 * l[2]), 0.0, 2.0 * (l[2] - b13 * l[0])};
            const Vector3 j2 = {0.0, 2.0 * (l[1] - b23 * l[2]), 2.0 * (l[2] - b23 * l[1])};
            // δ = −J⁻¹f by Cramer's rule on the rows j0, j1, j2.
            const double det = determinant(j0, j1, j2);
            if (!(std::fabs(det) > 0.0))
                break;
            const Vector3 c0 = cross(j1, j2), c1 = cross(j2, j0), c2 = cross(j0, j1);
            const Vector3 delta = (-1.0 / det) * (f[0] * c0 + f[1] * c1 + f[2] * c2);
            const Vector3 next = l + delta;
            const Vector3 g = residual(next);
            const double nextSize = dot(g, g);
            if (!(nextSize < size))
                break;
            l = next, f = g, size = nextSize;
        }
        return l;
    }
};

// The form D on the plane spanned by e and v: A·α² + 2B·αβ + C·β² at α·e + β·v.
struct PlaneForm {
    double A, B, C;
    double size() const { return std::fabs(A) + std::fabs(B) + std::fabs(C); }
};

PlaneForm onPlane(const Matrix3& D, const Vector3& e, const Vector3& v)
{
    const Vector3 De = multiply(D, e);
    return {dot(e, De), dot(v, De), quadraticForm(D, v, v)};
}

// Directions (α·e + β·v) on the plane spanned by e and v where the form vanishes.
int nullDirections(const PlaneForm& form, const Vector3& e, const Vector3& v, Vector3 directions[2])
{
    const double A = form.A, B = form.B, C = form.C;
    const double discriminant = B * B - A * C;
    if (discriminant < 0.0)
        return 0;
    if (A == 0.0 && C == 0.0) {
        directions[0] = e, directions[1] = v;
        return B != 0.0 ? 2 : 0;
    }
    // A·α² + 2B·αβ + C·β² = 0, solved for the ratio whose leading coefficient is larger, with
    // the stable pair q / lead, other / q.
    const bool alphaOverBeta = std::fabs(A) >= std::fabs(C);
    const double lead = alphaOverBeta ? A : C, other = alphaOverBeta ? C : A;
    const double q = -(B + std::copysign(std::sqrt(discriminant), B));
    const double ratios[2] = {q / lead, q != 0.0 ? other / q : 0.0};
    for (int k = 0; k < 2; ++k)
        directions[k] = alphaOverBeta ? ratios[k] * e + v : e + ratios[k] * v;
    return 2;
}

// R, t with R·Xᵢ + t = Pᵢ for three camera points P, from orthonormal frames built on the
// triangle's longest edge (exact for exact depths; no inverse of a thin triangle).
bool poseFromCameraPoints(const Vector3 X[3], const Vector3 P[3], int i, int j, int k, Pose& pose)
{
    const auto frame = [&](const Vector3* p, Vector3 axes[3]) {
        const Vector3 u = p[j] - p[i], w = p[k] - p[i];
        const double length = norm(u);
        if (!(length > 0.0) || !std::isfinite(length))
            return false;
        axes[0] = (1.0 / length) * u;
        // Twice, as classical Gram–Schmidt needs on a thin triangle to stay orthogonal.
        Vector3 across = w - dot(w, axes[0]) * axes[0];
        across = across - dot(across, axes[0]) * axes[0];
        const double height = norm(across);
        if (!(height > 0.0) || !std::isfinite(height))
            return false;
        axes[1] = (1.0 / height) * across;
        axes[2] = cross(axes[0], axes[1]);
        return true;
    };
    Vector3 object[3], camera[3];
    if (!frame(X, object) || !frame(P, camera))
        return false;
    Matrix3 R{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            R[3 * a + b] = camera[0][a] * object[0][b] + camera[1][a] * object[1][b] + camera[2][a] * object[2][b];
    const Vector3 centroidX = (1.0 / 3.0) * (X[0] + X[1] + X[2]);
    const Vector3 centroidP = (1.0 / 3.0) * (P[0] + P[1] + P[2]);
    pose.rotation = R;
    pose.translation = centroidP - multiply(R, centroidX);
    // Frames of subnormal or overflowing edges are not orthonormal: such a pose is none.
    const Matrix3 product = multiply(transposed(R), R);
    for (int a = 0; a < 9; ++a)
        if (!(std::fabs(product[a] - (a % 4 == 0 ? 1.0 : 0.0)) <= 1e-12))
            return false;
    return std::isfinite(pose.translation[0]) && std::isfinite(pose.translation[1]) &&
           std::isfinite(pose.translation[2]);
}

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
    // The depths scale with the object: solved for the edges over the longest, so that the
    // cubic's coefficients are near unit size whatever the units.
    const double scale = std::fmax(a12, std::fmax(a13, a23));
    if (!(a12 > 0.0 && a13 > 0.0 && a23 > 0.0) || !std::isfinite(scale))
        return 0;
    a12 /= scale, a13 /= scale, a23 /= scale;
    const Equations eq{a12, a13, a23, dot(y[0], y[1]), dot(y[0], y[2]), dot(y[1], y[2])};

    const Matrix3 M12 = {1, -eq.b12, 0, -eq.b12, 1, 0, 0, 0, 0};
    const Matrix3 M13 = {1, 0, -eq.b13, 0, 0, 0, -eq.b13, 0, 1};
    const Matrix3 M23 = {0, 0, 0, 0, 1, -eq.b23, 0, -eq.b23, 1};
    Matrix3 D1{}, D2{};
    for (int k = 0; k < 9; ++k) {
        D1[k] = a23 * M12[k] - a12 * M23[k];
        D2[k] = a23 * M13[k] - a13 * M23[k];
    }
    // det(D1 + γ·D2) = c3·γ³ + c2·γ² + c1·γ + c0, by multilinearity in the columns.
    const Vector3 p0 = column(D1, 0), p1 = column(D1, 1), p2 = column(D1, 2);
    const Vector3 q0 = column(D2, 0), q1 = column(D2, 1), q2 = column(D2, 2);
    const double c0 = determinant(p0, p1, p2);
    const double c1 = determinant(q0, p1, p2) + determinant(p0, q1, p2) + determinant(p0, p1, q2);
    const double c2 = determinant(p0, q1, q2) + determinant(q0, p1, q2) + determinant(q0, q1, p2);
    const double c3 = determinant(q0, q1, q2);
    // The pencil in whichever parameter keeps its roots finite: D1 + γ·D2 or μ·D1 + D2.
    const bool inGamma = std::fabs(c3) >= std::fabs(c0);
    double roots[3];
    const int rootCount = inGamma ? (c3 != 0.0 ? realCubicRoots(c3, c2, c1, c0, roots) : 0)
                                  : realCubicRoots(c0, c1, c2, c3, roots);
    // Of the degenerate members, the one whose two planes are the most distinct: the most
    // negative product of its non-zero eigenvalues (the sum of its principal minors)
    // against its size.
    Matrix3 D0{};
    double bestIndefiniteness = 0.0;
    for (int r = 0; r < rootCount; ++r) {
        Matrix3 candidate{};
        for (int k = 0; k < 9; ++k)
            candidate[k] = inGamma ? D1[k] + roots[r] * D2[k] : roots[r] * D1[k] + D2[k];
        const Matrix3& S = candidate;
        const double minors = S[0] * S[4] - S[1] * S[1] + S[0] * S[8] - S[2] * S[2] + S[4] * S[8] - S[5] * S[5];
        double size = 0.0;
        for (int k = 0; k < 9; ++k)
            size += S[k] * S[k];
        const double indefiniteness = size > 0.0 ? minors / size : 0.0;
        if (indefiniteness < bestIndefiniteness) {
            bestIndefiniteness = indefiniteness;
            D0 = candidate;
        }
    }
    if (!(bestIndefiniteness < 0.0))
        return 0;

    // D0 = σa·e1e1ᵀ + σb·e2e2ᵀ with σa > 0 > σb; its planes contain the null vector e3 and
    // √|σb|·e1 ± √σa·e2.
    const double trace = D0[0] + D0[4] + D0[8];
    const double product = D0[0] * D0[4] - D0[1] * D0[1] + D0[0] * D0[8] - D0[2] * D0[2] + D0[4] * D0[8] - D0[5] * D0[5];
    const double sigmaA = 0.5 * (trace + std::sqrt(trace * trace - 4.0 * product));
    const double sigmaB = product / sigmaA;
    const Vector3 e1 = nullVector(shifted(D0, sigmaA));
    const Vector3 e3 = nullVector(D0);
    const Vector3 e2 = cross(e3, e1);
    // ΛᵀD1Λ and ΛᵀD2Λ are proportional on the planes; the larger is the better conditioned.
    double sizeD1 = 0.0, sizeD2 = 0.0;
    for (int k = 0; k < 9; ++k)
        sizeD1 += D1[k] * D1[k], sizeD2 += D2[k] * D2[k];

    const double edgeScale = std::sqrt(scale);
    // The triangle's longest edge carries the pose's frame.
    int i = 0, j = 1, k = 2;
    if (a13 >= a12 && a13 >= a23)
        j = 2, k = 1;
    else if (a23 >= a12 && a23 >= a13)
        i = 1, j = 2, k = 0;

    Vector3 found[maximumP3PSolutions];
    int count = 0;
    for (int sign = -1; sign <= 1; sign += 2) {
        const Vector3 v = std::sqrt(-sigmaB) * e1 + (sign * std::sqrt(sigmaA)) * e2;
        const PlaneForm form1 = onPlane(D1, e3, v), form2 = onPlane(D2, e3, v);
        Vector3 directions[2];
        const int directionCount = nullDirections(
            form1.size() / std::sqrt(sizeD1) >= form2.size() / std::sqrt(sizeD2) ? form1 : form2, e3, v, directions);
        for (int d = 0; d < directionCount; ++d) {
            Vector3 w = directions[d];
            const double length = norm(w);
            if (!(length > 0.0))
                continue;
            w = (1.0 / length) * w;
            if (w[0] + w[1] + w[2] < 0.0)
                w = -1.0 * w;
            if (!(w[0] > 0.0 && w[1] > 0.0 && w[2] > 0.0))
                continue;
            const double forms = eq.sumOfForms(w);
            if (!(forms > 0.0))
                continue;
            const Vector3 depths = eq.polished(std::sqrt((a12 + a13 + a23) / forms) * w);
            if (!(depths[0] > 0.0 && depths[1] > 0.0 && depths[2] > 0.0))
                continue;
            // A double root of the quadratic, or one shared by both planes, is one solution.
            bool repeated = false;
            for (int s = 0; s < count; ++s)
                repeated = repeated || norm(found[s] - depths) <= 1e-10 * norm(depths);
            if (repeated || count == maximumP3PSolutions)
                continue;
            // Depths that rounding has left far from the equations (the edges are below 1 here).
            const Vector3 f = eq.residual(depths);
            if (!(std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]) <= 1e-9))
                continue;
            const Vector3 P[3] = {(edgeScale * depths[0]) * y[0], (edgeScale * depths[1]) * y[1],
                                  (edgeScale * depths[2]) * y[2]};
            if (!poseFromCameraPoints(points, P, i, j, k, solutions[count]))
                continue;
            found[count++] = depths;
        }
    }
    return count;
}

}  // namespace pose_detail
}  // namespace veltrane
