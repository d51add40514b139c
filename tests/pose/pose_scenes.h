// Seeded scenes handed to the pose library in its own array layout, with the truth.
#pragma once

#include <veltrane/pose.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "scene_generator.h"

namespace pose_test {

struct Flat {
    std::vector<double> points;  // n × 3
    std::vector<double> rays;    // n × 3
    std::vector<double> pixels;  // n × 2
};

inline Flat flatten(const veltrane_scenes::Scene& scene)
{
    Flat flat;
    for (std::size_t i = 0; i < scene.objectPoints.size(); ++i) {
        const auto& p = scene.objectPoints[i];
        const auto& r = scene.rays[i];
        flat.points.insert(flat.points.end(), {p.x, p.y, p.z});
        flat.rays.insert(flat.rays.end(), {r.x, r.y, r.z});
        flat.pixels.insert(flat.pixels.end(), {scene.pixels[i][0], scene.pixels[i][1]});
    }
    return flat;
}

// "status: message", for a failed expectation.
inline std::string describe(const veltrane::PoseResult& result)
{
    return std::string(veltrane::statusName(result.status)) + ": " + result.message;
}

inline veltrane::CameraIntrinsics sceneIntrinsics()
{
    using namespace veltrane_scenes;
    return {focalLength, focalLength, principalX, principalY};
}

inline double rotationError(const veltrane::Matrix3& estimate, const veltrane_scenes::Rotation& truth)
{
    veltrane_scenes::Rotation r;
    r.m = estimate;
    return veltrane_scenes::rotationAngleDegrees(r, truth) * 3.14159265358979323846 / 180.0;
}

inline double translationError(const veltrane::Vector3& estimate, const veltrane_scenes::Vector3& truth)
{
    const double dx = estimate[0] - truth.x, dy = estimate[1] - truth.y, dz = estimate[2] - truth.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) / veltrane_scenes::norm(truth);
}

inline double worstDistanceError(const std::vector<double>& estimate, const std::vector<double>& truth)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        worst = std::fmax(worst, std::fabs(estimate[i] - truth[i]) / truth[i]);
    return worst;
}

}  // namespace pose_test
