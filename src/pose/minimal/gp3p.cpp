// Generalized P3P by the distances along the rays, as in the formulation of Nistér and
// Stewénius ("A minimal solution to the generalised 3-point pose problem", JMIV 2007) that
// reduces the problem to one octic; the elimination here is our own. With the points
// Pᵢ = cᵢ + λᵢ·dᵢ on unit rays, the rig's triangle must be the object's:
//   Eᵢⱼ: ‖Pᵢ − Pⱼ‖² − aᵢⱼ = λᵢ² + λⱼ² − 2bᵢⱼλᵢλⱼ + 2pᵢⱼλᵢ − 2qᵢⱼλⱼ + kᵢⱼ = 0,
// bᵢⱼ = dᵢ·dⱼ, pᵢⱼ = dᵢ·(cᵢ − cⱼ), qᵢⱼ = dⱼ·(cᵢ − cⱼ), kᵢⱼ = ‖cᵢ − cⱼ‖² − ‖Xᵢ − Xⱼ‖²:
// three quadrics, eight intersections (Bézout). E₁₃ − E₂₃ is linear in λ₃, λ₃ = N / 2L with N
// quadratic and L linear in (λ₁, λ₂); put into E₂₃ it gives the quartic curve
//   F = N² − 4(b₂₃λ₂ + q₂₃)·N·L + 4L²·(λ₂² + 2p₂₃λ₂ + k₂₃) = 0,
// and F reduced modulo E₁₂ (monic in λ₂) is A(λ₁)·λ₂ + B(λ₁), so that the resultant of the
// two in λ₂, B² − A·B·β + A²·γ for E₁₂ = λ₂² + βλ₂ + γ, is the octic in λ₁. Its positive roots
// by Sturm sequences, λ₂ and λ₃ back from E₁₂ and E₁₃, Gauss–Newton on the three Eᵢⱼ, and
// the pose that carries the object's triangle onto the rig's.
//
// At coinciding centres p, q vanish and kᵢⱼ = −aᵢⱼ: the octic is even, its negative roots the
// mirror images of the single camera's solutions, so that a near-central rig (and a central
// one) is no special case and its solutions tend to the single camera's.
#include "pose/minimal/gp3p.h"

#include <cmath>

#include "pose/minimal/root_polish.h"
#include "pose/minimal/univariate.h"

