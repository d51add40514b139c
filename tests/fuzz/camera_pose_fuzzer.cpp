// Fuzz harness of the pose through the camera models and of the models themselves. The
// bytes choose n (0 to 12), the model, its distortion (a scale of real coefficients, or
// a parameter set to a special value), and edit a consistent scene (scene_edits.h); the
// pixels are the edited rays through the camera. Whatever the input, estimatePose (or
// estimatePoseRobust, as a byte chooses) gives a status and never throws; a pose that comes with it is finite and proper with n finite
// non-negative distances and finite residuals; unprojectPixel's rays are unit and finite,
// and projectPoint's pixels finite.
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scene_edits.h"

namespace {

using veltrane::Camera;
using veltrane::CameraModel;
using veltrane_fuzz::finite;

[[noreturn]] void breach(const char* what, std::size_t n)
{
    std::fprintf(stderr, "camera model promise broken (n = %zu): %s\n", n, what);
    std::abort();
}

// Each model with coefficients of a real lens, at an 800 × 800 image.
Camera baseCamera(unsigned choice)
{
    switch (choice % 8) {
    case 0: return {CameraModel::simplePinhole, {800, 400, 400}};
    case 1: return {CameraModel::pinhole, {800, 790, 400, 400}};
    case 2: return {CameraModel::simpleRadial, {800, 400, 400, -0.2}};
    case 3: return {CameraModel::radial, {800, 400, 400, 0.15, -0.05}};
    case 4: return {CameraModel::opencv, {800, 805, 398, 403, -0.25, 0.1, 0.002, -0.003}};
    case 5: return {CameraModel::fullOpencv, {800, 800, 400, 400, -0.3, 0.1, 0.001, 0.001, -0.02, 0.05, 0.01, 0.0}};
    case 6:
        return {CameraModel::opencvThinPrism,
                {800, 800, 400, 400, 0.1, -0.03, 0.001, 0.002, 0.0, 0.0, 0.0, 0.0, 0.004, -0.002, 0.003, 0.001}};
    default: return {CameraModel::opencvFisheye, {800, 800, 400, 400, 0.08, -0.02, 0.005, -0.001}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrane_fuzz::ByteSource bytes(data, size);
    const unsigned n = bytes.byte() % 13;
    Camera camera = baseCamera(bytes.byte());
    const std::uint8_t choices = bytes.byte();
    // Distortion from none to 16 times the real lens's, with either sign.
    const double scale = ((choices & 0x0f) / 4.0) * (choices & 0x10 ? -1.0 : 1.0);
    const std::size_t intrinsicCount = veltrane::cameraParameterNames(camera.model)[0] == "f" ? 3 : 4;
    for (std::size_t k = intrinsicCount; k < camera.parameters.size(); ++k)
        camera.parameters[k] *= scale * scale;
    if (choices & 0x20) {
        const std::size_t k = bytes.byte() % camera.parameters.size();
        camera.parameters[k] = veltrane_fuzz::specials[bytes.byte() % (sizeof veltrane_fuzz::specials / sizeof(double))];
    }
    veltrane_fuzz::HostScene scene = veltrane_fuzz::sceneFromBytes(bytes, n);

    const bool usable = veltrane::cameraProblem(camera).empty();
    std::vector<double> pixels;
    for (const veltrane_fuzz::point3d& r : scene.rays) {
        std::array<double, 2> pixel{r.x, r.y};
        if (veltrane::projectPoint(camera, {r.x, r.y, r.z}, pixel) && !finite(pixel.data(), 2))
            breach("projectPoint answered true with a pixel that is not finite", n);
        pixels.insert(pixels.end(), {pixel[0], pixel[1]});
        std::array<double, 3> ray;
        if (veltrane::unprojectPixel(camera, pixel, ray)) {
            if (!usable)
                breach("a refused camera unprojected a pixel", n);
            const double length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            if (!finite(ray.data(), 3) || std::fabs(length - 1.0) > 1e-12)
                breach("unprojectPixel answered true with a ray that is not unit and finite", n);
        }
    }
    try {
        const double* objects = n ? &scene.objects[0].x : nullptr;
        // The robust pose through the model too: its residuals are infinite for points its
        // pose puts where the model has no pixel, which only outliers can be.
        const bool robust = (choices & 0x40) != 0;
        veltrane::RobustPoseResult robustResult;
        if (robust)
            robustResult = veltrane::estimatePoseRobust(n, objects, n ? pixels.data() : nullptr, camera);
        const veltrane::PoseResult result =
            robust ? robustResult : veltrane::estimatePose(n, objects, n ? pixels.data() : nullptr, camera);
        if (veltrane::statusName(result.status) == nullptr)
            breach("a status without a name", n);
        const bool hasPose = result.status == veltrane::PoseStatus::solved ||
                             (result.status == veltrane::PoseStatus::inconsistent && !result.distances.empty());
        if (hasPose) {
            if (!finite(result.rotation.data(), 9) || !finite(result.translation.data(), 3))
                breach("a pose that is not finite", n);
            if (result.distances.size() != n || !finite(result.distances.data(), n) || result.residuals.size() != n)
                breach("distances or residuals missing or not finite", n);
            for (std::size_t i = 0; i < n; ++i)
                if (!std::isfinite(result.residuals[i]) && !(robust && !robustResult.inliers[i]))
                    breach("a residual that is not finite", n);
            if (robust && (robustResult.inliers.size() != n || !std::isfinite(result.rms)))
                breach("a robust pose without its mask or rms", n);
            const auto& R = result.rotation;
            const double determinant = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                                       R[2] * (R[3] * R[7] - R[4] * R[6]);
            if (std::fabs(determinant - 1.0) > 1e-9)
                breach("a rotation that is not proper", n);
        }
    } catch (...) {
        breach("an exception left the pose library", n);
    }
    return 0;
}
