// The absolute pose and focal length of a pinhole camera from four points (P4Pf): square
// pixels, no skew, pixels given relative to the principal point, so that a camera point
// x = R·X + t is seen at f·(x₁/x₃, x₂/x₃). Compact camera-matrix formulation after Larsson,
// Kukelova and Zheng, "Making minimal solvers for absolute pose estimation compact and
// robust" (ICCV 2017). Every solution goes into the caller's fixed array; nothing allocates.
#pragma once

#include <veltrane/pose.h>

#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

constexpr int maximumP4PfSolutions = 8;

struct FocalPose {
    Pose pose;
    double focal = 0.0;  // in the pixels' units
};

// The poses and focal lengths f > 0 that put the four points in front of the camera and on
// their pixels (pixel i at (pixels[2i], pixels[2i + 1])). Four points give eight equations
// for seven unknowns: of the four conditions that the camera matrix's left 3 × 3 block
// M = s·diag(f, f, 1)·R satisfies (rows orthogonal, the first two of equal length), the
// three of orthogonality are solved exactly (up to eight real solutions, a camera with
// pixels of free aspect), f is the geometric mean of the two focal lengths found, and
// Gauss–Newton on the eight reprojection equations gives the square-pixel camera. On exact
// data the true camera is among the solutions. Coplanar points (to a relative volume of
// 1e-6) take the homography's route, which gives one solution, or none when the plane is
// seen face-on and does not fix f; nearly coplanar ones (below 1e-2) take both routes.
// Returns how many were written; 0 for input that is not finite or fixes no camera. Every
// pose written is finite with a proper orthonormal rotation and the points in front.
int solveP4Pf(const double pixels[8], const Vector3 points[4], FocalPose solutions[maximumP4PfSolutions]);

}  // namespace pose_detail
}  // namespace veltrane
