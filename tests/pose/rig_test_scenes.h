// The seeded vehicle rigs of tools/scenes/rig_scene.h as the rig tests use them: the rig of
// a scene with one camera model on every mount, and the scenes of the Monte Carlo tests.
#pragma once

#include <veltrane/rig.h>

#include <cstdint>

#include "rig_scene.h"

namespace rig_test {

inline veltrane::Camera pinholeOf(const veltrane_scenes::RigScene& scene)
{
    return {veltrane::CameraModel::pinhole, {scene.focal, scene.focal, scene.cx, scene.cy}};
}

inline veltrane::Rig rigOf(const veltrane_scenes::RigScene& scene, const veltrane::Camera& camera)
{
    veltrane::Rig rig;
    for (std::size_t k = 0; k < scene.cameraRotations.size(); ++k) {
        veltrane::RigCamera part;
        part.camera = camera;
        part.rotation = scene.cameraRotations[k].m;
        const veltrane_scenes::Vector3& t = scene.cameraTranslations[k];
        part.translation = {t.x, t.y, t.z};
        rig.cameras.push_back(part);
    }
    return rig;
}

inline veltrane::Rig rigOf(const veltrane_scenes::RigScene& scene) { return rigOf(scene, pinholeOf(scene)); }

// Four cameras apart, 40 points, 1 px of noise: the scenes whose spread the covariance
// tests compare with the predicted one.
inline veltrane_scenes::RigScene noisyScene(std::uint64_t seed)
{
    veltrane_scenes::RigSceneOptions options;
    options.cameras = 4;
    options.pointCount = 40;
    options.noisePixels = 1.0;
    return veltrane_scenes::makeRigScene(seed, options);
}

}  // namespace rig_test
