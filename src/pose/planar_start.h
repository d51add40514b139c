// Starting poses for a (nearly) planar object from the homography between its plane and
// the image (Zhang's construction): the camera points λ·H·(a, b, 1) aligned with the
// object, and the second pose of the plane's two-fold ambiguity, which mirrors the plane
// about the line of sight to its centre.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <vector>

#include "pose/principal_frame.h"
#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

// How the homography is fitted: the smallest eigenvector of the direct linear transform's
// normal equations (9 × 9), or those equations with its last entry fixed at 1 (8 × 8, by
// Cholesky: for a few points, where the eigenvector would cost more than the rest).
enum class HomographyFit { smallestEigenvector, lastEntryOne };

// Both candidate poses (none when the rays do not lie in one open half-space around
// their mean, or the homography is degenerate). The off-plane part of each point is
// ignored in the fit.
std::vector<Pose> planarStarts(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                               const PrincipalFrame& frame, HomographyFit fit = HomographyFit::smallestEigenvector);

// The two poses of the plane by infinitesimal plane-based pose estimation (Collins and
// Bartoli, IJCV 2014): the rotations from the homography's Jacobian at the centroid (two,
// which differ in the sign of the plane's tilt), each with the translation that fits every
// ray best given it. Into poses; how many (0 or 2).
int infinitesimalPlanePoses(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                            const PrincipalFrame& frame, Pose poses[2]);

// The plane's mirror pose: (I − 2vvᵀ)·R·(I − 2nnᵀ), with v the direction to the camera
// point of the centroid and n the plane's normal, keeps the centroid's camera point.
Pose mirroredPose(const Pose& pose, const PrincipalFrame& frame);

}  // namespace pose_detail
}  // namespace veltrane
