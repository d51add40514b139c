// Whether the residuals of a pixel fit have the pattern of a wrong camera rather than of
// noise. Two alternatives are fitted jointly with the pose by Gauss–Newton: a radial term
// κ·(p − c)·ρ² (ρ the normalised radius, so the residual grows like r³: distortion missing
// or wrong), and a shifted principal point with a scaled focal length c + δc + (1 + s)(p − c).
// Each is an F-test of the drop in the residual sum of squares against the noise level the
// residuals themselves show, at significance misfitSignificance.
#pragma once

#include <veltrane/pose.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "pose/observations.h"
#include "pose/point_lanes.h"
#include "pose/rigid_pose.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// One test in a thousand on a correct camera warns (two tests: at most 0.2 % of fits).
const double misfitSignificance = 1e-3;

// A pattern below this RMS in pixels is not worth a warning, however significant: real
// calibrations leave systematic residuals of about 0.1 px (OpenCV's sample chessboards,
// undistorted with their own calibration, showed significant patterns of that size on 7
// of 26 images), while a distortion left out or a principal point some tens of pixels off
// leaves 1 px and more.
const double misfitSmallestEffect = 0.25;

// P(F ≥ f) for F with (d1, d2) degrees of freedom.
double fTestTail(double f, double d1, double d2);

// The normal equations of an alternative are singular for a flat object: a plane's view is
// a homography (8 degrees of freedom), which the pose and a principal point and focal
// length (9) over-determine. A relative damping of 1e-9 on the diagonal picks one of the
// equally good solutions and leaves the decrease of the cost to 1e-9 of itself.
inline bool dampedSolve(double* A, double* x, const double* b, std::size_t m)
{
    for (std::size_t a = 0; a < m; ++a)
        A[a * m + a] *= 1.0 + 1e-9;
    return choleskySolve(A, x, b, m);
}

struct CameraGuess {
    double fx, fy, cx, cy;
    // OPENCV's four coefficients, which a fisheye calibration's k1…k4 are often taken for:
    // the radial warning names that cause too.
    bool fourRadialTangential = false;
};

// gᵀM⁻¹g for the pose with κ and for the pose with (δcx, δcy, s), M those columns of
// A (10 × 10, upper triangle; g beside it) with the diagonal damped as dampedSolve()
// does: the pose block factored once, each alternative's columns through its Schur
// complement. False when either is singular.
bool firstOrderDrops(const double A[100], const double g[10], double& radialDrop, double& intrinsicsDrop);

// The alternative camera's extra parameters: radial κ, or (δcx, δcy, s).
enum class Alternative { radial, intrinsics };

// The residuals of the pixels under an alternative camera: the observations' residual
// moved by the alternative's parameters e, with the Jacobian row pair (pose, then e).
template <class Observations>
class AlternativeResiduals {
public:
    AlternativeResiduals(const Observations& observations, const double* pixels, const CameraGuess& camera,
                         Alternative alternative)
        : observations_(observations), pixels_(pixels), camera_(camera), alternative_(alternative) {}

    bool residual(const Pose& at, const double* e, std::size_t i, double r[2], double J[2][9]) const
    {
        double base[2], D[2][3];
        const Vector3 y = multiply(at.rotation, observations_.objectPoint(i));
        if (!observations_.terms(i, y + at.translation, base, D))
            return false;
        const double p[2] = {base[0] + pixels_[2 * i], base[1] + pixels_[2 * i + 1]};
        const double q[2] = {p[0] - camera_.cx, p[1] - camera_.cy};
        double scale = 1.0;
        if (alternative_ == Alternative::radial) {
            const double rho2 = (q[0] / camera_.fx) * (q[0] / camera_.fx) + (q[1] / camera_.fy) * (q[1] / camera_.fy);
            r[0] = base[0] + e[0] * q[0] * rho2;
            r[1] = base[1] + e[0] * q[1] * rho2;
            J[0][6] = q[0] * rho2;
            J[1][6] = q[1] * rho2;
        } else {
            scale = 1.0 + e[2];
            r[0] = scale * q[0] + camera_.cx + e[0] - pixels_[2 * i];
            r[1] = scale * q[1] + camera_.cy + e[1] - pixels_[2 * i + 1];
            J[0][6] = 1.0, J[0][7] = 0.0, J[0][8] = q[0];
            J[1][6] = 0.0, J[1][7] = 1.0, J[1][8] = q[1];
        }
        // Gauss–Newton's pose columns: the radial term's own dependence on the pose is
        // second order in κ and left out.
        for (int row = 0; row < 2; ++row) {
            const Vector3 d = {scale * D[row][0], scale * D[row][1], scale * D[row][2]};
            const Vector3 w = cross(y, d);
            const double columns[6] = {w[0], w[1], w[2], d[0], d[1], d[2]};
            for (int k = 0; k < 6; ++k)
                J[row][k] = columns[k];
        }
        return true;
    }

