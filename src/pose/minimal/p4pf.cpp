// P4Pf on the camera matrix P = [M | p], as in the compact solvers of Larsson, Kukelova
// and Zheng (ICCV 2017).
// With the first point as origin and Wⱼ = Xⱼ − X₁ (j = 2, 3, 4), the camera sees Xⱼ at
// depth λⱼ along x̃ⱼ = (uⱼ, vⱼ, 1): P·X̃ⱼ = λⱼx̃ⱼ, so p = λ₁x̃₁ and M·W = D with columns
// λⱼx̃ⱼ − λ₁x̃₁. The camera matrix is linear in λ = (λ₁, …, λ₄), with no null space to
// compute. M·Mᵀ = D·(WᵀW)⁻¹·Dᵀ = s²·diag(f², f², 1): with dᵣ the rows of D (linear in λ)
// and S = (WᵀW)⁻¹, the three quadrics dᵣ·S·dₛ = 0 (r < s) in λ ∈ P³ have up to 8 common
// points. In the chart λ = (1, x, y, z), with z hidden, the quadrics are three conics in
// (x, y) whose coefficients are polynomials in z; combined so that their quadratic terms
// are x², xy, y², their two first syzygies and one multiple of them reduce to three
// relations linear in (x, y, 1), and the determinant of those is the degree-8 polynomial
// (the Bézout number) whose real roots are the z sought. x and y follow from the null vector
// of the three relations at each root, and Newton's method on the quadrics polishes them.
//
// Coplanar points leave W singular: there the homography H (plane to image, exact from
// four points) gives f² from h₁ᵀωh₂ = 0 and h₁ᵀωh₁ = h₂ᵀωh₂, ω = diag(1, 1, f²), in least
// squares, as in Zhang's calibration from one view of a plane.
#include "pose/minimal/p4pf.h"

#include <cmath>

#include "pose/minimal/root_polish.h"
#include "pose/minimal/univariate.h"

namespace veltrane {
namespace pose_detail {

namespace {

using Matrix4 = double[4][4];

// A polynomial in z of degree D, constant term first; degrees add in products, so that no
// product forms terms that are known to vanish. Its operators are found by argument lookup
// only, so that they hide none of the vectors'.
template <int D>
struct ZPolynomial {
    double c[D + 1] = {};