namespace veltrane {
namespace pose_detail {

namespace {

// Polynomials in λ₁ of fixed degree D, constant term first, in a namespace of their own so
// that their operators, found by argument-dependent lookup, hide none of the vectors'.
namespace octic {

template <int D>
struct Poly {
    double c[D + 1];
};

template <int D>
Poly<D> constant(double value)
{
    Poly<D> p{};
    p.c[0] = value;
    return p;
}

template <int D1, int D2>
Poly<(D1 > D2 ? D1 : D2)> operator+(const Poly<D1>& a, const Poly<D2>& b)
{
    Poly<(D1 > D2 ? D1 : D2)> r{};
    for (int k = 0; k <= D1; ++k)
        r.c[k] += a.c[k];
    for (int k = 0; k <= D2; ++k)
        r.c[k] += b.c[k];
    return r;
}

template <int D>
Poly<D> operator*(double s, const Poly<D>& a)
{
    Poly<D> r;
    for (int k = 0; k <= D; ++k)
        r.c[k] = s * a.c[k];
    return r;
}

template <int D1, int D2>
Poly<D1 + D2> operator*(const Poly<D1>& a, const Poly<D2>& b)
{
    Poly<D1 + D2> r{};
    for (int i = 0; i <= D1; ++i)
        for (int j = 0; j <= D2; ++j)
            r.c[i + j] += a.c[i] * b.c[j];
    return r;
}

template <int D>
double evaluate(const Poly<D>& p, double x)
{
    double v = p.c[D];
    for (int k = D - 1; k >= 0; --k)
        v = v * x + p.c[k];
    return v;
}

// E₁₂ = λ₂² + β·λ₂ + γ with β = −2b₁₂λ₁ − 2q₁₂, γ = λ₁² + 2p₁₂λ₁ + k₁₂: the modulus.
struct Modulus {
    Poly<1> beta;
    Poly<2> gamma;
};

// a(λ₁)·λ₂ + b(λ₁), a polynomial in λ₂ reduced modulo E₁₂.
template <int DA, int DB>
struct Reduced {
    Poly<DA> a;
    Poly<DB> b;
};

constexpr int largest(int x, int y, int z) { return x > y ? (x > z ? x : z) : (y > z ? y : z); }

// (a₁λ₂ + b₁)(a₂λ₂ + b₂) with λ₂² = −βλ₂ − γ.
template <int A1, int B1, int A2, int B2>
Reduced<largest(A1 + B2, A2 + B1, A1 + A2 + 1), largest(B1 + B2, A1 + A2 + 2, 0)> product(
    const Reduced<A1, B1>& u, const Reduced<A2, B2>& v, const Modulus& m)
{
    const auto aa = u.a * v.a;
    return {u.a * v.b + v.a * u.b + (-1.0) * (m.beta * aa), u.b * v.b + (-1.0) * (m.gamma * aa)};
}

template <int A1, int B1, int A2, int B2>
Reduced<(A1 > A2 ? A1 : A2), (B1 > B2 ? B1 : B2)> combination(const Reduced<A1, B1>& u, double s,
                                                              const Reduced<A2, B2>& v)
{
    return {u.a + s * v.a, u.b + s * v.b};
}

}  // namespace octic

using octic::Modulus;
using octic::Poly;
using octic::Reduced;
using octic::constant;
using octic::evaluate;

struct PairTerms {
    double b, p, q, k;  // of Eᵢⱼ above
};

PairTerms pairTerms(const Vector3& ci, const Vector3& di, const Vector3& cj, const Vector3& dj, double squaredEdge)
{
    const Vector3 baseline = ci - cj;
    return {dot(di, dj), dot(di, baseline), dot(dj, baseline), dot(baseline, baseline) - squaredEdge};
}

struct Equations {
    PairTerms e12, e13, e23;

    static double pair(const PairTerms& e, double li, double lj)
    {
        return li * li + lj * lj - 2.0 * e.b * li * lj + 2.0 * e.p * li - 2.0 * e.q * lj + e.k;
    }
    Vector3 residual(const Vector3& l) const
    {
        return {pair(e12, l[0], l[1]), pair(e13, l[0], l[2]), pair(e23, l[1], l[2])};
    }

