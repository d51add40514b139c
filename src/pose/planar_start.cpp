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

namespace {

// One working array per thread, kept from call to call: the plane's view and the camera
// points of its starts are made once a call, never while another call on the thread uses them.
std::vector<double>& workingStorage()
{
    thread_local std::vector<double> storage;
    return storage;
}

// The points of the plane (a, b) in the object's principal frame and their images (x, y)
// on the plane z = 1 of a frame Q whose third axis is the mean ray.
struct PlaneView {
    Matrix3 Q;
    std::vector<double>& storage = workingStorage();  // the four arrays below, n each
    double *imageX = nullptr, *imageY = nullptr, *planeA = nullptr, *planeB = nullptr;
    std::size_t n = 0;
    double imageMeanX = 0, imageMeanY = 0;
};

// False when the rays do not lie in one open half-space around their mean: every ray must
// have q·r > 0 there so that it has a point (x/z, y/z) on the plane.
bool viewOfPlane(std::size_t n, const Vector3* objectPoints, const Vector3* rays, const PrincipalFrame& frame,
                 PlaneView& view)
{
    Vector3 mean = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        mean = mean + (1.0 / norm(rays[i])) * rays[i];
    if (!(norm(mean) > 0.0))
        return false;
    view.Q = tangentBasis(mean);
    view.storage.resize(4 * n);
    view.n = n;
    view.imageX = view.storage.data(), view.imageY = view.imageX + n, view.planeA = view.imageY + n,
    view.planeB = view.planeA + n;
    const Vector3 e1 = {frame.axes[0], frame.axes[3], frame.axes[6]};
    const Vector3 e2 = {frame.axes[1], frame.axes[4], frame.axes[7]};
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 q = multiply(view.Q, rays[i]);
        if (!(q[2] > 1e-9 * norm(q)))
            return false;
        view.imageX[i] = q[0] / q[2];
        view.imageY[i] = q[1] / q[2];
        view.imageMeanX += view.imageX[i] / double(n);
        view.imageMeanY += view.imageY[i] / double(n);
        const Vector3 d = objectPoints[i] - frame.centroid;
        view.planeA[i] = dot(d, e1);
        view.planeB[i] = dot(d, e2);
    }
    return true;
}

// The homography H (row-major 3 × 3) with H·(a, b, 1) ∝ (x, y, 1), by the direct linear
// transform on normalised coordinates; false when either point set has no spread.
bool homographyOf(const PlaneView& view, HomographyFit fit, double H[9])
{
    const std::size_t n = view.n;
    // Hartley's normalisation: both point sets centred (the plane's already is) with a
    // root mean square radius of √2.
    double imageSpread = 0, planeSpread = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = view.imageX[i] - view.imageMeanX, dy = view.imageY[i] - view.imageMeanY;
        imageSpread += (dx * dx + dy * dy) / double(n);
        planeSpread += (view.planeA[i] * view.planeA[i] + view.planeB[i] * view.planeB[i]) / double(n);
    }
    if (!(imageSpread > 0.0) || !(planeSpread > 0.0))
        return false;
    const double imageScale = std::sqrt(2.0 / imageSpread);
    const double planeScale = std::sqrt(2.0 / planeSpread);

    // Each correspondence (a, b) → (x, y) gives two rows of A·h = 0 for the homography
    // h (row-major 3 × 3) of the normalised coordinates; h is the eigenvector of AᵀA for its
    // smallest eigenvalue. Forming AᵀA squares the condition number, which the
    // normalisation keeps small; the refinement that follows removes what is left.
    double normal[81] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double a = view.planeA[i] * planeScale, b = view.planeB[i] * planeScale;
        const double x = (view.imageX[i] - view.imageMeanX) * imageScale;
        const double y = (view.imageY[i] - view.imageMeanY) * imageScale;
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
    if (fit == HomographyFit::smallestEigenvector)
        smallestEigenvector(normal, 9, h);
    else {
        // h₉ = 1: the plane's centroid maps near the image's, where both normalised point
        // sets are centred, so h₉ is the largest entry and the least squares of the other
        // eight are the 8 × 8 normal equations.
        double block[64], right[8];
        for (int r = 0; r < 8; ++r) {
            right[r] = -normal[9 * r + 8];
            for (int c = 0; c < 8; ++c)
                block[8 * r + c] = normal[9 * r + c];
        }
        if (!choleskySolve(block, h, right, 8))
            return false;
        h[8] = 1.0;
    }
    // H = T_image⁻¹·Ĥ·T_plane.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            H[3 * r + c] = c < 2 ? h[3 * r + c] * planeScale : h[3 * r + c];
        }
    for (int c = 0; c < 3; ++c) {
        H[c] = H[c] / imageScale + view.imageMeanX * H[6 + c];
        H[3 + c] = H[3 + c] / imageScale + view.imageMeanY * H[6 + c];
    }
    return true;
}

}  // namespace