    template <int E>
    friend ZPolynomial<D + E> operator*(const ZPolynomial& a, const ZPolynomial<E>& b)
    {
        ZPolynomial<D + E> p;
        for (int i = 0; i <= D; ++i)
            for (int j = 0; j <= E; ++j)
                p.c[i + j] += a.c[i] * b.c[j];
        return p;
    }
    template <int E>
    friend ZPolynomial<(D > E ? D : E)> operator+(const ZPolynomial& a, const ZPolynomial<E>& b)
    {
        ZPolynomial<(D > E ? D : E)> p;
        for (int i = 0; i <= D; ++i)
            p.c[i] += a.c[i];
        for (int i = 0; i <= E; ++i)
            p.c[i] += b.c[i];
        return p;
    }
    template <int E>
    friend ZPolynomial<(D > E ? D : E)> operator-(const ZPolynomial& a, const ZPolynomial<E>& b)
    {
        ZPolynomial<(D > E ? D : E)> p;
        for (int i = 0; i <= D; ++i)
            p.c[i] += a.c[i];
        for (int i = 0; i <= E; ++i)
            p.c[i] -= b.c[i];
        return p;
    }
    friend ZPolynomial operator-(const ZPolynomial& a)
    {
        ZPolynomial p;
        for (int i = 0; i <= D; ++i)
            p.c[i] = -a.c[i];
        return p;
    }
    double operator()(double z) const
    {
        double value = c[D];
        for (int i = D - 1; i >= 0; --i)
            value = value * z + c[i];
        return value;
    }
};


// Inverse of a 3 × 3 matrix by its adjugate; false when it is singular.
bool inverse3(const Matrix3& m, Matrix3& inverse)
{
    const Vector3 c0 = cross(row(m, 1), row(m, 2)), c1 = cross(row(m, 2), row(m, 0)), c2 = cross(row(m, 0), row(m, 1));
    const double det = dot(row(m, 0), c0);
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
        return false;
    const double w = 1.0 / det;
    inverse = {w * c0[0], w * c1[0], w * c2[0], w * c0[1], w * c1[1], w * c2[1], w * c0[2], w * c1[2], w * c2[2]};
    return true;
}

// Rows a, b made orthonormal by splitting their deviation from a right angle evenly, and
// their cross product: the rotation nearest to rows in the directions of a and b.
bool rotationFromRows(Vector3 a, Vector3 b, Matrix3& R)
{
    const double na = norm(a), nb = norm(b);
    if (!(na > 0.0 && nb > 0.0))
        return false;
    a = (1.0 / na) * a, b = (1.0 / nb) * b;
    Vector3 sum = a + b, difference = a - b;
    const double ns = norm(sum), nd = norm(difference);
    if (!(ns > 0.0 && nd > 0.0))
        return false;
    sum = (0.7071067811865476 / ns) * sum, difference = (0.7071067811865476 / nd) * difference;
    const Vector3 r0 = sum + difference, r1 = sum - difference, r2 = cross(r0, r1);
    R = {r0[0], r0[1], r0[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2]};
    return true;
}

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The problem in normalised units: pixels over their root mean square, the object from the
// first point over its largest distance from it, so that every coefficient is near 1.
struct Normalised {
    double pixels[4][2];
    Vector3 points[4];  // points[0] is the origin
};

// Gauss–Newton on the eight reprojection equations f·(x₁/x₃, x₂/x₃) = (u, v), x = R·X + t,
// over (ω, τ, f) with R ← exp([ω]×)·R, t ← t + τ; a step is kept only when it lowers the
// sum of squares, and the steps end when one does not or hardly does. False when a point is not in front
// of the camera.
// The camera points x are left for the normal equations of the next step.
bool reprojectionCost(const Normalised& n, const FocalPose& c, double& cost, Vector3 x[4])
{
    cost = 0.0;
    for (int i = 0; i < 4; ++i) {
        x[i] = cameraPoint(c.pose, n.points[i]);
        if (!(x[i][2] > 0.0))
            return false;
        const double w = c.focal / x[i][2];
        const double ru = x[i][0] * w - n.pixels[i][0], rv = x[i][1] * w - n.pixels[i][1];
        cost += ru * ru + rv * rv;
    }
    return std::isfinite(cost);
}

bool polish(const Normalised& n, FocalPose& c, int steps)
{
    double cost;
    Vector3 points[4], nextPoints[4];
    if (!reprojectionCost(n, c, cost, points))
        return false;
    // Residuals of 1e-13 (in units of the pixels' spread) are rounding: no step is tried.
    for (int step = 0; step < steps && cost > 1e-26; ++step) {
        double normal[49] = {}, gradient[7] = {};
        for (int i = 0; i < 4; ++i) {
            const Vector3& x = points[i];
            const Vector3 y = x - c.pose.translation;
            const double w = 1.0 / x[2];
            const double r[2] = {c.focal * x[0] * w - n.pixels[i][0], c.focal * x[1] * w - n.pixels[i][1]};
            const Vector3 D[2] = {{c.focal * w, 0.0, -c.focal * x[0] * w * w}, {0.0, c.focal * w, -c.focal * x[1] * w * w}};
            for (int k = 0; k < 2; ++k) {
                const Vector3 yd = cross(y, D[k]);
                const double J[7] = {yd[0], yd[1], yd[2], D[k][0], D[k][1], D[k][2], x[k] * w};
                // The lower triangle only: the Cholesky factorisation reads no other.
                for (int a = 0; a < 7; ++a) {
                    gradient[a] += J[a] * r[k];
                    for (int b = 0; b <= a; ++b)
                        normal[7 * a + b] += J[a] * J[b];
                }
            }
        }
        double delta[7];
        if (!choleskySolve(normal, delta, gradient, 7))
            break;
        // R ← C·R with C the rotation of the quaternion (1, −ω/2), normalised: exp(−[ω]×) to
        // first order, all that the step asks, without a sine and a cosine.
        const Vector3 q = {-0.5 * delta[0], -0.5 * delta[1], -0.5 * delta[2]};
        const double qq = dot(q, q), w = 1.0 / (1.0 + qq);
        const double d = w * (1.0 - qq), t = 2.0 * w;
        const Matrix3 C = {d + t * q[0] * q[0],        t * (q[0] * q[1] - q[2]), t * (q[0] * q[2] + q[1]),
                           t * (q[0] * q[1] + q[2]), d + t * q[1] * q[1],        t * (q[1] * q[2] - q[0]),
                           t * (q[0] * q[2] - q[1]), t * (q[1] * q[2] + q[0]), d + t * q[2] * q[2]};
        FocalPose next;
        next.pose.rotation = multiply(C, c.pose.rotation);
        next.pose.translation = c.pose.translation - Vector3{delta[3], delta[4], delta[5]};
        next.focal = c.focal - delta[6];
        double nextCost;
        if (!(next.focal > 0.0) || !reprojectionCost(n, next, nextCost, nextPoints) || !(nextCost < cost))
            break;
        // A step that lowers the cost by less than 1e-8 of it ends them: the minimum is
        // reached (over 10⁴ noisy scenes no figure of the benchmark moves).
        const bool converged = nextCost > (1.0 - 1e-8) * cost;
        c = next, cost = nextCost;
        for (int i = 0; i < 4; ++i)
            points[i] = nextPoints[i];
        if (converged)
            break;
    }
    return true;
}

// The camera of a solution in normalised units, polished, checked and written back in the
// caller's units unless it repeats one already written.
int emit(const Normalised& n, FocalPose candidate, double pixelScale, double objectScale, const Vector3& origin,
         FocalPose* solutions, int count)
{
    if (count == maximumP4PfSolutions || !polish(n, candidate, 5))
        return count;
    if (!(candidate.focal > 0.0 && std::isfinite(candidate.focal)) || !properRotation(candidate.pose.rotation) ||
        !finite(candidate.pose.translation))
        return count;
    FocalPose out;
    out.focal = candidate.focal * pixelScale;
    out.pose.rotation = candidate.pose.rotation;
    out.pose.translation = objectScale * candidate.pose.translation - multiply(candidate.pose.rotation, origin);
    if (!(std::isfinite(out.focal) && finite(out.pose.translation)))
        return count;
    for (int s = 0; s < count; ++s) {
        double difference = std::fabs(solutions[s].focal - out.focal) / out.focal;
        for (int k = 0; k < 9; ++k)
            difference = larger(difference, std::fabs(solutions[s].pose.rotation[k] - out.pose.rotation[k]));
        if (difference <= 1e-10)
            return count;
    }
    solutions[count] = out;
    return count + 1;
}

// Three rows λⱼx̃ⱼ − λ₁x̃₁ of D, as linear forms in λ: forms[r][j] is the row of coordinate
// r (u, v or 1) in column j.
void depthForms(const Normalised& n, double forms[3][3][4])
{
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) {
            const double first = r < 2 ? n.pixels[0][r] : 1.0, other = r < 2 ? n.pixels[j + 1][r] : 1.0;
            for (int k = 0; k < 4; ++k)
                forms[r][j][k] = 0.0;
            forms[r][j][0] = -first;
            forms[r][j][j + 1] = other;
        }
}

int solveGeneral(const Normalised& n, const Matrix3& inverseW, FocalPose candidates[maximumP4PfSolutions])
{
    // S = (WᵀW)⁻¹ = W⁻¹·W⁻ᵀ, W's columns the points.
    double S[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            S[a][b] = inverseW[3 * a] * inverseW[3 * b] + inverseW[3 * a + 1] * inverseW[3 * b + 1] +
                      inverseW[3 * a + 2] * inverseW[3 * b + 2];
    double forms[3][3][4];
    depthForms(n, forms);
    // Quadric (r, s): λᵀ·Lᵣᵀ·S·Lₛ·λ, symmetrised.
    Matrix4 quadrics[3];
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int q = 0; q < 3; ++q) {
        const int r = pairs[q][0], s = pairs[q][1];
        double SL[3][4];
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 4; ++k)
                SL[a][k] = S[a][0] * forms[s][0][k] + S[a][1] * forms[s][1][k] + S[a][2] * forms[s][2][k];
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                quadrics[q][a][b] = forms[r][0][a] * SL[0][b] + forms[r][1][a] * SL[1][b] + forms[r][2][a] * SL[2][b];
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                quadrics[q][a][b] = quadrics[q][b][a] = 0.5 * (quadrics[q][a][b] + quadrics[q][b][a]);
    }

