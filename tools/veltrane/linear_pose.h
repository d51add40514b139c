// Camera pose from the solver's distances alone (`pose --linear`): the points dᵢ·rᵢ/‖rᵢ‖
// in the camera frame aligned with the object points by the pose library's least-squares
// rotation and translation. Convention: x_camera = R·X + t, so the camera centre in the
// object frame is −Rᵀ·t.
#pragma once

#include <Veltrane.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include <veltrane/pose.h>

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

// The least-squares alignment of the object points with dᵢ·rᵢ/‖rᵢ‖, from the pose
// library (the initial pose of its refinement is the same code). False when the
// decomposition does not converge or the points do not fix a rotation (all of them on
// one line).
inline bool recoverPose(std::size_t n, const CVeltrane::point3d* objectPoints,
                        const CVeltrane::point3d* imageRays, const double* distances,
                        CameraPose& pose)
{
    std::vector<double> points(3 * n), rays(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double p[6] = {objectPoints[i].x, objectPoints[i].y, objectPoints[i].z,
                             imageRays[i].x, imageRays[i].y, imageRays[i].z};
        for (int a = 0; a < 3; ++a) {
            points[3 * i + a] = p[a];
            rays[3 * i + a] = p[3 + a];
        }
    }
    veltrane::Matrix3 rotation;
    veltrane::Vector3 translation;
    if (!veltrane::alignToDistances(n, points.data(), rays.data(), distances, rotation, translation))
        return false;
    for (unsigned a = 0; a < 3; ++a) {
        for (unsigned b = 0; b < 3; ++b)
            pose.rotation[a][b] = rotation[3 * a + b];
        pose.translation[a] = translation[a];
    }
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

// The same through a camera model, against raw pixels; infinite when a point has no pixel.
inline double reprojectionResidual(const CameraPose& pose, std::size_t n, const CVeltrane::point3d* objectPoints,
                                   const double* pixelsU, const double* pixelsV, const veltrane::Camera& camera)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const CVeltrane::point3d c = applyPose(pose, objectPoints[i]);
        std::array<double, 2> pixel;
        if (!veltrane::projectPoint(camera, {c.x, c.y, c.z}, pixel))
            return HUGE_VAL;
        sum += (pixel[0] - pixelsU[i]) * (pixel[0] - pixelsU[i]) + (pixel[1] - pixelsV[i]) * (pixel[1] - pixelsV[i]);
    }
    return std::sqrt(sum / double(n));
}

}  // namespace veltrane_cli