    double sumOfSquares(const Pose& at, const double* e) const
    {
        double sum = 0.0, r[2], J[2][9];
        for (std::size_t i = 0; i < observations_.size(); ++i) {
            if (!residual(at, e, i, r, J))
                return HUGE_VAL;
            sum += r[0] * r[0] + r[1] * r[1];
        }
        return sum;
    }

private:
    const Observations& observations_;
    const double* pixels_;
    const CameraGuess& camera_;
    Alternative alternative_;
};

// The residual sum of squares after fitting the pose and the alternative's parameters
// (extras, 1 or 3 of them) from the fitted pose by Gauss–Newton with step halving; false
// when the normal equations are singular or a point leaves the image.
template <class Observations>
bool fitAlternative(const Observations& observations, const double* pixels, const CameraGuess& camera, Pose pose,
                    Alternative alternative, double& cost, double extras[3])
{
    const std::size_t m = alternative == Alternative::radial ? 1 : 3;
    const std::size_t size = 6 + m;
    extras[0] = extras[1] = extras[2] = 0.0;
    const AlternativeResiduals<Observations> model(observations, pixels, camera, alternative);
    cost = model.sumOfSquares(pose, extras);
    for (int iteration = 0; iteration < 10; ++iteration) {
        double A[81] = {}, g[9] = {}, step[9], r[2], J[2][9];
        for (std::size_t i = 0; i < observations.size(); ++i) {
            if (!model.residual(pose, extras, i, r, J))
                return false;
            for (int row = 0; row < 2; ++row)
                for (std::size_t a = 0; a < size; ++a) {
                    g[a] -= J[row][a] * r[row];
                    for (std::size_t b = 0; b < size; ++b)
                        A[a * size + b] += J[row][a] * J[row][b];
                }
        }
        if (!dampedSolve(A, step, g, size))
            return false;
        // Steps halved until the cost falls; none that does means the fit has settled.
        bool improved = false;
        for (int halving = 0; halving < 20 && !improved; ++halving) {
            const Pose trial = applyStep(pose, step);
            double trialExtras[3] = {extras[0], extras[1], extras[2]};
            for (std::size_t k = 0; k < m; ++k)
                trialExtras[k] += step[6 + k];
            const double trialCost = model.sumOfSquares(trial, trialExtras);
            if (trialCost < cost) {
                improved = cost - trialCost > 1e-10 * cost;
                pose = trial;
                for (int k = 0; k < 3; ++k)
                    extras[k] = trialExtras[k];
                cost = trialCost;
                if (!improved)
                    return true;
                break;
            }
            for (double& s : step)
                s *= 0.5;
        }
        if (!improved)
            break;
    }
    return std::isfinite(cost);
}

// Which alternative the residuals favour, and the sentence for it; empty when neither. For
// a flat object the principal point and focal length count as two parameters, not three.
std::vector<std::string> misfitVerdict(std::size_t n, const CameraGuess& camera, bool flat, double cost,
                                       bool radialFitted, double radialCost, bool intrinsicsFitted,
                                       double intrinsicsCost, const double intrinsics[3]);

