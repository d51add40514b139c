// Camera pose from the solver's distances: the points dᵢ·rᵢ/‖rᵢ‖ in the camera frame
// are aligned with the object points by the least-squares rotation (Kabsch/Umeyama,
// with the reflection guarded) and translation. Convention: x_camera = R·X + t, so
// the camera centre in the object frame is −Rᵀ·t. Uses the library's own SVD.
#pragma once

#include <Veltrane.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "containers/matrix.h"
#include "decomposition/svd.h"

namespace veltrane_cli {

struct CameraPose {
    double rotation[3][3];  // object frame to camera frame
    double translation[3];
    double centre[3];  // camera centre in the object frame
};

// The camera-frame point at distance d along the ray r.
inline CVeltrane::point3d pointAlongRay(const CVeltrane::point3d& ray, double distance)
{
    const double scale = distance / ray.length();
    return CVeltrane::point3d(ray.x * scale, ray.y * scale, ray.z * scale);
}

inline CVeltrane::point3d applyPose(const CameraPose& pose, const CVeltrane::point3d& p)
{
    const double* r0 = pose.rotation[0];
    const double* r1 = pose.rotation[1];
    const double* r2 = pose.rotation[2];
    return CVeltrane::point3d(r0[0] * p.x + r0[1] * p.y + r0[2] * p.z + pose.translation[0],
                              r1[0] * p.x + r1[1] * p.y + r1[2] * p.z + pose.translation[1],
                              r2[0] * p.x + r2[1] * p.y + r2[2] * p.z + pose.translation[2]);
}

// False when the decomposition does not converge or the points do not fix a rotation
// (all of them on one line).
inline bool recoverPose(std::size_t n, const CVeltrane::point3d* objectPoints,
                        const CVeltrane::point3d* imageRays, const double* distances,
                        CameraPose& pose)
{
    if (n < 3)
        return false;
    std::vector<CVeltrane::point3d> cameraPoints(n);
    for (std::size_t i = 0; i < n; ++i)
        cameraPoints[i] = pointAlongRay(imageRays[i], distances[i]);

    double objectCentroid[3] = {0.0, 0.0, 0.0};
    double cameraCentroid[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        const CVeltrane::point3d& q = cameraPoints[i];
        const double p[3] = {objectPoints[i].x, objectPoints[i].y, objectPoints[i].z};
        const double c[3] = {q.x, q.y, q.z};
        for (int a = 0; a < 3; ++a) {
            objectCentroid[a] += p[a];
            cameraCentroid[a] += c[a];
        }
    }
    for (int a = 0; a < 3; ++a) {
        objectCentroid[a] /= double(n);
        cameraCentroid[a] /= double(n);
    }

    // Cross-covariance H = Σ (Pᵢ − P̄)(Qᵢ − Q̄)ᵀ; with H = U S Vᵀ the best rotation is
    // R = V D Uᵀ, D = diag(1, 1, sign det(V Uᵀ)) so that R is never a reflection.
    veltrane::matrix<double> covariance = veltrane::filledMatrix(3u, 3u, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const CVeltrane::point3d& q = cameraPoints[i];
        const double p[3] = {objectPoints[i].x - objectCentroid[0], objectPoints[i].y - objectCentroid[1],
                             objectPoints[i].z - objectCentroid[2]};
        const double c[3] = {q.x - cameraCentroid[0], q.y - cameraCentroid[1], q.z - cameraCentroid[2]};
        for (unsigned a = 0; a < 3; ++a)
            for (unsigned b = 0; b < 3; ++b)
                covariance(a, b) += p[a] * c[b];
    }

    // A tolerance near the rounding level: the factors are used, not just the values.
    veltrane::buffer<veltrane::matrix<double>> factors =
        veltrane::matrix_decomposer<double>::SVD(covariance, 1e-15);
    if (factors.capacity() != 3)
        return false;
    const veltrane::matrix<double>& U = factors[0];
    const veltrane::matrix<double>& S = factors[1];
    const veltrane::matrix<double>& V = factors[2];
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
            pose.rotation[a][b] = V(a, 0) * U(b, 0) + V(a, 1) * U(b, 1) + d * V(a, 2) * U(b, 2);

    for (unsigned a = 0; a < 3; ++a)
        pose.translation[a] = cameraCentroid[a] - (pose.rotation[a][0] * objectCentroid[0] +
                                                   pose.rotation[a][1] * objectCentroid[1] +
                                                   pose.rotation[a][2] * objectCentroid[2]);
    for (unsigned a = 0; a < 3; ++a)
        pose.centre[a] = -(pose.rotation[0][a] * pose.translation[0] +
                           pose.rotation[1][a] * pose.translation[1] +
                           pose.rotation[2][a] * pose.translation[2]);
    return true;
}

// Root mean square of ‖R·Xᵢ + t − dᵢ·rᵢ/‖rᵢ‖‖, in the units of the object points.
inline double alignmentResidual(const CameraPose& pose, std::size_t n,
                                const CVeltrane::point3d* objectPoints,
                                const CVeltrane::point3d* imageRays, const double* distances)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const CVeltrane::point3d e = applyPose(pose, objectPoints[i]) - pointAlongRay(imageRays[i], distances[i]);
        sum += e.dot(e);
    }
    return std::sqrt(sum / double(n));
}

// Root mean square reprojection error in pixels of R·Xᵢ + t against the pixels.
inline double reprojectionResidual(const CameraPose& pose, std::size_t n,
                                   const CVeltrane::point3d* objectPoints, const double* pixelsU,
                                   const double* pixelsV, double fx, double fy, double cx, double cy)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const CVeltrane::point3d c = applyPose(pose, objectPoints[i]);
        const double du = fx * c.x / c.z + cx - pixelsU[i];
        const double dv = fy * c.y / c.z + cy - pixelsV[i];
        sum += du * du + dv * dv;
    }
    return std::sqrt(sum / double(n));
}

}  // namespace veltrane_cli
