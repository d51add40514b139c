// The observation model of the pose library: what one measurement of an object point is,
// and how its residual r (2-vector) and D = ∂r/∂x (2 × 3) at the camera point x = R·X + t
// are formed. The refinement (residual_terms.h, levenberg_marquardt.h), the starts' scoring,
// the robust loop and the description of a fit all see measurements only through this.
//
// A kind of observation is a class over the n points of one call with
//   std::size_t size() const;                      how many points
//   const Vector3& objectPoint(std::size_t i) const;
//   bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const;
//                                                  false when x is not in front (no residual)
//   double pointResidual(std::size_t i, const Vector3& x) const;
//                                                  the residual as PoseEstimate reports it
// To add a kind:
//   1. Write the class here (or beside its camera code) with those four members. x is the
//      point in the frame of the pose being refined; a kind measured in another frame maps
//      x there itself and returns D for x: a rig's camera k with cam_from_rig (R_k, t_k)
//      forms x_k = R_k·x + t_k, calls the camera's kind at x_k and returns D_k·R_k.
//   2. A per-point 2 × 2 weight W = LᵀL is a kind that wraps another and returns L·r, L·D.
//   3. A parameter beyond the pose (an unknown focal length) is not an observation but a
//      residual term with more parameters: see residual_terms.h.
//   4. Instantiate the entry that needs it (pose.cpp, robust/robust_pose.cpp) over the new
//      class; the Jacobian test in tests/pose/jacobian_test.cpp should list it too.
// Every kind forms its arithmetic in a fixed order: the bits of the results depend on it.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "camera/lens.h"
#include "pose/point_lanes.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// Pixels through a pinhole: r = (fx·x/z + cx − u, fy·y/z + cy − v), in front when z > 0.
class PinholeObservations {
public:
    PinholeObservations(std::size_t n, const Vector3* objectPoints, const double* pixels,
                        const CameraIntrinsics& intrinsics)
        : n_(n), objectPoints_(objectPoints), pixels_(pixels), k_(intrinsics) {}

    std::size_t size() const { return n_; }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        if (!(x[2] > 0.0))
            return false;
        const double w = 1.0 / x[2];
        r[0] = k_.fx * x[0] * w + k_.cx - pixels_[2 * i];
        r[1] = k_.fy * x[1] * w + k_.cy - pixels_[2 * i + 1];
        D[0][0] = k_.fx * w, D[0][1] = 0.0, D[0][2] = -k_.fx * x[0] * w * w;
        D[1][0] = 0.0, D[1][1] = k_.fy * w, D[1][2] = -k_.fy * x[1] * w * w;
        return true;
    }

    // The reprojection error in pixels.
    double pointResidual(std::size_t i, const Vector3& x) const
    {
        double r[2], D[2][3];
        if (!terms(i, x, r, D))
            return std::numeric_limits<double>::infinity();
        return std::sqrt(r[0] * r[0] + r[1] * r[1]);
    }

    // The arrays behind terms(), for the passes that form a block of points at a time with
    // its bits (point_lanes.h's pinholeRows).
    PinholeView pinholeView() const
    {
        static_assert(sizeof(Vector3) == 3 * sizeof(double), "object points as n × 3 doubles");
        return {reinterpret_cast<const double*>(objectPoints_), pixels_, k_.fx, k_.fy, k_.cx, k_.cy};
    }

private:
    std::size_t n_;
    const Vector3* objectPoints_;
    const double* pixels_;  // n × 2
    CameraIntrinsics k_;
};

// Whether a kind offers pinholeView(): its passes then go a block at a time.
template <class Observations, class = void>
struct HasPinholeView : std::false_type {};
template <class Observations>
struct HasPinholeView<Observations, std::void_t<decltype(std::declval<const Observations&>().pinholeView())>>
    : std::true_type {};

// Unit rays b with an orthonormal basis (e₁, e₂, b): the point seen on the tangent plane of
// the sphere at b, r = (e₁·x, e₂·x) / (b·x), which is tan of the angle between b and x
// along each axis; in front when b·x > 0. Rays opposite to x are thus never matched.
class RayObservations {
public:
    // bases: n row-major 3 × 3 matrices with rows e₁, e₂, b (tangentBasis).
    RayObservations(std::size_t n, const Vector3* objectPoints, const Matrix3* bases)
        : n_(n), objectPoints_(objectPoints), bases_(bases) {}

    std::size_t size() const { return n_; }
    const Vector3& objectPoint(std::size_t i) const { return objectPoints_[i]; }

    bool terms(std::size_t i, const Vector3& x, double r[2], double D[2][3]) const
    {
        const Matrix3& B = bases_[i];
        const Vector3 z = multiply(B, x);
        if (!(z[2] > 0.0))
            return false;
        const double w = 1.0 / z[2];
        r[0] = z[0] * w;
        r[1] = z[1] * w;
        for (int c = 0; c < 3; ++c) {
            D[0][c] = w * (B[c] - r[0] * B[6 + c]);
            D[1][c] = w * (B[3 + c] - r[1] * B[6 + c]);
        }
        return true;
    }

    // The angle in radians between the ray and x.
    double pointResidual(std::size_t i, const Vector3& x) const
    {
        const Vector3 z = multiply(bases_[i], x);
        return std::atan2(std::sqrt(z[0] * z[0] + z[1] * z[1]), z[2]);
    }

private:
    std::size_t n_;
    const Vector3* objectPoints_;
    const Matrix3* bases_;
};

// The orthonormal basis (e₁, e₂, b) of a ray, as rows; b = ray / ‖ray‖.
Matrix3 tangentBasis(const Vector3& ray);

// The bases of n rays, one tangentBasis each: what RayObservations takes.
std::vector<Matrix3> tangentBases(std::size_t n, const Vector3* rays);

// Pixels through any camera model: r = project(x) − pixel in the image as given
// (distorted), D = ∂project/∂x from the model; in front means the model has a pixel for
// x. Each point's last projection is kept, so an instance is one call's, on one thread,
// as its Lens is.
class CameraObservations {
public:
    CameraObservations(std::size_t n, const Vector3* objectPoints, const double* pixels,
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
    // One call's scratch, as the Lens is one call's: an instance serves one thread.
    mutable std::vector<Projection> last_;
};

// The observations of a subset of another kind's points, by index (the robust loop's
// inliers).
template <class Observations>
class SubsetObservations {
public:
    SubsetObservations(const Observations& observations, const std::size_t* indices, std::size_t count)
        : observations_(observations), indices_(indices), count_(count) {}

    std::size_t size() const { return count_; }
    const Vector3& objectPoint(std::size_t k) const { return observations_.objectPoint(indices_[k]); }
    bool terms(std::size_t k, const Vector3& x, double r[2], double D[2][3]) const
    {
        return observations_.terms(indices_[k], x, r, D);
    }
    double pointResidual(std::size_t k, const Vector3& x) const { return observations_.pointResidual(indices_[k], x); }

private:
    const Observations& observations_;
    const std::size_t* indices_;
    std::size_t count_;
};

}  // namespace pose_detail
}  // namespace veltrane
