// The observation kind of a rig (observations.h's recipe): point i is seen by its own
// camera k, as that camera's own kind sees it (a pinhole's pixels, or raw pixels through
// its model) at x_k = R_k·x + t_k, with ∂r/∂x = D_k·R_k. RigSetup is one call's rig in
// working units: each camera's pose on the rig, its lens and the pixels of its points.
#pragma once

#include <veltrane/rig.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "camera/lens.h"
#include "pose/observations.h"
#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

// One camera of the rig with the points it sees, in the call's working units.
struct RigCameraPart {
    Matrix3 rotation = identity3();  // cam_from_rig
    Vector3 translation = {0, 0, 0};
    Vector3 centre = {0, 0, 0};      // in the rig frame, −Rᵀ·t
    const Camera* camera = nullptr;  // the caller's
    std::unique_ptr<camera_detail::Lens> lens;
    std::vector<std::size_t> points;  // indices of its points, ascending
    std::vector<double> pixels;       // theirs, in that order (n_k × 2)
    // The camera's own kind: a pinhole's when it does not distort, its model's otherwise.
    std::optional<PinholeObservations> pinhole;
    std::optional<CameraObservations> model;

    bool terms(std::size_t j, const Vector3& x, double r[2], double D[2][3]) const
    {
        return pinhole ? pinhole->terms(j, x, r, D) : model->terms(j, x, r, D);
    }
    double pointResidual(std::size_t j, const Vector3& x) const
    {
        return pinhole ? pinhole->pointResidual(j, x) : model->pointResidual(j, x);
    }
    Vector3 cameraPoint(const Vector3& x) const { return multiply(rotation, x) + translation; }
};

// A rig as one call sees it. Parts are held by pointer: the kinds borrow their lens and
// pixels.
struct RigSetup {
    std::vector<std::unique_ptr<RigCameraPart>> cameras;
    std::vector<std::uint32_t> cameraOf;  // per point
    std::vector<std::size_t> local;       // per point: its index among its camera's points
    int unitExponent = 0;
};

class RigObservations {
public:
    RigObservations(const RigSetup& setup, const Vector3* objectPoints)
        : setup_(setup), objectPoints_(objectPoints) {}

    std::size_t size() const { return setup_.cameraOf.size(); }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }
    const RigCameraPart& cameraOf(std::size_t i) const { return *setup_.cameras[setup_.cameraOf[i]]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        const RigCameraPart& camera = cameraOf(i);
        double Dk[2][3];
        if (!camera.terms(setup_.local[i], camera.cameraPoint(x), r, Dk))
            return false;
        const Matrix3& R = camera.rotation;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 3; ++b)
                D[a][b] = Dk[a][0] * R[b] + Dk[a][1] * R[3 + b] + Dk[a][2] * R[6 + b];
        return true;
    }

    // The reprojection error in its own camera's pixels.
    double pointResidual(std::size_t i, const Vector3& x) const
    {
        const RigCameraPart& camera = cameraOf(i);
        return camera.pointResidual(setup_.local[i], camera.cameraPoint(x));
    }

private:
    const RigSetup& setup_;
    const Vector3* objectPoints_;
};

}  // namespace pose_detail
}  // namespace veltrane
