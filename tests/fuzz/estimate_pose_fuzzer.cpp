// Fuzz harness of the pose library's entry points. The bytes choose n (0 to 12), rays
// or pixels, the options and the intrinsics, whether the robust pose runs too, and edit
// a consistent scene of n points (scene_edits.h). Whatever the input, each call must
// give a status and never throw, and any breach aborts: a solved pose (or an
// inconsistent one that comes with a pose, or the poses that three points give) is
// finite, its rotation is proper and orthonormal, its n distances are finite and
// non-negative, and every point (every inlier of a robust pose) is in front of the camera
// (along its ray, or z > 0 with pixels); alignToDistances gives a proper rotation and a
// finite translation when it answers true.
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scene_edits.h"

namespace {

using veltrane::Matrix3;
using veltrane::Vector3;
using veltrane_fuzz::finite;
using veltrane_fuzz::point3d;

const unsigned largestN = 12;

[[noreturn]] void breach(const char* what, std::size_t n)
{
    std::fprintf(stderr, "pose library promise broken (n = %zu): %s\n", n, what);
    std::abort();
}

// R^T R = I and det R = +1, to far less than any rotation the library makes is off by.
bool properRotation(const Matrix3& R)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double product = R[i] * R[j] + R[3 + i] * R[3 + j] + R[6 + i] * R[6 + j];
            if (std::fabs(product - (i == j ? 1.0 : 0.0)) > 1e-9)
                return false;
        }
    const double determinant = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                               R[2] * (R[3] * R[7] - R[4] * R[6]);
    return determinant > 0.0;
}

Vector3 inCamera(const veltrane::PoseEstimate& pose, const point3d& X)
{
    const Matrix3& R = pose.rotation;
    return {R[0] * X.x + R[1] * X.y + R[2] * X.z + pose.translation[0],
            R[3] * X.x + R[4] * X.y + R[5] * X.z + pose.translation[1],
            R[6] * X.x + R[7] * X.y + R[8] * X.z + pose.translation[2]};
}

// a · b > 0, formed at unit size so that the product of tiny or huge lengths (object
// points in any units, rays of any length) neither underflows nor overflows.
bool pointsAlong(const Vector3& a, const Vector3& b)
{
    const auto unitSized = [](const Vector3& v) {
        int exponent = 0;
        std::frexp(std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2]))), &exponent);
        return Vector3{std::ldexp(v[0], -exponent), std::ldexp(v[1], -exponent), std::ldexp(v[2], -exponent)};
    };
    const Vector3 u = unitSized(a), w = unitSized(b);
    return u[0] * w[0] + u[1] * w[1] + u[2] * w[2] > 0.0;
}

// inliers: for the robust pose, the points that must be in front (the others may not be).
void checkEstimate(const veltrane::PoseEstimate& result, const veltrane_fuzz::HostScene& scene, bool pixels,
                   const std::vector<bool>* inliers)
{
    const std::size_t n = scene.objects.size();
    if (!finite(result.rotation.data(), 9) || !finite(result.translation.data(), 3) ||
        !finite(result.centre.data(), 3))
        breach("a pose that is not finite", n);
    if (!properRotation(result.rotation))
        breach("a rotation that is not proper and orthonormal", n);
    if (result.distances.size() != n || !finite(result.distances.data(), n))
        breach("distances missing or not finite", n);
    for (std::size_t i = 0; i < n; ++i) {
        if (result.distances[i] < 0.0)
            breach("a negative distance", n);
        const Vector3 x = inCamera(result, scene.objects[i]);
        const point3d& r = scene.rays[i];
        if ((!inliers || (*inliers)[i]) && !(pixels ? x[2] > 0.0 : pointsAlong(x, {r.x, r.y, r.z})))
            breach("a point behind the camera", n);
    }
}

void checkPose(const veltrane::PoseResult& result, const veltrane_fuzz::HostScene& scene, bool pixels,
               const std::vector<bool>* inliers = nullptr)
{
    const std::size_t n = scene.objects.size();
    if (veltrane::statusName(result.status) == nullptr)
        breach("a status without a name", n);
    const bool hasPose = result.status == veltrane::PoseStatus::solved ||
                         result.status == veltrane::PoseStatus::underdetermined ||
                         (result.status == veltrane::PoseStatus::inconsistent && !result.distances.empty());
    if (!hasPose)
        return;
    if (inliers && inliers->size() != n)
        breach("an inlier mask of another size", n);
    checkEstimate(result, scene, pixels, inliers);
    for (const veltrane::PoseEstimate& other : result.alternatives)
        checkEstimate(other, scene, pixels, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrane_fuzz::ByteSource bytes(data, size);
    const unsigned n = bytes.byte() % (largestN + 1);
    const std::uint8_t choices = bytes.byte();
    const bool pixels = (choices & 1) != 0;
    veltrane::PoseOptions options;
    options.refine = (choices & 2) == 0;
    options.linearPointCount = 5 + (choices >> 2) % 4;
    veltrane::CameraIntrinsics intrinsics{800.0, 800.0, 400.0, 400.0};
    if (choices & 0x40)  // a focal length from the specials: zero, negative, NaN, ...
        intrinsics.fx = veltrane_fuzz::specials[bytes.byte() % (sizeof veltrane_fuzz::specials / sizeof(double))];
    veltrane_fuzz::HostScene scene = veltrane_fuzz::sceneFromBytes(bytes, n);

    // point3d arrays are arrays of doubles (Veltrane.h), the layout the pose takes.
    const double* objects = n ? &scene.objects[0].x : nullptr;
    const double* rays = n ? &scene.rays[0].x : nullptr;
    std::vector<double> pixelValues;
    for (const point3d& r : scene.rays) {
        pixelValues.push_back(intrinsics.fx * r.x / r.z + intrinsics.cx);
        pixelValues.push_back(intrinsics.fy * r.y / r.z + intrinsics.cy);
    }

    try {
        const veltrane::PoseResult result =
            pixels ? veltrane::estimatePose(n, objects, n ? pixelValues.data() : nullptr, intrinsics, options)
                   : veltrane::estimatePose(n, objects, rays, options);
        checkPose(result, scene, pixels);
        if (choices & 0x80) {
            veltrane::RobustPoseOptions robust;
            robust.pose = options;
            robust.maximumIterations = 200;  // the loop, not its length, is under test
            robust.ordered = (choices & 0x20) != 0;
            robust.seed = choices;
            const veltrane::RobustPoseResult fromRansac =
                pixels ? veltrane::estimatePoseRobust(n, objects, n ? pixelValues.data() : nullptr, intrinsics, robust)
                       : veltrane::estimatePoseRobust(n, objects, rays, robust);
            checkPose(fromRansac, scene, pixels, &fromRansac.inliers);
        }

        std::vector<double> distances = result.linearDistances;
        distances.resize(n, 1.0);
        Matrix3 rotation{};
        Vector3 translation{};
        if (veltrane::alignToDistances(n, objects, rays, n ? distances.data() : nullptr, rotation, translation) &&
            (!properRotation(rotation) || !finite(translation.data(), 3)))
            breach("alignToDistances answered true with a bad rigid motion", n);
        (void)veltrane::distanceFitResidual(n, objects, rays, n ? distances.data() : nullptr);
    } catch (...) {
        breach("an exception left the pose library", n);
    }
    return 0;
}