    // The coordinate hidden is the one that leaves the quadratic terms of the other two best
    // conditioned (their 3 × 3 block is inverted below): the quadrics are rewritten with
    // λ's coordinates in the order (1, x, y, z) of the chart.
    int order[4] = {0, 1, 2, 3};
    double bestConditioning = -1.0;
    for (int hidden = 3; hidden >= 1; --hidden) {
        const int x = hidden == 1 ? 2 : 1, y = hidden == 3 ? 2 : 3;
        Vector3 rows[3];
        for (int q = 0; q < 3; ++q)
            rows[q] = {quadrics[q][x][x], 2.0 * quadrics[q][x][y], quadrics[q][y][y]};
        const double conditioning =
            std::fabs(dot(rows[0], cross(rows[1], rows[2]))) / (norm(rows[0]) * norm(rows[1]) * norm(rows[2]));
        if (conditioning > bestConditioning)
            bestConditioning = conditioning, order[1] = x, order[2] = y, order[3] = hidden;
    }
    {
        Matrix4 reordered[3];
        for (int q = 0; q < 3; ++q)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    reordered[q][a][b] = quadrics[q][order[a]][order[b]];
        for (int q = 0; q < 3; ++q)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    quadrics[q][a][b] = reordered[q][a][b];
    }
    double quadricScale = 0.0;
    for (const Matrix4& A : quadrics)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                quadricScale = larger(quadricScale, std::fabs(A[a][b]));
    // Each quadric over the monomials (x², xy, y², xz, yz, z², x, y, z, 1) of λ = (1, x, y, z),
    // then combined into g₁ = x² + …, g₂ = xy + …, g₃ = y² + … .
    double V[3][10];
    for (int q = 0; q < 3; ++q) {
        const Matrix4& A = quadrics[q];
        const double row[10] = {A[1][1], 2 * A[1][2], A[2][2], 2 * A[1][3], 2 * A[2][3],
                                A[3][3], 2 * A[0][1], 2 * A[0][2], 2 * A[0][3], A[0][0]};
        for (int k = 0; k < 10; ++k)
            V[q][k] = row[k];
    }
    const Matrix3 leading = {V[0][0], V[0][1], V[0][2], V[1][0], V[1][1], V[1][2], V[2][0], V[2][1], V[2][2]};
    Matrix3 toMonic;
    if (!inverse3(leading, toMonic))
        return 0;
    // With z hidden, gᵢ = (x², xy, y²)ᵢ + Aᵢ·x + Bᵢ·y + Cᵢ, Aᵢ and Bᵢ of degree 1 in z, Cᵢ of 2.
    ZPolynomial<1> A[3], B[3];
    ZPolynomial<2> C[3];
    for (int i = 0; i < 3; ++i) {
        double g[10];
        for (int k = 0; k < 10; ++k)
            g[k] = toMonic[3 * i] * V[0][k] + toMonic[3 * i + 1] * V[1][k] + toMonic[3 * i + 2] * V[2][k];
        A[i].c[0] = g[6], A[i].c[1] = g[3];
        B[i].c[0] = g[7], B[i].c[1] = g[4];
        C[i].c[0] = g[9], C[i].c[1] = g[8], C[i].c[2] = g[5];
    }
    // y·g₁ − x·g₂ and y·g₂ − x·g₃, their quadratic terms replaced through the gᵢ, are linear
    // in (x, y, 1): h₁ = P₁x + Q₁y + R₁, h₂ = P₂x + Q₂y + R₂; so is y·h₁ reduced the same way.
    // At every solution (x, y, 1) is a null vector of the three, whose determinant is of
    // degree 8 in z: the polynomial sought. (x·h₁ would not do: it lies in the span of h₁, h₂.)
    const ZPolynomial<2> P1 = A[1] * B[1] - A[2] * B[0] - C[1];
    const ZPolynomial<2> Q1 = A[1] * B[0] - A[0] * B[1] + B[1] * B[1] - B[0] * B[2] + C[0];
    const ZPolynomial<3> R1 = A[1] * C[0] - (A[0] - B[1]) * C[1] - B[0] * C[2];
    const ZPolynomial<2> P2 = A[0] * A[2] - A[1] * A[1] + A[1] * B[2] - A[2] * B[1] - C[2];
    const ZPolynomial<2> Q2 = A[2] * B[0] - A[1] * B[1] + C[1];
    const ZPolynomial<3> R2 = A[2] * C[0] - (A[1] - B[2]) * C[1] - B[1] * C[2];
    const ZPolynomial<3> P3 = -(P1 * A[1] + Q1 * A[2]);
    const ZPolynomial<3> Q3 = R1 - P1 * B[1] - Q1 * B[2];
    const ZPolynomial<4> R3 = -(P1 * C[1] + Q1 * C[2]);
    const ZPolynomial<8> determinant =
        P1 * (Q2 * R3 - R2 * Q3) - Q1 * (P2 * R3 - R2 * P3) + R1 * (P2 * Q3 - Q2 * P3);
    double roots[8];
    // z, a ratio of depths, is > 0. The roots to 1e-6: Newton's method on the quadrics
    // below takes them to rounding in two or three steps, on equations better conditioned
    // than the octic (from 1e-5, a root among the crowded ones of nearly equal depths can
    // end at its neighbour's solution; one exact test scene in 1,000 does). Near a
    // camera at infinity (depths nearly equal) the solutions crowd together and rounding can
    // turn two close real roots into a complex pair: when no root gives a camera, the
    // extrema within rounding of zero are tried as well, kept only if Newton's method
    // converges (they cost the roots of the derivatives too, and are rarely needed).
    int count = 0;
    const auto fromRoots = [&](int rootCount) {
        for (int r = 0; r < rootCount; ++r) {
            const double z = roots[r];
            const Vector3 rows[3] = {{P1(z), Q1(z), R1(z)}, {P2(z), Q2(z), R2(z)}, {P3(z), Q3(z), R3(z)}};
            Vector3 best = cross(rows[0], rows[1]);
            const Vector3 c02 = cross(rows[0], rows[2]), c12 = cross(rows[1], rows[2]);
            if (std::fabs(c02[2]) > std::fabs(best[2]))
                best = c02;
            if (std::fabs(c12[2]) > std::fabs(best[2]))
                best = c12;
            if (!(std::fabs(best[2]) > 0.0))
                continue;
            // Depths of the other sign (the chart's are ratios to λ₁ = 1, z > 0 already) are
            // not polished: the polish moves them by far less than 1e-6 of their size.
            const double x = best[0] / best[2], y = best[1] / best[2];
            if (x < -1e-6 * (1.0 + std::fabs(y) + z) || y < -1e-6 * (1.0 + std::fabs(x) + z))
                continue;
            // Newton's method on the three quadrics, each step kept while it lowers them. Their
            // gradients 2Aλ come with the values λᵀAλ, and a step is asked for only at the point
            // evaluated last.
            Vector3 gradients[3];
            const auto quadricValues = [&](const Vector3& chart) {
                const double point[4] = {1.0, chart[0], chart[1], chart[2]};
                Vector3 values;
                for (int q = 0; q < 3; ++q) {
                    const Matrix4& A = quadrics[q];
                    double Al[4];
                    for (int a = 0; a < 4; ++a)
                        Al[a] = A[a][0] * point[0] + A[a][1] * point[1] + A[a][2] * point[2] + A[a][3] * point[3];
                    values[q] = point[0] * Al[0] + point[1] * Al[1] + point[2] * Al[2] + point[3] * Al[3];
                    gradients[q] = {2.0 * Al[1], 2.0 * Al[2], 2.0 * Al[3]};
                }
                return values;
            };
            const auto newtonStep = [&](const Vector3&, const Vector3& values, Vector3& delta) {
                const Vector3 c0 = cross(gradients[1], gradients[2]), c1 = cross(gradients[2], gradients[0]),
                              c2 = cross(gradients[0], gradients[1]);
                const double det = dot(gradients[0], c0);
                if (!(std::fabs(det) > 0.0))
                    return false;
                delta = (-1.0 / det) * (values[0] * c0 + values[1] * c1 + values[2] * c2);
                return true;
            };
            Vector3 residual;
            const Vector3 polished =
                polishedRoot({x, y, z}, residual, 6, 0.0, quadricValues, newtonStep);
            // The quadrics' terms are at most of the size of their coefficients times ‖λ‖².
            if (!(norm(residual) <= 1e-8 * quadricScale * (1.0 + dot(polished, polished))))
                continue;
            // λ in its own order (λ₁ = 1).
            double l[4];
            l[order[0]] = 1.0;
            for (int v = 1; v < 4; ++v)
                l[order[v]] = polished[v - 1];
            // Every depth positive (λ₁ = 1), and M = D·W⁻¹ = s·diag(fx, fy, 1)·R with s > 0.
            if (!(l[1] > 0.0 && l[2] > 0.0 && l[3] > 0.0))
                continue;
            Vector3 M[3];
            for (int row = 0; row < 3; ++row) {
                Vector3 d;
                for (int j = 0; j < 3; ++j)
                    d[j] = forms[row][j][0] * l[0] + forms[row][j][1] * l[1] + forms[row][j][2] * l[2] +
                           forms[row][j][3] * l[3];
                M[row] = {d[0] * inverseW[0] + d[1] * inverseW[3] + d[2] * inverseW[6],
                          d[0] * inverseW[1] + d[1] * inverseW[4] + d[2] * inverseW[7],
                          d[0] * inverseW[2] + d[1] * inverseW[5] + d[2] * inverseW[8]};
            }
            if (!(dot(M[0], cross(M[1], M[2])) > 0.0))
                continue;
            const double n0 = norm(M[0]), n1 = norm(M[1]), s = norm(M[2]);
            FocalPose& candidate = candidates[count];
            candidate.focal = std::sqrt(n0 * n1) / s;
            if (!(candidate.focal > 0.0 && std::isfinite(candidate.focal)) ||
                !rotationFromRows(M[0], M[1], candidate.pose.rotation))
                continue;
            // t from the camera points (λⱼ/s)·(pⱼ/f, 1) over the four points.
            Vector3 sum = {0, 0, 0};
            for (int j = 0; j < 4; ++j) {
                const double depth = l[j] / s;
                const Vector3 x = {depth * n.pixels[j][0] / candidate.focal, depth * n.pixels[j][1] / candidate.focal,
                                   depth};
                sum = sum + (x - multiply(candidate.pose.rotation, n.points[j]));
            }
            candidate.pose.translation = 0.25 * sum;
            ++count;
        }
    };
    fromRoots(sturmRoots(determinant.c, 8, 0.0, INFINITY, roots, 1e-6));
    if (count == 0)
        fromRoots(sturmRoots(determinant.c, 8, 0.0, INFINITY, roots, 1e-6, 1e4));
    return count;
}

// The projective map taking the canonical frame (e₁, e₂, e₃, (1, 1, 1)) to four points in
// homogeneous coordinates; false when three of them are collinear.
bool canonicalFrame(const Vector3 p[4], Matrix3& T)
{
    const Matrix3 A = {p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1], p[0][2], p[1][2], p[2][2]};
    Matrix3 inverse;
    if (!inverse3(A, inverse))
        return false;
    const Vector3 scale = multiply(inverse, p[3]);
    if (!(scale[0] != 0.0 && scale[1] != 0.0 && scale[2] != 0.0))
        return false;
    T = A;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            T[3 * r + c] *= scale[c];
    return true;
}