std::vector<Pose> planarStarts(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                               const PrincipalFrame& frame, HomographyFit fit)
{
    std::vector<Pose> starts;
    starts.reserve(2);
    PlaneView view;
    double H[9];
    if (!viewOfPlane(n, objectPoints, rays, frame, view) || !homographyOf(view, fit, H))
        return starts;
    const double scale = 2.0 / (std::sqrt(H[0] * H[0] + H[3] * H[3] + H[6] * H[6]) +
                                std::sqrt(H[1] * H[1] + H[4] * H[4] + H[7] * H[7]));
    if (!std::isfinite(scale))
        return starts;
    const double sign = H[8] < 0.0 ? -1.0 : 1.0;  // the centroid in front

    const double* planeA = view.planeA;
    const double* planeB = view.planeB;
    thread_local std::vector<Vector3> points;  // the camera points, then the flattened object points
    points.resize(2 * n);
    Vector3* cameraPoints = points.data();
    Vector3* flattened = cameraPoints + n;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 q = {H[0] * planeA[i] + H[1] * planeB[i] + H[2], H[3] * planeA[i] + H[4] * planeB[i] + H[5],
                           H[6] * planeA[i] + H[7] * planeB[i] + H[8]};
        cameraPoints[i] = multiplyTransposed(view.Q, (sign * scale) * q);
    }
    // Aligned with the points' projections on the plane, which is what H describes.
    const Vector3 e1 = {frame.axes[0], frame.axes[3], frame.axes[6]};
    const Vector3 e2 = {frame.axes[1], frame.axes[4], frame.axes[7]};
    for (std::size_t i = 0; i < n; ++i)
        flattened[i] = frame.centroid + planeA[i] * e1 + planeB[i] * e2;
    Pose pose;
    if (!alignPoints(n, flattened, cameraPoints, nullptr, pose.rotation, pose.translation))
        return starts;
    starts.push_back(pose);
    starts.push_back(mirroredPose(pose, frame));
    return starts;
}

