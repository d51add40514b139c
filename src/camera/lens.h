// The camera models behind include/veltrane/camera.h, as two lens families over one
// pinhole: the radial–tangential family (every model but the fisheye; pinholes are it
// with zero coefficients) and the equidistant fisheye. A Lens is made once from a Camera
// and then projects and unprojects without allocating; unprojection extends a scan of the
// lens kept in the object, so one Lens serves one thread. Nothing here knows about poses.
#pragma once

#include <veltrane/camera.h>

#include <array>
#include <cmath>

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

// The text as a message may quote it: its first 40 bytes and "..." when it is longer
// (input of any length never fills a message).
std::string excerpt(const std::string& text);
bool modelByName(const std::string& name, CameraModel& model);

// The pinhole part that every model shares, in pixels. A focal length below 1 px would
// have one pixel span more than 45° at the image centre (normalised coordinates, K = I,
// sit at the bound), one above 1e8 px a pixel of 10 nrad: neither is a camera, and each
// is what a focal length in another unit (metres, micrometres) looks like. The principal
// point lies within 1e8 px of the origin for the same reason.
const double smallestFocalLength = 1.0;
const double largestFocalLength = 1e8;
const double largestPrincipalPoint = 1e8;

// Why these intrinsics cannot be used ("fx is -500: expected a focal length from 1 to 1e8
// pixels"), or an empty string; with `singleFocal`, fx is named f and fy is not checked.
std::string pinholeProblem(double fx, double fy, double cx, double cy, bool singleFocal = false);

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
    // Normalised (a, b) to distorted (a', b'), with ∂(a', b')/∂(a, b) (2 × 2 row-major)
    // when J is given; (a', b') has the same bits either way.
    void distort(double a, double b, double out[2], double J[4]) const;
    // θ to θd and dθd/dθ.
    void distortAngle(double theta, double& thetaD, double& slope) const;
    bool projectRadialTangential(const Point& x, double out[2], Jacobian* J) const;
    bool projectFisheye(const Point& x, double out[2], Jacobian* J) const;
    bool unprojectRadialTangential(double a, double b, Point& ray) const;
    bool unprojectFisheye(double a, double b, Point& ray) const;
    // The slope of the radial mapping at radius ρ: d(ρ·radial(ρ²))/dρ, or dθd/dθ.
    double radialSlope(double rho) const;
    // Whether the radial mapping increases from the centre out to ρ.
    bool increasingUpTo(double rho) const;

    double fx_, fy_, cx_, cy_;
    bool fisheye_;
    bool distorted_;
    bool rational_;  // k4, k5 or k6 non-zero
    bool prism_;     // s1, s2, s3 or s4 non-zero
    std::array<double, coefficientCount> c_{};  // fisheye: k1…k4 in the first four
    // The radial mapping is known to increase on [0, scanned_], and to stop at fold_.
    mutable double scanned_ = 0.0;
    mutable double fold_ = HUGE_VAL;
};

// The projection is in the header, inlined into the refinement's loops; GCC and Clang are
// told so, since their size heuristics otherwise leave a call in each pass over the points.
#if defined(__GNUC__)
#define VELTRANE_LENS_INLINE inline __attribute__((always_inline))
#else
#define VELTRANE_LENS_INLINE inline
#endif

VELTRANE_LENS_INLINE void Lens::distort(double a, double b, double out[2], double J[4]) const
{
    const auto& c = c_;
    const double r2 = a * a + b * b;
    const double numerator = 1.0 + r2 * (c[k1] + r2 * (c[k2] + r2 * c[k3]));
    const double numeratorSlope = c[k1] + r2 * (2.0 * c[k2] + 3.0 * r2 * c[k3]);
    double radial = numerator, radialSlope = numeratorSlope;  // radial and d radial / d r²
    if (rational_) {
        // Without k4…k6 the denominator is 1 and these divisions are exact: skipped, same bits.
        const double denominator = 1.0 + r2 * (c[k4] + r2 * (c[k5] + r2 * c[k6]));
        const double denominatorSlope = c[k4] + r2 * (2.0 * c[k5] + 3.0 * r2 * c[k6]);
        radial = numerator / denominator;
        radialSlope = (numeratorSlope - radial * denominatorSlope) / denominator;
    }
    out[0] = a * radial + 2.0 * c[p1] * a * b + c[p2] * (r2 + 2.0 * a * a);
    out[1] = b * radial + c[p1] * (r2 + 2.0 * b * b) + 2.0 * c[p2] * a * b;
    double J0 = 0.0, J1 = 0.0, J2 = 0.0, J3 = 0.0;
    if (J) {
        J0 = radial + 2.0 * a * a * radialSlope + 2.0 * c[p1] * b + 6.0 * c[p2] * a;
        J1 = 2.0 * a * b * radialSlope + 2.0 * c[p1] * a + 2.0 * c[p2] * b;
        J2 = J1;
        J3 = radial + 2.0 * b * b * radialSlope + 6.0 * c[p1] * b + 2.0 * c[p2] * a;
    }
    // Without s1…s4 the thin-prism terms are zeros, whose sum changes no bit: skipped.
    if (prism_) {
        const double prismA = c[s1] + 2.0 * c[s2] * r2;  // d(s1 r² + s2 r⁴) / d r²
        const double prismB = c[s3] + 2.0 * c[s4] * r2;
        out[0] += r2 * (c[s1] + c[s2] * r2);
        out[1] += r2 * (c[s3] + c[s4] * r2);
        J0 += 2.0 * a * prismA;
        J1 += 2.0 * b * prismA;
        J2 += 2.0 * a * prismB;
        J3 += 2.0 * b * prismB;
    }
    if (J)
        J[0] = J0, J[1] = J1, J[2] = J2, J[3] = J3;
}