int solvePlanar(const Normalised& n, FocalPose& candidate)
{
    // A frame on the plane: e₁ along the longest edge from the origin, the normal from the
    // largest cross product of two edges.
    int longest = 1;
    for (int j = 2; j < 4; ++j)
        if (dot(n.points[j], n.points[j]) > dot(n.points[longest], n.points[longest]))
            longest = j;
    Vector3 normal = cross(n.points[1], n.points[2]);
    for (const Vector3& c : {cross(n.points[1], n.points[3]), cross(n.points[2], n.points[3])})
        if (dot(c, c) > dot(normal, normal))
            normal = c;
    const double normalSize = norm(normal);
    if (!(normalSize > 1e-10))
        return 0;  // collinear
    const Vector3 e3 = (1.0 / normalSize) * normal;
    const Vector3 inPlane = n.points[longest] - dot(n.points[longest], e3) * e3;
    const Vector3 e1 = (1.0 / norm(inPlane)) * inPlane;
    const Vector3 e2 = cross(e3, e1);
    Vector3 object[4], image[4];
    for (int j = 0; j < 4; ++j) {
        object[j] = {dot(e1, n.points[j]), dot(e2, n.points[j]), 1.0};
        image[j] = {n.pixels[j][0], n.pixels[j][1], 1.0};
    }
    Matrix3 toObject, toImage, fromObject;
    if (!canonicalFrame(object, toObject) || !canonicalFrame(image, toImage) || !inverse3(toObject, fromObject))
        return 0;
    Matrix3 H = multiply(toImage, fromObject);
    double size = 0.0;
    for (double h : H)
        size += h * h;
    const double inverseSize = 1.0 / std::sqrt(size);
    for (double& h : H)
        h *= inverseSize;
    // a + f²·b = 0 twice: orthogonal columns, and columns of equal length, of K⁻¹·H.
    const double a1 = H[0] * H[1] + H[3] * H[4], b1 = H[6] * H[7];
    const double a2 = H[0] * H[0] + H[3] * H[3] - H[1] * H[1] - H[4] * H[4], b2 = H[6] * H[6] - H[7] * H[7];
    // H is of unit size: tilt terms at the rounding of its entries say nothing of f.
    const double tiltSquared = b1 * b1 + b2 * b2;
    const double focalSquared = -(a1 * b1 + a2 * b2) / tiltSquared;
    if (!(tiltSquared > 1e-24 && focalSquared > 0.0 && std::isfinite(focalSquared)))
        return 0;  // a plane seen face-on: f trades against the distance
    const double f = std::sqrt(focalSquared);
    const Vector3 g1 = {H[0] / f, H[3] / f, H[6]}, g2 = {H[1] / f, H[4] / f, H[7]}, g3 = {H[2] / f, H[5] / f, H[8]};
    const double s = std::copysign(std::sqrt(norm(g1) * norm(g2)), g3[2]);
    Matrix3 planeRows;
    if (!rotationFromRows((1.0 / s) * g1, (1.0 / s) * g2, planeRows))
        return 0;
    // x = [r₁ r₂ r₃]·(E·X) + t with E's rows the plane's frame: R = planeRowsᵀ·E.
    const Matrix3 E = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
    candidate.focal = f;
    candidate.pose.rotation = multiply(transposed(planeRows), E);
    candidate.pose.translation = (1.0 / s) * g3;
    return 1;
}

}  // namespace

