// Pixels through any camera model: the residual of the refinement loop in
// pose_refinement.h, r = project(x) − pixel in the image as given (distorted), with
// D = ∂project/∂x from the model, so the chain rule of the loop carries it to the pose.
// In front means the model has a pixel for x. Each point's last projection is kept, so a
// refiner is one call's, on one thread, as its Lens is.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "camera/lens.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

class CameraRefiner {
public:
    CameraRefiner(std::size_t n, const Vector3* objectPoints, const double* pixels,
                  const camera_detail::Lens& lens)
        : n_(n), objectPoints_(objectPoints), pixels_(pixels), lens_(lens), last_(n) {}

    std::size_t size() const { return n_; }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        const Projection& p = projection(i, x);
        if (!p.inFront)
            return false;
        r[0] = p.pixel[0] - pixels_[2 * i];
        r[1] = p.pixel[1] - pixels_[2 * i + 1];
        for (int c = 0; c < 3; ++c) {
            D[0][c] = p.jacobian[std::size_t(c)];
            D[1][c] = p.jacobian[std::size_t(3 + c)];
        }
        return true;
    }

    // r alone, with the bits terms() gives.
    bool residual(std::size_t i, const Vector3& x, double r[2]) const
    {
        const Projection& p = projection(i, x);
        if (!p.inFront)
            return false;
        r[0] = p.pixel[0] - pixels_[2 * i];
        r[1] = p.pixel[1] - pixels_[2 * i + 1];
        return true;
    }

    // The reprojection error in pixels.
    double pointResidual(std::size_t i, const Vector3& x) const
    {
        double r[2];
        if (!residual(i, x, r))
            return std::numeric_limits<double>::infinity();
        return std::sqrt(r[0] * r[0] + r[1] * r[1]);
    }

private:
    struct Projection {
        Vector3 x = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};  // matches no point
        bool inFront = false;
        camera_detail::Pixel pixel{};
        camera_detail::Jacobian jacobian{};
    };

    // Point i's projection at x: the one kept from the last pass when x is the same.
    // Levenberg–Marquardt forms its normal equations at each pose whose cost it has just
    // accepted, at the same camera points (the same bits of R·X + t), and the model's
    // projection with its Jacobian is most of a pass's cost: the cost pass makes both.
    const Projection& projection(std::size_t i, const Vector3& x) const
    {
        Projection& p = last_[i];
        if (!(p.x[0] == x[0] && p.x[1] == x[1] && p.x[2] == x[2])) {
            p.x = x;
            p.inFront = lens_.project(x, p.pixel, &p.jacobian);
        }
        return p;
    }

    std::size_t n_;
    const Vector3* objectPoints_;
    const double* pixels_;  // n × 2
    const camera_detail::Lens& lens_;
    // One call's scratch, as the Lens is one call's: a refiner serves one thread.
    mutable std::vector<Projection> last_;
};

}  // namespace pose_detail
}  // namespace veltrane