VELTRANE_LENS_INLINE void Lens::distortAngle(double theta, double& thetaD, double& slope) const
{
    const double t2 = theta * theta;
    thetaD = theta * (1.0 + t2 * (c_[0] + t2 * (c_[1] + t2 * (c_[2] + t2 * c_[3]))));
    slope = 1.0 + t2 * (3.0 * c_[0] + t2 * (5.0 * c_[1] + t2 * (7.0 * c_[2] + t2 * 9.0 * c_[3])));
}

VELTRANE_LENS_INLINE bool Lens::project(const Point& x, Pixel& pixel, Jacobian* jacobian) const
{
    double d[2];
    if (!(fisheye_ ? projectFisheye(x, d, jacobian) : projectRadialTangential(x, d, jacobian)))
        return false;
    pixel = {fx_ * d[0] + cx_, fy_ * d[1] + cy_};
    if (jacobian)
        for (int k = 0; k < 3; ++k) {
            (*jacobian)[std::size_t(k)] *= fx_;
            (*jacobian)[std::size_t(3 + k)] *= fy_;
        }
    return std::isfinite(pixel[0]) && std::isfinite(pixel[1]);
}

VELTRANE_LENS_INLINE bool Lens::projectRadialTangential(const Point& x, double out[2], Jacobian* jacobian) const
{
    if (!(x[2] > 0.0))
        return false;
    const double w = 1.0 / x[2];
    const double a = x[0] * w, b = x[1] * w;
    double J[4];
    if (distorted_) {
        distort(a, b, out, jacobian ? J : nullptr);
    } else {
        out[0] = a, out[1] = b;
        J[0] = 1.0, J[1] = 0.0, J[2] = 0.0, J[3] = 1.0;
    }
    if (jacobian) {
        // ∂(a, b)/∂x = [[w, 0, −a·w], [0, w, −b·w]], multiplied into the lens's 2 × 2.
        Jacobian& D = *jacobian;
        for (int row = 0; row < 2; ++row) {
            D[std::size_t(3 * row)] = J[2 * row] * w;
            D[std::size_t(3 * row + 1)] = J[2 * row + 1] * w;
            D[std::size_t(3 * row + 2)] = -(J[2 * row] * a + J[2 * row + 1] * b) * w;
        }
    }
    return true;
}

VELTRANE_LENS_INLINE bool Lens::projectFisheye(const Point& x, double out[2], Jacobian* jacobian) const
{
    // sqrt rather than hypot, which costs as much as the rest of the projection; points
    // beyond 1e150 have no pixel then, which the pose's working units never give it.
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    if (!(r > 0.0)) {
        // On the axis: in front the centre, behind no direction at all.
        if (!(x[2] > 0.0))
            return false;
        out[0] = out[1] = 0.0;
        if (jacobian)
            *jacobian = {1.0 / x[2], 0.0, 0.0, 0.0, 1.0 / x[2], 0.0};
        return true;
    }
    const double theta = std::atan2(r, x[2]);
    double thetaD, slope;
    distortAngle(theta, thetaD, slope);
    const double s = thetaD / r;
    out[0] = s * x[0];
    out[1] = s * x[1];
    if (jacobian) {
        // θ = atan2(r, z): ∂θ/∂(x, y, z) = (z·x/r, z·y/r, −r)/ρ² with ρ² = r² + z², and
        // s = θd/r: ∂s = (θd'·∂θ − s·∂r)/r with ∂r = (x, y, 0)/r.
        const double rho2 = r * r + x[2] * x[2];
        const double dTheta[3] = {x[2] * x[0] / (r * rho2), x[2] * x[1] / (r * rho2), -r / rho2};
        const double dR[3] = {x[0] / r, x[1] / r, 0.0};
        Jacobian& D = *jacobian;
        for (int k = 0; k < 3; ++k) {
            const double ds = (slope * dTheta[k] - s * dR[k]) / r;
            D[std::size_t(k)] = ds * x[0] + (k == 0 ? s : 0.0);
            D[std::size_t(3 + k)] = ds * x[1] + (k == 1 ? s : 0.0);
        }
    }
    return true;
}

}  // namespace camera_detail
}  // namespace veltrane