int solveP4Pf(const double pixels[8], const Vector3 points[4], FocalPose solutions[maximumP4PfSolutions])
{
    Normalised n;
    double pixelSquares = 0.0, objectSquares = 0.0;
    for (int j = 0; j < 4; ++j) {
        pixelSquares += pixels[2 * j] * pixels[2 * j] + pixels[2 * j + 1] * pixels[2 * j + 1];
        const Vector3 w = points[j] - points[0];
        objectSquares = larger(objectSquares, dot(w, w));
    }
    if (!(pixelSquares > 1e-300 && pixelSquares < 1e300 && objectSquares > 1e-300 && objectSquares < 1e300))
        return 0;
    const double pixelScale = std::sqrt(0.25 * pixelSquares), objectScale = std::sqrt(objectSquares);
    for (int j = 0; j < 4; ++j) {
        n.pixels[j][0] = pixels[2 * j] / pixelScale, n.pixels[j][1] = pixels[2 * j + 1] / pixelScale;
        n.points[j] = (1.0 / objectScale) * (points[j] - points[0]);
        if (!finite(n.points[j]) || !std::isfinite(n.pixels[j][0]) || !std::isfinite(n.pixels[j][1]))
            return 0;
    }
    // W's columns are the edges from the first point; its volume against the product of the
    // edges' lengths says how far the points are from a plane.
    const Matrix3 W = {n.points[1][0], n.points[2][0], n.points[3][0], n.points[1][1], n.points[2][1],
                       n.points[3][1], n.points[1][2], n.points[2][2], n.points[3][2]};
    const double lengths = norm(n.points[1]) * norm(n.points[2]) * norm(n.points[3]);
    const double volume = dot(n.points[1], cross(n.points[2], n.points[3]));
    if (!(lengths > 0.0))
        return 0;
    // Far from a plane the general route alone; near one (below 1e-2) the homography's too,
    // whose start Gauss–Newton takes the rest of the way; on one (below 1e-6, where S is
    // too ill-conditioned to use) the homography's alone.
    FocalPose candidates[maximumP4PfSolutions + 1];
    int candidateCount = 0;
    const double flatness = std::fabs(volume) / lengths;
    Matrix3 inverseW;
    if (flatness >= 1e-6 && inverse3(W, inverseW))
        candidateCount = solveGeneral(n, inverseW, candidates);
    if (flatness < 1e-2)
        candidateCount += solvePlanar(n, candidates[candidateCount]);
    int count = 0;
    for (int c = 0; c < candidateCount; ++c)
        count = emit(n, candidates[c], pixelScale, objectScale, points[0], solutions, count);
    return count;
}

}  // namespace pose_detail
}  // namespace veltrane
