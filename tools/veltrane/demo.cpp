// The demo scene: 8 points in general position seen by a camera with a random pose
// (fixed seed), rays formed from the exact pixels at focal length 800.
#include "demo.h"

#include <Veltrane.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <veltrane/pose.h>

#include "linear_pose.h"
#include "scene_generator.h"

namespace veltrane_cli {

namespace {

// Both makeScene calls in runDemo take this seed, so changing it changes the camera and the points
// of the exact and the noisy part alike.
const std::uint64_t demoSeed = 20240611;
const unsigned demoPointCount = 8;

// One call yields at most 255 characters: vsnprintf stops there and still writes the terminating
// zero, so longer text is cut without notice. Callers therefore format a line or two at a time and
// join the pieces as strings.
std::string formatted(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The rotation error in degrees and the camera-centre error of a pose.
struct PoseError {
    double degrees;
    double centre;
};

// rotation points to nine doubles in the order of Rotation::m and centre to three, so one function
// serves both CameraPose's 3 x 3 array and PoseResult's flat one.
PoseError poseError(const double* rotation, const double* centre, const veltrane_scenes::Scene& scene)
{
    veltrane_scenes::Rotation recovered;
    for (int k = 0; k < 9; ++k)
        recovered.m[std::size_t(k)] = rotation[k];
    // The camera centre is the X for which R·X + t is zero, that is −Rᵀ·t. With R the identity and
    // t = (0, 0, 5) it is (0, 0, −5).
    const veltrane_scenes::Vector3 trueCentre = -1.0 * scene.rotation.applyTransposed(scene.translation);
    const veltrane_scenes::Vector3 error = veltrane_scenes::Vector3{centre[0], centre[1], centre[2]} - trueCentre;
    return {veltrane_scenes::rotationAngleDegrees(recovered, scene.rotation), veltrane_scenes::norm(error)};
}

// The pose library on the scene's pixels.
veltrane::PoseResult refinedPose(const veltrane_scenes::Scene& scene)
{
    // Flat arrays, three numbers a point and two a pixel: the 8 demo points become 24 and 16
    // doubles, and position i must mean the same point in both.
    std::vector<double> points, pixels;
    for (std::size_t i = 0; i < scene.objectPoints.size(); ++i) {
        points.insert(points.end(), {scene.objectPoints[i].x, scene.objectPoints[i].y, scene.objectPoints[i].z});
        pixels.insert(pixels.end(), {scene.pixels[i][0], scene.pixels[i][1]});
    }
    const veltrane::CameraIntrinsics intrinsics{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                                                veltrane_scenes::principalX, veltrane_scenes::principalY};
    return veltrane::estimatePose(scene.objectPoints.size(), points.data(), pixels.data(), intrinsics);
}

std::string refinedLine(const veltrane::PoseResult& result, const veltrane_scenes::Scene& scene)
{
    // Without a solution the rotation and centre are not read, and the message takes the place of
    // the error figures. It is joined as a string, not passed through formatted, so its length is
    // not limited.
    if (result.status != veltrane::PoseStatus::solved)
        return "refined pose: " + result.message + "\n";
    const PoseError error = poseError(result.rotation.data(), result.centre.data(), scene);
    return formatted("refined pose error: rotation %.2e degrees, camera centre %.2e (rms residual %.2g px after %u %s)\n",
                     error.degrees, error.centre, result.rms, result.iterations,
                     result.iterations == 1 ? "iteration" : "iterations");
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

    // Sized before the call because the solver gets only a bare pointer to write through.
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

    // The cast is needed because %llu takes unsigned long long, while std::uint64_t is unsigned
    // long on some platforms.
    text = formatted("%u points in general position, seen by a camera with a known pose\n"
                     "(seed %llu; rays from the exact pixels at focal length %g)\n\n",
                     demoPointCount, static_cast<unsigned long long>(demoSeed),
                     veltrane_scenes::focalLength);
    text += "point   true distance         computed distance     relative error\n";
    for (std::size_t i = 0; i < n; ++i) {
        // The error is relative, so near and far points compare: a true distance of 5 computed as
        // 5.00001 shows 2.00e-06.
        const double truth = scene.distances[i];
        text += formatted("%5zu   %-20.15g  %-20.15g  %.2e\n", i, truth, distances[i],
                          std::fabs(distances[i] - truth) / truth);
    }

    const PoseError error = poseError(&pose.rotation[0][0], pose.centre, scene);
    const veltrane_scenes::Vector3 trueCentre = -1.0 * scene.rotation.applyTransposed(scene.translation);
    text += formatted("\npose error: rotation %.2e degrees, camera centre %.2e (true centre at %.3f %.3f %.3f)\n",
                      error.degrees, error.centre, trueCentre.x, trueCentre.y, trueCentre.z);
    text += refinedLine(refinedPose(scene), scene);

    // What noise does to each: the same camera and points, pixels with 1 px of noise.
    options.noisePixels = 1.0;
    // Only the noise level differs between the two scenes. distances is overwritten from here on,
    // so the table of the exact scene has to be written before this point.
    const veltrane_scenes::Scene noisy = veltrane_scenes::makeScene(demoSeed, options);
    const std::vector<CVeltrane::point3d> noisyRays = veltrane_scenes::convertPoints<CVeltrane::point3d>(noisy.rays);
    text += "\nthe same scene with 1 px of pixel noise:\n";
    CameraPose noisyPose;
    // The order matters: recoverPose reads the distances that findDistances has written, and
    // noisyPose is filled only when both succeed, so it is read only inside this branch.
    if (CVeltrane::findDistances(unsigned(n), objectPoints.data(), noisyRays.data(), distances.data()) &&
        recoverPose(n, objectPoints.data(), noisyRays.data(), distances.data(), noisyPose)) {
        const PoseError linear = poseError(&noisyPose.rotation[0][0], noisyPose.centre, noisy);
        text += formatted("linear pose error:  rotation %.2e degrees, camera centre %.2e\n", linear.degrees, linear.centre);
    } else {
        // A refusal here is part of the report, not a failure of the demo: runDemo still returns
        // true, and the refined pose, which does not use these distances, is still tried.
        text += "linear pose: the solver refused the noisy scene\n";
    }
    text += refinedLine(refinedPose(noisy), noisy);
    return true;
}

}  // namespace veltrane_cli
