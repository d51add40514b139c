// Kabsch/Umeyama alignment with the library's own SVD. The order of the operations is
// that of the command-line tool's first pose recovery, whose printed results are kept bit
// for bit (`veltrane pose --linear`).
#include "pose/alignment.h"

#include <Veltrane.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "containers/matrix.h"
#include "decomposition/svd.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

namespace {

// The centroids of the points in use; false when fewer than three are.
bool centroidsOf(std::size_t n, const Vector3* objectPoints, const Vector3* cameraPoints, const bool* use,
                 double objectCentroid[3], double cameraCentroid[3])
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (use && !use[i])
            continue;
        ++count;
        for (int a = 0; a < 3; ++a) {
            objectCentroid[a] += objectPoints[i][a];
            cameraCentroid[a] += cameraPoints[i][a];
        }
    }
    if (count < 3)
        return false;
    for (int a = 0; a < 3; ++a) {
        objectCentroid[a] /= double(count);
        cameraCentroid[a] /= double(count);
    }
    return true;
}

}  // namespace

bool alignPoints(std::size_t n, const Vector3* objectPoints, const Vector3* cameraPoints,
                 const bool* use, Matrix3& rotation, Vector3& translation)
{
    double objectCentroid[3] = {0.0, 0.0, 0.0};
    double cameraCentroid[3] = {0.0, 0.0, 0.0};
    if (!centroidsOf(n, objectPoints, cameraPoints, use, objectCentroid, cameraCentroid))
        return false;

    // Cross-covariance H = Σ (Pᵢ − P̄)(Qᵢ − Q̄)ᵀ; with H = U S Vᵀ the best rotation is
    // R = V D Uᵀ, D = diag(1, 1, sign det(V Uᵀ)) so that R is never a reflection.
    matrix<double> covariance = filledMatrix(3u, 3u, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (use && !use[i])
            continue;
        const Vector3& q = cameraPoints[i];
        const Vector3& o = objectPoints[i];
        const double p[3] = {o[0] - objectCentroid[0], o[1] - objectCentroid[1], o[2] - objectCentroid[2]};
        const double c[3] = {q[0] - cameraCentroid[0], q[1] - cameraCentroid[1], q[2] - cameraCentroid[2]};
        for (unsigned a = 0; a < 3; ++a)
            for (unsigned b = 0; b < 3; ++b)
                covariance(a, b) += p[a] * c[b];
    }
    for (unsigned a = 0; a < 3; ++a)
        for (unsigned b = 0; b < 3; ++b)
            if (!std::isfinite(covariance(a, b)))
                return false;

    // A tolerance near the rounding level: the factors are used, not just the values.
    const buffer<matrix<double>> factors = matrix_decomposer<double>::SVD(covariance, 1e-15);
    if (factors.capacity() != 3)
        return false;
    const matrix<double>& U = factors[0];
    const matrix<double>& S = factors[1];
    const matrix<double>& V = factors[2];
    if (!(S(1, 1) > 1e-12 * S(0, 0)))
        return false;  // collinear points: any rotation about their line fits

    double VUt[3][3];
    for (unsigned a = 0; a < 3; ++a)
        for (unsigned b = 0; b < 3; ++b)
            VUt[a][b] = V(a, 0) * U(b, 0) + V(a, 1) * U(b, 1) + V(a, 2) * U(b, 2);
    const double determinant = VUt[0][0] * (VUt[1][1] * VUt[2][2] - VUt[1][2] * VUt[2][1]) -
                               VUt[0][1] * (VUt[1][0] * VUt[2][2] - VUt[1][2] * VUt[2][0]) +
                               VUt[0][2] * (VUt[1][0] * VUt[2][1] - VUt[1][1] * VUt[2][0]);
    const double d = determinant < 0.0 ? -1.0 : 1.0;
    for (unsigned a = 0; a < 3; ++a)
        for (unsigned b = 0; b < 3; ++b)
            rotation[3 * a + b] = V(a, 0) * U(b, 0) + V(a, 1) * U(b, 1) + d * V(a, 2) * U(b, 2);

    for (unsigned a = 0; a < 3; ++a)
        translation[a] = cameraCentroid[a] - (rotation[3 * a] * objectCentroid[0] +
                                              rotation[3 * a + 1] * objectCentroid[1] +
                                              rotation[3 * a + 2] * objectCentroid[2]);
    return true;
}

bool alignPointsRobustly(std::size_t n, const Vector3* objectPoints, const Vector3* cameraPoints,
                         Matrix3& rotation, Vector3& translation)
{
    if (!alignPoints(n, objectPoints, cameraPoints, nullptr, rotation, translation))
        return false;
    std::vector<double> residuals(n);
    for (std::size_t i = 0; i < n; ++i)
        residuals[i] = norm(multiply(rotation, objectPoints[i]) + translation - cameraPoints[i]);
    std::vector<double> sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    const double median = sorted[n / 2];
    for (double& r : sorted)
        r = std::fabs(r - median);
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    const double deviation = sorted[n / 2];
    const double limit = median + 3.0 * deviation;

    std::unique_ptr<bool[]> use(new bool[n]);
    std::size_t left = 0;
    for (std::size_t i = 0; i < n; ++i) {
        use[i] = !(residuals[i] > limit);
        left += use[i] ? 1 : 0;
    }
    if (left == n || left < 4)
        return true;
    Matrix3 refitRotation;
    Vector3 refitTranslation;
    if (alignPoints(n, objectPoints, cameraPoints, use.get(), refitRotation, refitTranslation)) {
        rotation = refitRotation;
        translation = refitTranslation;
    }
    return true;
}

}  // namespace pose_detail
}  // namespace veltrane