int infinitesimalPlanePoses(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                            const PrincipalFrame& frame, Pose poses[2])
{
    PlaneView view;
    double H[9];
    if (!viewOfPlane(n, objectPoints, rays, frame, view) || !homographyOf(view, HomographyFit::lastEntryOne, H) ||
        !(H[8] != 0.0))
        return 0;
    // The centroid (a, b) = 0 images at v; J = ∂(x, y)/∂(a, b) there (Collins and Bartoli,
    // eq. 9). The rotation Rv that takes the direction of (v, 1) to the optical axis (eq. 17)
    // turns J into the Jacobian A of a view in which the centroid lies on the axis, where
    // A·depth is the upper-left 2 × 2 block of the plane's rotation (eqs. 18-22).
    const double vx = H[2] / H[8], vy = H[5] / H[8];
    const double J[4] = {(H[0] - vx * H[6]) / H[8], (H[1] - vx * H[7]) / H[8], (H[3] - vy * H[6]) / H[8],
                         (H[4] - vy * H[7]) / H[8]};
    const double length = std::sqrt(vx * vx + vy * vy + 1.0);
    const double tx = vx / length, ty = vy / length, tz = 1.0 / length;
    const Matrix3 Rv = {1.0 - tx * tx / (1.0 + tz), -tx * ty / (1.0 + tz), -tx,
                        -tx * ty / (1.0 + tz),      1.0 - ty * ty / (1.0 + tz), -ty,
                        tx,                         ty,                         tz};
    double A[4];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            A[2 * r + c] = (Rv[3 * r] * J[c] + Rv[3 * r + 1] * J[2 + c]) / length;
    // The block's largest singular value is 1: A's is the inverse depth γ.
    const double frobenius = A[0] * A[0] + A[1] * A[1] + A[2] * A[2] + A[3] * A[3];
    const double determinant = A[0] * A[3] - A[1] * A[2];
    const double gamma =
        std::sqrt(0.5 * (frobenius + std::sqrt(std::fmax(0.0, frobenius * frobenius - 4.0 * determinant * determinant))));
    if (!(gamma > 0.0) || !std::isfinite(gamma))
        return 0;
    const double B[4] = {A[0] / gamma, A[1] / gamma, A[2] / gamma, A[3] / gamma};
    // The third row (c0, c1) of the first two columns completes them to unit, orthogonal
    // columns up to one sign: c0² = 1 − ‖b₀‖², c1² = 1 − ‖b₁‖², c0·c1 = −b₀·b₁; the larger
    // square root taken, the other from the product.
    const double p = std::fmax(0.0, 1.0 - B[0] * B[0] - B[2] * B[2]);
    const double q = std::fmax(0.0, 1.0 - B[1] * B[1] - B[3] * B[3]);
    const double m = -(B[0] * B[1] + B[2] * B[3]);
    double c0 = 0.0, c1 = 0.0;
    if (p >= q && p > 0.0)
        c0 = std::sqrt(p), c1 = m / c0;
    else if (q > 0.0)
        c1 = std::sqrt(q), c0 = m / c1;
    // The object's frame with the plane's axes e1, e2 and e1 × e2 (a rotation whatever the
    // principal frame's handedness).
    const Vector3 e1 = {frame.axes[0], frame.axes[3], frame.axes[6]};
    const Vector3 e2 = {frame.axes[1], frame.axes[4], frame.axes[7]};
    const Vector3 e3 = cross(e1, e2);
    const Matrix3 planeAxes = {e1[0], e2[0], e3[0], e1[1], e2[1], e3[1], e1[2], e2[2], e3[2]};
    // The translation that fits the unit rays rᵢ best given the rotation: Σ(I − rᵢrᵢᵀ)·(R·Xᵢ + t) = 0.
    double M[9] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 r = (1.0 / norm(rays[i])) * rays[i];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                M[3 * a + b] += (a == b ? 1.0 : 0.0) - r[a] * r[b];
    }
    for (int sign = 0; sign < 2; ++sign) {
        const double s = sign == 0 ? 1.0 : -1.0;
        const Vector3 first = {B[0], B[2], s * c0}, second = {B[1], B[3], s * c1};
        const Vector3 third = cross(first, second);
        // In the view frame Q: Rvᵀ·[first second third]; in the camera's: Qᵀ·that; from
        // the object: times the plane's axes transposed.
        const Matrix3 inRotatedView = {first[0], second[0], third[0], first[1], second[1], third[1],
                                       first[2], second[2], third[2]};
        const Matrix3 inView = multiply(transposed(Rv), inRotatedView);
        Pose& pose = poses[sign];
        pose.rotation = multiply(multiply(transposed(view.Q), inView), transposed(planeAxes));
        Vector3 right = {0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3 r = (1.0 / norm(rays[i])) * rays[i];
            const Vector3 x = multiply(pose.rotation, objectPoints[i]);
            right = right - (x - dot(r, x) * r);
        }
        double solved[3];
        double system[9];
        std::copy(M, M + 9, system);
        if (!choleskySolve(system, solved, right.data(), 3))
            return 0;
        pose.translation = {solved[0], solved[1], solved[2]};
    }
    return 2;
}

}  // namespace pose_detail
}  // namespace veltrane