    // Newton's method on the three equations, a step kept only when it lowers the residual.
    Vector3 polished(const Vector3& l, Vector3& f) const
    {
        const auto equations = [this](const Vector3& x) { return residual(x); };
        return polishedRoot(l, f, 3, 0.0, equations, [this](const Vector3& x, const Vector3& g, Vector3& delta) {
            // ∂Eᵢⱼ/∂λᵢ = 2(λᵢ − bλⱼ + p), ∂Eᵢⱼ/∂λⱼ = 2(λⱼ − bλᵢ − q): the rows of J / 2.
            const Vector3 r0 = {x[0] - e12.b * x[1] + e12.p, x[1] - e12.b * x[0] - e12.q, 0.0};
            const Vector3 r1 = {x[0] - e13.b * x[2] + e13.p, 0.0, x[2] - e13.b * x[0] - e13.q};
            const Vector3 r2 = {0.0, x[1] - e23.b * x[2] + e23.p, x[2] - e23.b * x[1] - e23.q};
            const Vector3 c12 = cross(r1, r2), c20 = cross(r2, r0), c01 = cross(r0, r1);
            const double det = dot(r0, c12);
            if (!(std::fabs(det) > 0.0))
                return false;
            // J⁻¹ = adj(J)/det, whose columns are the cross products of the rows.
            delta = (-0.5 / det) * (g[0] * c12 + g[1] * c20 + g[2] * c01);
            return true;
        });
    }
};

// The real root of x² + βx + γ (the nearer of two to the reference by |score|), or −β/2
// when rounding has pushed a double root to complex ones.
template <class Score>
double chosenRoot(double beta, double gamma, Score score)
{
    const double discriminant = 0.25 * beta * beta - gamma;
    if (!(discriminant > 0.0))
        return -0.5 * beta;
    const double large = -0.5 * beta - std::copysign(std::sqrt(discriminant), beta);
    const double small = large != 0.0 ? gamma / large : 0.0;
    return std::fabs(score(large)) <= std::fabs(score(small)) ? large : small;
}

// An orthonormal frame on a triangle: the first axis along its longest edge, the second
// towards the third vertex within the plane (Gram–Schmidt twice, for thin triangles).
bool triangleFrame(const Vector3 vertices[3], int first, Vector3 axes[3])
{
    const Vector3& p = vertices[first];
    const Vector3 edge = vertices[(first + 1) % 3] - p, towards = vertices[(first + 2) % 3] - p;
    const double length = norm(edge);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    axes[0] = (1.0 / length) * edge;
    Vector3 across = towards - dot(towards, axes[0]) * axes[0];
    across = across - dot(across, axes[0]) * axes[0];
    const double height = norm(across);
    if (!(height > 1e-12 * length) || !std::isfinite(height))
        return false;
    axes[1] = (1.0 / height) * across;
    axes[2] = cross(axes[0], axes[1]);
    return true;
}

}  // namespace

int solveGeneralizedP3P(const Vector3 centres[3], const Vector3 directions[3], const Vector3 points[3],
                        Pose solutions[maximumGeneralizedP3PSolutions])
{
    Vector3 d[3];
    for (int i = 0; i < 3; ++i) {
        const double length = norm(directions[i]);
        if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(norm(centres[i])))
            return 0;
        d[i] = (1.0 / length) * directions[i];
    }
    const double squaredEdges[3] = {dot(points[0] - points[1], points[0] - points[1]),
                                    dot(points[1] - points[2], points[1] - points[2]),
                                    dot(points[2] - points[0], points[2] - points[0])};
    // The frame on the object's triangle starts at the longest edge, (first, first + 1).
    const int first = squaredEdges[0] >= squaredEdges[1] ? (squaredEdges[0] >= squaredEdges[2] ? 0 : 2)
                                                         : (squaredEdges[1] >= squaredEdges[2] ? 1 : 2);
    Vector3 objectAxes[3];
    if (!triangleFrame(points, first, objectAxes))
        return 0;
    // Solved in units of the longest edge, about the centres' mean, so that the octic's
    // coefficients are near unit size whatever the rig's units and place.
    const double unit = std::sqrt(squaredEdges[first]), inverseUnit = 1.0 / unit;
    const Vector3 origin = (1.0 / 3.0) * (centres[0] + centres[1] + centres[2]);
    Vector3 c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = inverseUnit * (centres[i] - origin);
    const double scaledSquare = inverseUnit * inverseUnit;
    const Equations eq{pairTerms(c[0], d[0], c[1], d[1], squaredEdges[0] * scaledSquare),
                       pairTerms(c[0], d[0], c[2], d[2], squaredEdges[2] * scaledSquare),
                       pairTerms(c[1], d[1], c[2], d[2], squaredEdges[1] * scaledSquare)};
    const PairTerms &e12 = eq.e12, &e13 = eq.e13, &e23 = eq.e23;

    const Modulus m{{{-2.0 * e12.q, -2.0 * e12.b}}, {{e12.k, 2.0 * e12.p, 1.0}}};
    // N ≡ (β − 2p₂₃)·λ₂ + λ₁² + 2p₁₃λ₁ + k₁₃ − k₂₃ + γ, L = −b₂₃λ₂ + b₁₃λ₁ + q₁₃ − q₂₃,
    // M = b₂₃λ₂ + q₂₃, K = λ₂² + 2p₂₃λ₂ + k₂₃ ≡ (2p₂₃ − β)·λ₂ + k₂₃ − γ.
    const Reduced<1, 2> N{m.beta + constant<0>(-2.0 * e23.p),
                          Poly<2>{{e13.k - e23.k, 2.0 * e13.p, 1.0}} + m.gamma};
    const Reduced<0, 1> L{constant<0>(-e23.b), Poly<1>{{e13.q - e23.q, e13.b}}};
    const Reduced<0, 0> M{constant<0>(e23.b), constant<0>(e23.q)};
    const Reduced<1, 2> K{constant<0>(2.0 * e23.p) + (-1.0) * m.beta, constant<0>(e23.k) + (-1.0) * m.gamma};
    const auto F = combination(product(N, combination(N, -4.0, product(L, M, m)), m), 4.0,
                               product(product(L, L, m), K, m));
    const Poly<8> octic = F.b * F.b + (-1.0) * (F.a * F.b * m.beta) + F.a * F.a * m.gamma;

