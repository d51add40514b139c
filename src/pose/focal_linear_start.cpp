// The DLT with unknown focal length. Each point gives two rows of A·p = 0 for the camera
// matrix's entries p (row-major): (X̃ᵀ, 0, −u·X̃ᵀ) and (0, X̃ᵀ, −v·X̃ᵀ), X̃ = (X, 1). Pixels
// are scaled to unit root mean square and the points moved to their centroid and scaled
// likewise (Hartley, "In defense of the eight-point algorithm", 1997), so that AᵀA is
// conditioned like the data; the camera matrix is brought back to the caller's units after.
#include "pose/focal_linear_start.h"

#include <cmath>

namespace veltrane {
namespace pose_detail {

bool linearFocalStart(std::size_t n, const Vector3* points, const double* pixels, FocalPose& result)
{
    if (n < 6)
        return false;
    Vector3 centroid = {0, 0, 0};
    double pixelSquares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        centroid = centroid + points[i];
        pixelSquares += pixels[2 * i] * pixels[2 * i] + pixels[2 * i + 1] * pixels[2 * i + 1];
    }
    centroid = (1.0 / double(n)) * centroid;
    // The points' scatter: its trace is their spread; an eigenvalue near zero, a plane.
    Matrix3 scatter{};
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 d = points[i] - centroid;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                scatter[3 * a + b] += d[a] * d[b];
    }
    const double pointSquares = scatter[0] + scatter[4] + scatter[8];
    if (!(pixelSquares > 0.0 && pointSquares > 0.0 && std::isfinite(pixelSquares) && std::isfinite(pointSquares) &&
          std::isfinite(centroid[0] + centroid[1] + centroid[2])))
        return false;
    const double pixelScale = std::sqrt(pixelSquares / double(n)), pointScale = std::sqrt(pointSquares / double(n));
    // Coplanar points leave the DLT a null space of four dimensions, in which the vector
    // found need not be the camera's: points within 1e-6 of their spread of a plane give none.
    Vector3 spreads;
    Matrix3 axes;
    symmetricEigen(scatter, spreads, axes);
    if (!(spreads[2] > 1e-12 * pointSquares))
        return false;

    double normal[144] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 X = (1.0 / pointScale) * (points[i] - centroid);
        const double Xh[4] = {X[0], X[1], X[2], 1.0};
        const double u = pixels[2 * i] / pixelScale, v = pixels[2 * i + 1] / pixelScale;
        double rows[2][12] = {};
        for (int k = 0; k < 4; ++k) {
            rows[0][k] = Xh[k], rows[0][8 + k] = -u * Xh[k];
            rows[1][4 + k] = Xh[k], rows[1][8 + k] = -v * Xh[k];
        }
        for (const auto& r : rows)
            for (int a = 0; a < 12; ++a)
                for (int b = 0; b < 12; ++b)
                    normal[12 * a + b] += r[a] * r[b];
    }
    double P[12];
    smallestEigenvector(normal, 12, P);
    Vector3 m[3], last;
    for (int r = 0; r < 3; ++r)
        m[r] = {P[4 * r], P[4 * r + 1], P[4 * r + 2]};
    last = {P[3], P[7], P[11]};
    // In the normalised units x̂ = x / σₚ and X̂ = (X − X̄) / σₓ; M is unchanged by the
    // shift and scales by 1/σₓ, which the common scale of P absorbs; the first two rows
    // scale by σₚ: f = σₚ·f̂.
    const double n0 = norm(m[0]), n1 = norm(m[1]), n2 = norm(m[2]);
    if (!(n0 > 0.0 && n1 > 0.0 && n2 > 0.0))
        return false;
    const double focal = std::sqrt(n0 * n1) / n2;
    // s·R ≈ diag(1/f, 1/f, 1)·M, its sign such that det R = +1.
    Matrix3 sR = {m[0][0] / focal, m[0][1] / focal, m[0][2] / focal, m[1][0] / focal, m[1][1] / focal,
                  m[1][2] / focal, m[2][0], m[2][1], m[2][2]};
    const double det = dot(row(sR, 0), cross(row(sR, 1), row(sR, 2)));
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
        return false;
    // |s| is the length of sR's rows; the third is M's own.
    const double s = std::copysign(n2, det);
    for (double& e : sR)
        e /= s;
    // The rotation nearest to sR / s: R = Q·(QᵀQ)^(−1/2) with Q = sR / s, through the
    // eigenvectors of QᵀQ.
    Vector3 values;
    Matrix3 vectors;
    symmetricEigen(multiply(transposed(sR), sR), values, vectors);
    if (!(values[2] > 0.0))
        return false;
    Matrix3 inverseRoot{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 3; ++k)
                inverseRoot[3 * a + b] += vectors[3 * a + k] * vectors[3 * b + k] / std::sqrt(values[k]);
    const Matrix3 R = multiply(sR, inverseRoot);
    // x̂ = R·X̂ + t̂ with t̂ = diag(1/f̂, 1/f̂, 1)·last / s; in the caller's units
    // x = σₓ·x̂ = R·(X − X̄) + σₓ·t̂.
    const Vector3 tHat = {last[0] / (focal * s), last[1] / (focal * s), last[2] / s};
    result.focal = focal * pixelScale;
    result.pose.rotation = R;
    result.pose.translation = pointScale * tHat - multiply(R, centroid);
    if (!properRotation(R) || !std::isfinite(result.focal) ||
        !std::isfinite(result.pose.translation[0] + result.pose.translation[1] + result.pose.translation[2]))
        return false;
    return tHat[2] > 0.0;
}

}  // namespace pose_detail
}  // namespace veltrane