// The decreases of the cost that the two alternatives promise to first order, from one
// pass over the points: the Gauss–Newton step of the pose with the alternative's
// parameters, from the fitted pose, lowers the cost by gᵀA⁻¹g over the columns taken.
// False when the normal equations are singular.
// poseJtJ and poseJtr, when given, are the refinement's normal equations at the pose: the
// pose columns' sums, which the pass then leaves out (the same sums in the same lanes).
template <class Observations>
bool linearisedDrops(const Observations& observations, const double* pixels, const CameraGuess& camera, const Pose& pose,
                     double& radialDrop, double& intrinsicsDrop, const double* poseJtJ = nullptr,
                     const double* poseJtr = nullptr)
{
    // Columns: the pose (6), κ, δcx, δcy, s; the sums in lanes (point_lanes.h).
    double A[100], g[10], r[2], D[2][3];
    MisfitSumLanes lanes;
    MisfitRowsBlock block;
    std::size_t filled = 0;
    if constexpr (HasPinholeView<Observations>::value) {
        const PinholeView view = observations.pinholeView();
        for (std::size_t first = 0; first < observations.size(); first += laneBlockSize) {
            const std::size_t count = std::min(laneBlockSize, observations.size() - first);
            if (!pinholeRows(view, pose.rotation.data(), pose.translation.data(), first, count, block, nullptr))
                return false;
            for (std::size_t k = 0; k < count; ++k) {
                const double* pixel = pixels + 2 * (first + k);
                const double q[2] = {block.r[0][k] + pixel[0] - camera.cx, block.r[1][k] + pixel[1] - camera.cy};
                block.q[0][k] = q[0], block.q[1][k] = q[1];
                block.one[k] = 1.0;
                block.rho2[k] = (q[0] / camera.fx) * (q[0] / camera.fx) + (q[1] / camera.fy) * (q[1] / camera.fy);
            }
            addMisfitRows(block, padToLanes(block, count), lanes, !poseJtJ);
        }
    }
    for (std::size_t i = 0; i < observations.size() && !HasPinholeView<Observations>::value; ++i) {
        const Vector3 y = multiply(pose.rotation, observations.objectPoint(i));
        if (!observations.terms(i, y + pose.translation, r, D))
            return false;
        const double q[2] = {r[0] + pixels[2 * i] - camera.cx, r[1] + pixels[2 * i + 1] - camera.cy};
        block.one[filled] = 1.0;
        block.rho2[filled] = (q[0] / camera.fx) * (q[0] / camera.fx) + (q[1] / camera.fy) * (q[1] / camera.fy);
        block.set(filled, y.data(), r, D);
        block.q[0][filled] = q[0];
        block.q[1][filled] = q[1];
        if (++filled == laneBlockSize) {
            addMisfitRows(block, filled, lanes, !poseJtJ);
            filled = 0;
        }
    }
    if (filled)
        addMisfitRows(block, padToLanes(block, filled), lanes, !poseJtJ);
    misfitSumTotals(lanes, A, g, !poseJtJ);
    if (poseJtJ)
        for (int a = 0; a < 6; ++a) {
            g[a] = poseJtr[a];
            for (int b = a; b < 6; ++b)
                A[10 * a + b] = poseJtJ[6 * a + b];
        }
    return firstOrderDrops(A, g, radialDrop, intrinsicsDrop);
}

// The sentences of the warnings for a fit with residual sum of squares `cost` at `pose`.
// The first-order test decides whether to look further (its drops are what an F-test on
// noise needs); only then are the alternatives fitted in full, for the decision and the
// principal point to name.
template <class Observations>
std::vector<std::string> cameraMisfitWarnings(const Observations& observations, const double* pixels,
                                              const CameraGuess& camera, const Pose& pose, double cost, bool flat,
                                              const double* poseJtJ = nullptr, const double* poseJtr = nullptr)
{
    double radialDrop = 0.0, intrinsicsDrop = 0.0;
    if (!linearisedDrops(observations, pixels, camera, pose, radialDrop, intrinsicsDrop, poseJtJ, poseJtr))
        return {};
    const double none[3] = {0.0, 0.0, 0.0};
    if (misfitVerdict(observations.size(), camera, flat, cost, true, cost - radialDrop, true, cost - intrinsicsDrop, none)
            .empty())
        return {};
    double radial[3], intrinsics[3], radialCost = 0.0, intrinsicsCost = 0.0;
    const bool radialFitted = fitAlternative(observations, pixels, camera, pose, Alternative::radial, radialCost, radial);
    const bool intrinsicsFitted =
        fitAlternative(observations, pixels, camera, pose, Alternative::intrinsics, intrinsicsCost, intrinsics);
    return misfitVerdict(observations.size(), camera, flat, cost, radialFitted, radialCost, intrinsicsFitted,
                         intrinsicsCost, intrinsics);
}

}  // namespace pose_detail
}  // namespace veltrane