    // λ₁ is bounded by the geometry (and otherwise by the octic's coefficients, which the
    // search applies to an infinite end): point 1 lies within the edge e₁ⱼ of ray j's line,
    // and its distance from that line is at least λ₁·sin∠(d₁, dⱼ) − |c₁ − cⱼ|.
    double bound = INFINITY;
    const PairTerms* pairs[2] = {&e12, &e13};
    const double edges[2] = {squaredEdges[0] * scaledSquare, squaredEdges[2] * scaledSquare};
    for (int j = 0; j < 2; ++j) {
        const double sineSquared = 1.0 - pairs[j]->b * pairs[j]->b;
        const double baselineSquared = pairs[j]->k + edges[j];
        // 1 % over, so that no root at the bound is lost to the rounding of the bound.
        const double reach = 1.01 * (std::sqrt(baselineSquared > 0.0 ? baselineSquared : 0.0) + std::sqrt(edges[j]));
        if (sineSquared > 1e-12 && reach < bound * std::sqrt(sineSquared))
            bound = reach / std::sqrt(sineSquared);
    }
    // The roots to 1e-9: Newton's method on the three equations below takes them to
    // rounding in a step or two, and on equations better conditioned than the octic.
    double roots[8];
    const int rootCount = sturmRoots(octic.c, 8, 0.0, bound, roots, 1e-9);

    const Vector3 centroid = (1.0 / 3.0) * (points[0] + points[1] + points[2]);
    Vector3 found[maximumGeneralizedP3PSolutions];
    int count = 0;
    for (int r = 0; r < rootCount; ++r) {
        const double l1 = roots[r];
        const double a = evaluate(F.a, l1), b = evaluate(F.b, l1);
        const double l2 = chosenRoot(evaluate(m.beta, l1), evaluate(m.gamma, l1), [&](double y) { return a * y + b; });
        const double l3 = chosenRoot(-2.0 * (e13.b * l1 + e13.q), l1 * l1 + 2.0 * e13.p * l1 + e13.k,
                                     [&](double z) { return Equations::pair(e23, l2, z); });
        Vector3 f;
        const Vector3 depths = eq.polished({l1, l2, l3}, f);
        if (!(depths[0] > 0.0 && depths[1] > 0.0 && depths[2] > 0.0))
            continue;
        // Depths that rounding has left far from the equations (the edges are at most 1).
        if (!(std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]) <= 1e-8 * (1.0 + dot(depths, depths))))
            continue;
        bool repeated = false;
        for (int s = 0; s < count; ++s) {
            const Vector3 difference = found[s] - depths;
            repeated = repeated || dot(difference, difference) <= 1e-20 * (1.0 + dot(depths, depths));
        }
        if (repeated || count == maximumGeneralizedP3PSolutions)
            continue;
        Vector3 rigPoints[3];
        for (int i = 0; i < 3; ++i)
            rigPoints[i] = centres[i] + (unit * depths[i]) * d[i];
        Vector3 rigAxes[3];
        if (!triangleFrame(rigPoints, first, rigAxes))
            continue;
        // R carries the object's frame onto the rig's; t = P̄ − R·X̄.
        Pose& pose = solutions[count];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                pose.rotation[3 * row + col] = rigAxes[0][row] * objectAxes[0][col] +
                                               rigAxes[1][row] * objectAxes[1][col] +
                                               rigAxes[2][row] * objectAxes[2][col];
        pose.translation = (1.0 / 3.0) * (rigPoints[0] + rigPoints[1] + rigPoints[2]) - multiply(pose.rotation, centroid);
        if (!std::isfinite(norm(pose.translation)))
            continue;
        found[count++] = depths;
    }
    return count;
}

}  // namespace pose_detail
}  // namespace veltrane
