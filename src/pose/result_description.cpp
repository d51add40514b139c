#include "pose/result_description.h"

#include <cstdio>

#include "pose/point_lanes.h"

namespace veltrane {
namespace pose_detail {

Matrix6 poseCovariance(const double JtJ[36], double cost, std::size_t n)
{
    Matrix6 covariance;
    covariance.fill(std::numeric_limits<double>::quiet_NaN());
    // Three points leave no residual degree of freedom to estimate the noise from.
    if (2 * n <= 6)
        return covariance;
    const double variance = cost / double(2 * n - 6);
    double columns[6][6];
    if (!symmetricInverseColumns(JtJ, columns, 6, 6))
        return covariance;
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 6; ++r)
            covariance[std::size_t(6 * r + c)] = variance * columns[c][r];
    return covariance;
}

// dᵢ = ‖x‖ moves by g·(ω, τ) with g = (y × u, u), u = x / ‖x‖, y = R·X, so σ² = gᵀ·C·g,
// for four points side by side in lanes (point_lanes.h).
void distanceSigmas(const Matrix6& covariance, const Pose& pose, const Vector3* objectPoints, std::size_t count,
                    double* sigmas)
{
    double g[6][4] = {}, s[4];
    for (std::size_t k = 0; k < count; ++k) {
        const Vector3 y = multiply(pose.rotation, objectPoints[k]);
        const Vector3 x = y + pose.translation;
        const Vector3 u = (1.0 / norm(x)) * x;
        const Vector3 w = cross(y, u);
        const double gk[6] = {w[0], w[1], w[2], u[0], u[1], u[2]};
        for (int a = 0; a < 6; ++a)
            g[a][k] = gk[a];
    }
    quadraticForms(covariance.data(), g, s);
    for (std::size_t k = 0; k < count; ++k)
        sigmas[k] = std::sqrt(larger(s[k], 0.0));
}

double distanceSigma(const Matrix6& covariance, const Pose& pose, const Vector3& objectPoint)
{
    double sigma;
    distanceSigmas(covariance, pose, &objectPoint, 1, &sigma);
    return sigma;
}

std::string formatted(const char* format, double a, double b)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace pose_detail
}  // namespace veltrane
