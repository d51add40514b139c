// Seeded scenes of a rig of cameras on a vehicle-like body, for tests and benchmarks: K
// pinhole cameras (focal length 800, 1280 × 800 pixels) on the sides of a 4.5 m × 1.8 m
// body looking out, evenly around it (fields of view apart) or side by side across the
// front (neighbours overlapping); each point seen by one camera, 4–30 m from it, with
// Gaussian pixel noise and a share of outliers at uniform pixels. Rig frame: x forward,
// y left, z up; cam_from_rig x_k = R_k·x_rig + t_k; the rig pose x_rig = R·X + t.
// Camera yaws use std::cos and std::sin; everything else is scene_generator.h's numbers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scene_generator.h"

namespace veltrane_scenes {

struct RigSceneOptions {
    unsigned cameras = 4;
    bool overlapping = false;  // side by side across the front, 40° apart
    unsigned pointCount = 100;
    double noisePixels = 0.0;
    double outlierShare = 0.0;
};

struct RigScene {
    double focal = 800.0, cx = 640.0, cy = 400.0, width = 1280.0, height = 800.0;
    std::vector<Rotation> cameraRotations;        // cam_from_rig R_k
    std::vector<Vector3> cameraTranslations;      // cam_from_rig t_k
    Rotation rotation;                            // the rig pose
    Vector3 translation;
    std::vector<double> objectPoints;             // n × 3
    std::vector<double> pixels;                   // n × 2
    std::vector<std::uint32_t> cameraOfPoint;     // round robin over the cameras
    std::vector<bool> outlier;
    std::vector<double> trueDistances;            // from each point's own camera
};

inline RigScene makeRigScene(std::uint64_t seed, const RigSceneOptions& options)
{
    RigScene scene;
    SceneRandom random(seed);
    const double pi = 3.14159265358979323846;
    for (unsigned k = 0; k < options.cameras; ++k) {
        const double yaw = options.overlapping ? (double(k) - 0.5 * (options.cameras - 1)) * 40.0 * pi / 180.0
                                               : 2.0 * pi * double(k) / double(options.cameras);
        const double c = std::cos(yaw), s = std::sin(yaw);
        // Rows: image right, image down, viewing direction, in the rig frame.
        const Rotation R = {{s, -c, 0, 0, 0, -1, c, s, 0}};
        const Vector3 centre = {2.25 * c, 0.9 * s, 1.2 + 0.1 * double(k % 2)};
        scene.cameraRotations.push_back(R);
        scene.cameraTranslations.push_back(-1.0 * R.apply(centre));
    }
    scene.rotation = random.rotation();
    scene.translation = {random.uniform(-5, 5), random.uniform(-5, 5), random.uniform(-5, 5)};
    for (unsigned i = 0; i < options.pointCount; ++i) {
        const std::uint32_t k = i % options.cameras;
        const Rotation& Rk = scene.cameraRotations[k];
        const double u = random.uniform(0, scene.width), v = random.uniform(0, scene.height);
        const double depth = random.uniform(4, 30);
        const Vector3 inCamera = {depth * (u - scene.cx) / scene.focal, depth * (v - scene.cy) / scene.focal, depth};
        const Vector3 inRig = Rk.applyTransposed(inCamera - scene.cameraTranslations[k]);
        const Vector3 X = scene.rotation.applyTransposed(inRig - scene.translation);
        scene.objectPoints.insert(scene.objectPoints.end(), {X.x, X.y, X.z});
        const bool outlier = random.uniform() < options.outlierShare;
        double pu = u + options.noisePixels * random.normal(), pv = v + options.noisePixels * random.normal();
        if (outlier)
            pu = random.uniform(0, scene.width), pv = random.uniform(0, scene.height);
        scene.pixels.insert(scene.pixels.end(), {pu, pv});
        scene.cameraOfPoint.push_back(k);
        scene.outlier.push_back(outlier);
        scene.trueDistances.push_back(norm(inCamera));
    }
    return scene;
}

}  // namespace veltrane_scenes
