/*
 * Turns a calibrated rig and its correspondences into per-camera observations and rig-frame rays,
 * and moves poses between the rig and its cameras. admitRig has to run first: it validates the
 * input, groups the points by camera and brings the rig's translations into the same working units
 * as the object points. The pose conversions and the distance step then use those scaled
 * translations, so the poses given to them must be in working units as well. The front-of-camera
 * test goes the other way and scales points and translations back to the caller's units.
 */
#include "pose/rig/rig_setup.h"

#include <cmath>
#include <limits>
#include <string>

#include "pose/result_description.h"
#include "pose/small_algebra.h"
#include "pose/working_units.h"

namespace veltrane {

using namespace pose_detail;

namespace {

// cam_from_rig as a calibration gives it, printed with a dozen digits: a rotation to 1e-6.
const double rigRotationTolerance = 1e-6;

}  // namespace

// Returns a message for the first camera that fails, with its index, and an empty string when the
// rig passes; admitRig tests exactly that.
std::string rigProblem(const Rig& rig)
{
    if (rig.cameras.empty())
        return "the rig has no cameras";
    for (std::size_t k = 0; k < rig.cameras.size(); ++k) {
        const RigCamera& camera = rig.cameras[k];
        const std::string name = "camera " + std::to_string(k) + ": ";
        if (const std::string problem = cameraProblem(camera.camera); !problem.empty())
            return name + problem;
        if (!rotationWithin(camera.rotation, rigRotationTolerance))
            return name + "its cam_from_rig rotation is not a rotation (orthonormal, determinant +1, to 1e-6)";
        if (!finite3(camera.translation))
            return name + "its cam_from_rig translation is not finite";
    }
    return std::string();
}

namespace pose_detail {

// Cameras are appended to admitted.setup without clearing it, so admitted must come in fresh. It
// keeps pointers to the caller's pixels and to the cameras inside rig, so both must outlive it. On
// a refusal it may be left partly filled.
PoseResult admitRig(std::size_t n, const double* objectPoints, const double* pixels,
                    const std::uint32_t* cameraOfPoint, const Rig& rig, bool robust, RigProblem& admitted)
{
    if (const std::string problem = rigProblem(rig); !problem.empty())
        return failure(PoseStatus::badInput, "bad input: rig: " + problem);
    // The count is settled before any array is sized from n or read.
    if (std::optional<PoseResult> refused = refusedCount(n))
        return *refused;
    if (!objectPoints || !pixels || !cameraOfPoint)
        return failure(PoseStatus::badInput, "bad input: a null array");
    RigSetup& setup = admitted.setup;
    admitted.pixels = pixels;
    for (const RigCamera& camera : rig.cameras) {
        auto part = std::make_unique<RigCameraPart>();
        part->rotation = camera.rotation;
        part->translation = camera.translation;
        part->camera = &camera.camera;
        part->lens = std::make_unique<camera_detail::Lens>(camera.camera);
        setup.cameras.push_back(std::move(part));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> rays(3 * n);
    admitted.directions.assign(n, {nan, nan, nan});
    setup.cameraOf.resize(n);
    setup.local.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Checked before the index is used to pick a camera part below.
        if (cameraOfPoint[i] >= rig.cameras.size())
            return failure(PoseStatus::badInput, "bad input: point " + std::to_string(i) + " is seen by camera " +
                                                     std::to_string(cameraOfPoint[i]) + ", but the rig has " +
                                                     std::to_string(rig.cameras.size()) + " cameras");
        if (!std::isfinite(pixels[2 * i]) || !std::isfinite(pixels[2 * i + 1]))
            return failure(PoseStatus::badInput, badPixel(i));
        RigCameraPart& camera = *setup.cameras[cameraOfPoint[i]];
        setup.cameraOf[i] = cameraOfPoint[i];
        // Taken before the push, so camera.points[local[i]] == i. With cameraOfPoint = {1, 0, 1},
        // local becomes {0, 0, 1} and camera 1 holds points {0, 2} and four pixel values.
        setup.local[i] = camera.points.size();
        camera.points.push_back(i);
        camera.pixels.insert(camera.pixels.end(), pixels + 2 * i, pixels + 2 * i + 2);
        // A pinhole's ray is its pixel's normalised coordinates, as the single camera has it.
        const camera_detail::Lens& lens = *camera.lens;
        std::array<double, 3> ray = {(pixels[2 * i] - lens.cx()) / lens.fx(), (pixels[2 * i + 1] - lens.cy()) / lens.fy(),
                                     1.0};
        if (!lens.distorted() || lens.unproject({pixels[2 * i], pixels[2 * i + 1]}, ray)) {
            // cam_from_rig maps rig to camera, so its transpose turns the ray back into the rig
            // frame. No translation enters, because this is a direction.
            admitted.directions[i] = multiplyTransposed(camera.rotation, ray);
        } else if (robust) {
            // The rays array gets a finite placeholder, while directions[i] keeps the NaN that
            // marks the point as having no ray.
            ray = {0.0, 0.0, 1.0};  // admitted, never sampled
        } else {
            return failure(PoseStatus::badInput,
                           "bad input: pixel " + std::to_string(i) +
                               formatted(" (%.9g, %.9g)", pixels[2 * i], pixels[2 * i + 1]) + " of camera " +
                               std::to_string(cameraOfPoint[i]) +
                               " has no unique ray: the camera model folds back before it");
        }
        for (int a = 0; a < 3; ++a)
            rays[3 * i + std::size_t(a)] = ray[std::size_t(a)];
    }
    PoseResult passed = admit(n, objectPoints, rays.data(), admitted.problem);
    if (passed.status != PoseStatus::solved)
        return passed;
    setup.unitExponent = admitted.problem.unitExponent;
    for (const std::unique_ptr<RigCameraPart>& camera : setup.cameras) {
        camera->translation = scaledBy(camera->translation, -setup.unitExponent);
        // The centre solves R·c + t = 0, so c = −Rᵀ·t. For a quarter turn about z and t = (1, 0,
        // 0) it is (0, 1, 0). It follows the scaling above so that it too is in working units.
        camera->centre = -1.0 * multiplyTransposed(camera->rotation, camera->translation);
        const camera_detail::Lens& lens = *camera->lens;
        // Built only now that every pixel has been appended: a growing vector may move its
        // storage, and these are handed its data pointer.
        if (lens.distorted())
            camera->model.emplace(camera->points.size(), nullptr, camera->pixels.data(), lens);
        else
            camera->pinhole.emplace(camera->points.size(), nullptr, camera->pixels.data(),
                                    CameraIntrinsics{lens.fx(), lens.fy(), lens.cx(), lens.cy()});
    }
    admitted.centres.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        admitted.centres[i] = setup.cameras[setup.cameraOf[i]]->centre;
    return passed;
}

// Substitutes the rig pose into the camera's: x = R_k·(R·X + t) + t_k, so the rotation is R_k·R
// and the translation R_k·t + t_k.
Pose cameraPose(const RigCameraPart& camera, const Pose& rig)
{
    Pose pose;
    pose.rotation = multiply(camera.rotation, rig.rotation);
    pose.translation = multiply(camera.rotation, rig.translation) + camera.translation;
    return pose;
}

// Inverts cameraPose, using the transpose as the inverse of the rotation; rigProblem has checked
// that it is orthonormal to its tolerance.
Pose rigPose(const RigCameraPart& camera, const Pose& seen)
{
    Pose pose;
    const Matrix3 back = transposed(camera.rotation);
    pose.rotation = multiply(back, seen.rotation);
    pose.translation = multiply(back, seen.translation - camera.translation);
    return pose;
}

// Writes by point index, so estimate.distances, and distanceSigma when there is a covariance, must
// already hold an entry per point.
void distancesFromOwnCameras(const RigSetup& setup, const Vector3* objectPoints, PoseEstimate& estimate)
{
    Pose pose;
    pose.rotation = estimate.rotation;
    pose.translation = estimate.translation;
    // A NaN first entry means the estimate has no covariance; the sigmas are then left untouched.
    const bool withSigmas = !std::isnan(estimate.covariance[0]);
    for (const std::unique_ptr<RigCameraPart>& camera : setup.cameras) {
        const Pose seen = cameraPose(*camera, pose);
        // (ω, τ) of the rig is (R_k·ω, R_k·τ) of camera k.
        Matrix6 covariance;
        if (withSigmas) {
            // B is block diagonal with R_k twice, because R_k·exp([ω]×) = exp([R_k·ω]×)·R_k and
            // R_k·(t + τ) = R_k·t + R_k·τ. For a = 1, b = 2, rotation entry 5 goes to B[8] and
            // B[29]. The camera's covariance is then B·Σ·Bᵀ, formed in two products.
            double B[36] = {};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    B[6 * a + b] = B[6 * (a + 3) + b + 3] = camera->rotation[std::size_t(3 * a + b)];
            double BS[36];
            for (int a = 0; a < 6; ++a)
                for (int b = 0; b < 6; ++b) {
                    double sum = 0.0;
                    for (int m = 0; m < 6; ++m)
                        sum += B[6 * a + m] * estimate.covariance[std::size_t(6 * m + b)];
                    BS[6 * a + b] = sum;
                }
            for (int a = 0; a < 6; ++a)
                for (int b = 0; b < 6; ++b) {
                    // Indexing B by row b here multiplies by its transpose.
                    double sum = 0.0;
                    for (int m = 0; m < 6; ++m)
                        sum += BS[6 * a + m] * B[6 * b + m];
                    covariance[std::size_t(6 * a + b)] = sum;
                }
        }
        for (std::size_t i : camera->points) {
            // The camera centre is the origin of its own frame, so the norm of the camera point is
            // the distance from it.
            estimate.distances[i] = norm(cameraPoint(seen, objectPoints[i]));
            if (withSigmas)
                estimate.distanceSigma[i] = distanceSigma(covariance, seen, objectPoints[i]);
        }
    }
}

bool inFrontOfTheirCameras(const RigProblem& admitted, const PoseEstimate& estimate, double scale,
                           const std::vector<bool>* only)
{
    const RigSetup& setup = admitted.setup;
    for (std::size_t i = 0; i < setup.cameraOf.size(); ++i) {
        if (only && !(*only)[i])
            continue;
        const RigCameraPart& camera = *setup.cameras[setup.cameraOf[i]];
        // Undoes the working-unit scaling, as is done for the camera's translation below; the
        // estimate is expected in the caller's units already.
        const Vector3 X = scaledBy(admitted.problem.objectPoints[i], setup.unitExponent);
        // The scale applies to the object alone, not to the rig's translations.
        const Vector3 inRig = scale * multiply(estimate.rotation, X) + estimate.translation;
        const Vector3 x = multiply(camera.rotation, inRig) + scaledBy(camera.translation, setup.unitExponent);
        double r[2], D[2][3];
        // Only the verdict matters here; the residual and derivatives are discarded. The index is
        // the point's place within its own camera, not i.
        if (!camera.terms(setup.local[i], unitSized(x), r, D))
            return false;
    }
    return true;
}

}  // namespace pose_detail
}  // namespace veltrane
