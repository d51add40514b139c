// Seeded scenes handed to the pose library in its own array layout, with the truth.
#pragma once

#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "scene_generator.h"

namespace pose_test {

// Row i of each array describes the same point, so reordering one array alone breaks the
// correspondence.
struct Flat {
    std::vector<double> points;  // n × 3
    std::vector<double> rays;    // n × 3
    std::vector<double> pixels;  // n × 2
};

inline Flat flatten(const veltrane_scenes::Scene& scene)
{
    Flat flat;
    // The object points set the length; rays and pixels must have at least as many entries.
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
    // One focal length serves both axes, so the pixels are square.
    return {focalLength, focalLength, principalX, principalY};
}

inline double rotationError(const veltrane::Matrix3& estimate, const veltrane_scenes::Rotation& truth)
{
    veltrane_scenes::Rotation r;
    r.m = estimate;
    // The scene helper returns degrees; the result is in radians, so a bound of 1e-9 means
    // radians.
    return veltrane_scenes::rotationAngleDegrees(r, truth) * 3.14159265358979323846 / 180.0;
}

inline double translationError(const veltrane::Vector3& estimate, const veltrane_scenes::Vector3& truth)
{
    const double dx = estimate[0] - truth.x, dy = estimate[1] - truth.y, dz = estimate[2] - truth.z;
    // Relative to the true length, which must not be zero: an offset of 0.01 at distance 5 gives
    // 0.002.
    return std::sqrt(dx * dx + dy * dy + dz * dz) / veltrane_scenes::norm(truth);
}

inline double worstDistanceError(const std::vector<double>& estimate, const std::vector<double>& truth)
{
    // Stays 0 for an empty truth. True distances must be positive, and estimate at least as long
    // as truth.
    double worst = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        worst = std::fmax(worst, std::fabs(estimate[i] - truth[i]) / truth[i]);
    return worst;
}

// Five points (the first repeated last) at small integer multiples of 2^exponent, one of
// them seen almost 90° off the axis (u = -52428400), and their pixels through
// sceneIntrinsics(), with the robust options of the fuzzed input it comes from. At 2^-1074,
// the smallest subnormal, a pose found in working units puts the repeated point in front,
// but the caller's products round its depth to zero.
struct DepthRoundingScene {
    double points[15];
    veltrane::RobustPoseOptions options;
    double pixels[10] = {-0x1.8fff38p+25,     0x1.8e184dccb05eap+9,  //
                         0x1.653d6e6abf896p+9, 0x1.3a04e7dc8d768p+9,  //
                         0x1.3c0a7d20ae92p+9,  0x1.4c5006139247cp+7,  //
                         0x1.4fdd0f66cca86p+9, 0x1.058abdb4b3934p+9,  //
                         -0x1.8fff38p+25,     0x1.8e184dccb05eap+9};
};

inline DepthRoundingScene depthRoundingScene(int exponent)
{
    const double multiples[15] = {0, 7, -36, 20, -1, -30, 38, 9, -20, 24, 1, -29, 0, 7, -36};
    DepthRoundingScene scene;
    for (int k = 0; k < 15; ++k)
        scene.points[k] = std::ldexp(multiples[k], exponent);
    scene.options.pose.linearPointCount = 6;
    scene.options.maximumIterations = 200;
    scene.options.ordered = true;
    scene.options.seed = 0xa5;
    return scene;
}

// The first point of a pose's (the first that `only` marks, when given) whose depth
// z = (R·X + t)_z from the caller's own products is not positive; -1 when there is none.
inline int firstPointNotInFront(const veltrane::PoseResult& result, const double* points,
                                const std::vector<bool>* only = nullptr)
{
    const veltrane::Matrix3& R = result.rotation;
    for (std::size_t i = 0; i < result.distances.size(); ++i) {
        const double* X = points + 3 * i;
        const double z = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + result.translation[2];
        if ((!only || (*only)[i]) && !(z > 0.0))
            return int(i);
    }
    return -1;
}

}  // namespace pose_test
