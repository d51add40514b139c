// A seeded scene as a host hands it to findDistances: object points and image rays as
// arrays of the host interface's point3d.
#pragma once

#include <cstdint>
#include <vector>

#include <Veltrane.h>

#include "scene_generator.h"

namespace veltrane_scenes {

struct HostScene {
    std::vector<CVeltrane::point3d> objects;
    std::vector<CVeltrane::point3d> rays;
};

inline HostScene hostScene(const Scene& scene)
{
    return {convertPoints<CVeltrane::point3d>(scene.objectPoints),
            convertPoints<CVeltrane::point3d>(scene.rays)};
}

// The scene of seed with n points in general position and the given pixel noise.
inline HostScene hostScene(std::uint64_t seed, unsigned n, double noisePixels = 0.0)
{
    SceneOptions options;
    options.pointCount = n;
    options.noisePixels = noisePixels;
    return hostScene(makeScene(seed, options));
}

}  // namespace veltrane_scenes
