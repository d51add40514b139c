// Seeded scenes of a camera whose focal length is to be found: the geometry of
// scene_generator.h's scenes (a 53° field of view) seen at focal length f, so the image is
// f × f pixels with the principal point at its centre ((f − 1)/2, OpenCV's convention);
// Gaussian noise on the pixels, and a share of them replaced by uniform pixels in the image
// (outliers, listed). Same seed, same scene bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "scene_generator.h"

namespace veltrane_scenes {

struct FocalSceneOptions {
    SceneOptions scene;  // its noisePixels is the noise at focal length f
    double focal = 800;
    double outlierShare = 0;
};

struct FocalScene {
    Scene scene;  // pixels at the scene's focal length; rays are the noise-free directions
    double focal = 800;
    double width = 800, height = 800;
    double cx = 399.5, cy = 399.5;
    std::vector<bool> outlier;
};

inline FocalScene makeFocalScene(std::uint64_t seed, const FocalSceneOptions& options)
{
    SceneRandom random(seed);
    SceneOptions exact = options.scene;
    exact.noisePixels = 0;
    FocalScene made;
    made.scene = makeScene(random, exact);
    made.focal = options.focal;
    made.width = made.height = options.focal;
    made.cx = made.cy = 0.5 * (options.focal - 1);
    const std::size_t n = made.scene.objectPoints.size();
    made.outlier.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = made.scene.rotation.apply(made.scene.objectPoints[i]) + made.scene.translation;
        made.scene.rays[i] = {x.x / x.z, x.y / x.z, 1};
        made.scene.pixels[i] = {options.focal * x.x / x.z + made.cx + options.scene.noisePixels * random.normal(),
                                options.focal * x.y / x.z + made.cy + options.scene.noisePixels * random.normal()};
    }
    const std::size_t outliers = static_cast<std::size_t>(options.outlierShare * double(n) + 0.5);
    for (std::size_t k = 0; k < outliers; ++k) {
        // Every (n / outliers)-th point, so that the share is exact and the points spread.
        const std::size_t i = k * n / outliers;
        made.outlier[i] = true;
        made.scene.pixels[i] = {random.uniform(0, made.width), random.uniform(0, made.height)};
    }
    return made;
}

}  // namespace veltrane_scenes
