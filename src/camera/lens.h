// The camera models behind include/veltrane/camera.h, as two lens families over one
// pinhole: the radial–tangential family (every model but the fisheye; pinholes are it
// with zero coefficients) and the equidistant fisheye. A Lens is made once from a Camera
// and then projects and unprojects without allocating. Nothing here knows about poses.
#pragma once

#include <veltrane/camera.h>

#include <array>

namespace veltrane {
namespace camera_detail {

using Point = std::array<double, 3>;
using Pixel = std::array<double, 2>;
using Jacobian = std::array<double, 6>;  // 2 × 3, row-major

// Which coefficient of the radial–tangential formula each parameter after the intrinsics
// is, in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4.
enum Coefficient { k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4, coefficientCount };

struct ModelInfo {
    CameraModel model;
    const char* name;
    std::size_t parameterCount;
    bool singleFocal;  // f, cx, cy rather than fx, fy, cx, cy
    bool fisheye;
};

const ModelInfo& modelInfo(CameraModel model);
bool modelByName(const std::string& name, CameraModel& model);

class Lens {
public:
    // The camera must pass cameraProblem.
    explicit Lens(const Camera& camera);

    double fx() const { return fx_; }
    double fy() const { return fy_; }
    double cx() const { return cx_; }
    double cy() const { return cy_; }
    bool distorted() const { return distorted_; }

    bool project(const Point& x, Pixel& pixel, Jacobian* jacobian) const;
    bool unproject(const Pixel& pixel, Point& ray) const;

private:
    // Normalised (a, b) to distorted (a', b'), with ∂(a', b')/∂(a, b) (2 × 2 row-major).
    void distort(double a, double b, double out[2], double J[4]) const;
    // θ to θd and dθd/dθ.
    void distortAngle(double theta, double& thetaD, double& slope) const;
    bool projectRadialTangential(const Point& x, double out[2], Jacobian* J) const;
    bool projectFisheye(const Point& x, double out[2], Jacobian* J) const;
    bool unprojectRadialTangential(double a, double b, Point& ray) const;
    bool unprojectFisheye(double a, double b, Point& ray) const;

    double fx_, fy_, cx_, cy_;
    bool fisheye_;
    bool distorted_;
    std::array<double, coefficientCount> c_{};  // fisheye: k1…k4 in the first four
};

}  // namespace camera_detail
}  // namespace veltrane
