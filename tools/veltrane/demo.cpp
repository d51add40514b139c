// The demo scene: 8 points in general position seen by a camera with a random pose
// (fixed seed), rays formed from the exact pixels at focal length 800.
#include "demo.h"

#include <Veltrane.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "pose.h"
#include "scene_generator.h"

namespace veltrane_cli {

namespace {

const std::uint64_t demoSeed = 20240611;
const unsigned demoPointCount = 8;

std::string formatted(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

bool runDemo(std::string& text)
{
    veltrane_scenes::SceneOptions options;
    options.pointCount = demoPointCount;
    options.kind = veltrane_scenes::SceneKind::general;
    options.noisePixels = 0.0;
    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(demoSeed, options);
    const std::vector<CVeltrane::point3d> objectPoints =
        veltrane_scenes::convertPoints<CVeltrane::point3d>(scene.objectPoints);
    const std::vector<CVeltrane::point3d> imageRays =
        veltrane_scenes::convertPoints<CVeltrane::point3d>(scene.rays);
    const std::size_t n = objectPoints.size();

    std::vector<double> distances(n);
    if (!CVeltrane::findDistances(unsigned(n), objectPoints.data(), imageRays.data(), distances.data())) {
        text = "veltrane: demo: the solver refused the built-in scene\n";
        return false;
    }
    CameraPose pose;
    if (!recoverPose(n, objectPoints.data(), imageRays.data(), distances.data(), pose)) {
        text = "veltrane: demo: no pose from the computed distances\n";
        return false;
    }

    text = formatted("%u points in general position, seen by a camera with a known pose\n"
                     "(seed %llu; rays from the exact pixels at focal length %g)\n\n",
                     demoPointCount, static_cast<unsigned long long>(demoSeed),
                     veltrane_scenes::focalLength);
    text += "point   true distance         computed distance     relative error\n";
    for (std::size_t i = 0; i < n; ++i) {
        const double truth = scene.distances[i];
        text += formatted("%5zu   %-20.15g  %-20.15g  %.2e\n", i, truth, distances[i],
                          std::fabs(distances[i] - truth) / truth);
    }

    veltrane_scenes::Rotation recovered;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            recovered.m[3 * a + b] = pose.rotation[a][b];
    const veltrane_scenes::Vector3 trueCentre = -1.0 * scene.rotation.applyTransposed(scene.translation);
    const veltrane_scenes::Vector3 centreError =
        veltrane_scenes::Vector3{pose.centre[0], pose.centre[1], pose.centre[2]} - trueCentre;
    const double degrees = veltrane_scenes::rotationAngleDegrees(recovered, scene.rotation);
    text += formatted("\npose error: rotation %.2e degrees, camera centre %.2e (true centre at %.3f %.3f %.3f)\n",
                      degrees, veltrane_scenes::norm(centreError), trueCentre.x, trueCentre.y,
                      trueCentre.z);
    return true;
}

}  // namespace veltrane_cli
