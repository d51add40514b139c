#include "pose/planar_start.h"

#include <cmath>

#include "pose/alignment.h"
#include "pose/observations.h"

namespace veltrane {
namespace pose_detail {

Pose mirroredPose(const Pose& pose, const PrincipalFrame& frame)
{
    const Vector3 centre = cameraPoint(pose, frame.centroid);
    const Vector3 v = (1.0 / norm(centre)) * centre;
    const Vector3 normal = {frame.axes[2], frame.axes[5], frame.axes[8]};
    Matrix3 mirrorView = identity3(), mirrorPlane = identity3();
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            mirrorView[3 * a + b] -= 2.0 * v[a] * v[b];
            mirrorPlane[3 * a + b] -= 2.0 * normal[a] * normal[b];
        }
    Pose mirrored;
    mirrored.rotation = multiply(multiply(mirrorView, pose.rotation), mirrorPlane);
    mirrored.translation = centre - multiply(mirrored.rotation, frame.centroid);
    return mirrored;
}

std::vector<Pose> planarStarts(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                               const PrincipalFrame& frame)
{
    std::vector<Pose> starts;
    // A frame Q whose third axis is the mean ray: every ray must have q·r > 0 there so
    // that it has a point (x/z, y/z) on the plane z = 1.
    Vector3 mean = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        mean = mean + (1.0 / norm(rays[i])) * rays[i];
    if (!(norm(mean) > 0.0))
        return starts;
    const Matrix3 Q = tangentBasis(mean);

    std::vector<double> imageX(n), imageY(n), planeA(n), planeB(n);
    const Vector3 e1 = {frame.axes[0], frame.axes[3], frame.axes[6]};
    const Vector3 e2 = {frame.axes[1], frame.axes[4], frame.axes[7]};
    double imageMeanX = 0, imageMeanY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 q = multiply(Q, rays[i]);
        if (!(q[2] > 1e-9 * norm(q)))
            return starts;
        imageX[i] = q[0] / q[2];
        imageY[i] = q[1] / q[2];
        imageMeanX += imageX[i] / double(n);
        imageMeanY += imageY[i] / double(n);
        const Vector3 d = objectPoints[i] - frame.centroid;
        planeA[i] = dot(d, e1);
        planeB[i] = dot(d, e2);
    }
    // Hartley's normalisation: both point sets centred (the plane's already is) with a
    // root mean square radius of √2.
    double imageSpread = 0, planeSpread = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = imageX[i] - imageMeanX, dy = imageY[i] - imageMeanY;
        imageSpread += (dx * dx + dy * dy) / double(n);
        planeSpread += (planeA[i] * planeA[i] + planeB[i] * planeB[i]) / double(n);
    }
    if (!(imageSpread > 0.0) || !(planeSpread > 0.0))
        return starts;
    const double imageScale = std::sqrt(2.0 / imageSpread);
    const double planeScale = std::sqrt(2.0 / planeSpread);

    // Each correspondence (a, b) → (x, y) gives two rows of A·h = 0 for the homography
    // h (row-major 3 × 3) of the normalised coordinates; h is the eigenvector of AᵀA for its
    // smallest eigenvalue. Forming AᵀA squares the condition number, which the
    // normalisation keeps small; the refinement that follows removes what is left.
    double normal[81] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double a = planeA[i] * planeScale, b = planeB[i] * planeScale;
        const double x = (imageX[i] - imageMeanX) * imageScale, y = (imageY[i] - imageMeanY) * imageScale;
        const double first[9] = {a, b, 1, 0, 0, 0, -x * a, -x * b, -x};
        const double second[9] = {0, 0, 0, a, b, 1, -y * a, -y * b, -y};
        for (int r = 0; r < 9; ++r)
            for (int c = r; c < 9; ++c)
                normal[9 * r + c] += first[r] * first[c] + second[r] * second[c];
    }
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < r; ++c)
            normal[9 * r + c] = normal[9 * c + r];
    double h[9];
    smallestEigenvector(normal, 9, h);
    // H = T_image⁻¹·Ĥ·T_plane, so that H·(a, b, 1) ∝ (x, y, 1).
    double H[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            H[3 * r + c] = c < 2 ? h[3 * r + c] * planeScale : h[3 * r + c];
        }
    for (int c = 0; c < 3; ++c) {
        H[c] = H[c] / imageScale + imageMeanX * H[6 + c];
        H[3 + c] = H[3 + c] / imageScale + imageMeanY * H[6 + c];
    }
    const double scale = 2.0 / (std::sqrt(H[0] * H[0] + H[3] * H[3] + H[6] * H[6]) +
                                std::sqrt(H[1] * H[1] + H[4] * H[4] + H[7] * H[7]));
    if (!std::isfinite(scale))
        return starts;
    const double sign = H[8] < 0.0 ? -1.0 : 1.0;  // the centroid in front

    std::vector<Vector3> cameraPoints(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 q = {H[0] * planeA[i] + H[1] * planeB[i] + H[2], H[3] * planeA[i] + H[4] * planeB[i] + H[5],
                           H[6] * planeA[i] + H[7] * planeB[i] + H[8]};
        cameraPoints[i] = multiplyTransposed(Q, (sign * scale) * q);
    }
    // Aligned with the points' projections on the plane, which is what H describes.
    std::vector<Vector3> flattened(n);
    for (std::size_t i = 0; i < n; ++i)
        flattened[i] = frame.centroid + planeA[i] * e1 + planeB[i] * e2;
    Pose pose;
    if (!alignPoints(n, flattened.data(), cameraPoints.data(), nullptr, pose.rotation, pose.translation))
        return starts;
    starts.push_back(pose);
    starts.push_back(mirroredPose(pose, frame));
    return starts;
}

}  // namespace pose_detail
}  // namespace veltrane
