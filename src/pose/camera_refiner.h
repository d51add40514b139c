// Pixels through any camera model: the residual of the refinement loop in
// pose_refinement.h, r = project(x) − pixel in the image as given (distorted), with
// D = ∂project/∂x from the model, so the chain rule of the loop carries it to the pose.
// In front means the model has a pixel for x.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "camera/lens.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

class CameraRefiner {
public:
    CameraRefiner(std::size_t n, const Vector3* objectPoints, const double* pixels,
                  const camera_detail::Lens& lens)
        : n_(n), objectPoints_(objectPoints), pixels_(pixels), lens_(lens) {}

    std::size_t size() const { return n_; }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        camera_detail::Pixel pixel;
        camera_detail::Jacobian J;
        if (!lens_.project(x, pixel, &J))
            return false;
        r[0] = pixel[0] - pixels_[2 * i];
        r[1] = pixel[1] - pixels_[2 * i + 1];
        for (int c = 0; c < 3; ++c) {
            D[0][c] = J[std::size_t(c)];
            D[1][c] = J[std::size_t(3 + c)];
        }
        return true;
    }

    // r alone: the same bits as terms() gives, without the model's Jacobian.
    bool residual(std::size_t i, const Vector3& x, double r[2]) const
    {
        camera_detail::Pixel pixel;
        if (!lens_.project(x, pixel, nullptr))
            return false;
        r[0] = pixel[0] - pixels_[2 * i];
        r[1] = pixel[1] - pixels_[2 * i + 1];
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
    std::size_t n_;
    const Vector3* objectPoints_;
    const double* pixels_;  // n × 2
    const camera_detail::Lens& lens_;
};

}  // namespace pose_detail
}  // namespace veltrane
