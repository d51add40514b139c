/*
 * Turns uncertainties into whitening factors, adds the priors' rows to the normal equations, and
 * moves a pose of which one part is held. heldPartStep applies a step in the free parameters and
 * heldPartMap is its derivative as a map to the full step (ω, τ), so the two must share the
 * parameter order and the u and w of across().
 */
#include "pose/priors/prior_terms.h"

namespace veltrane {
namespace pose_detail {

bool whiteningOfSigma(double sigma, Whitening& L)
{
    if (!(sigma > 0.0))
        return false;
    // An infinite sigma carries no information and becomes weight 0; zero, negative and NaN were
    // refused above.
    const double w = std::isinf(sigma) ? 0.0 : 1.0 / sigma;
    L = {w, 0.0, 0.0, w};
    return true;
}

// With Σ = C·Cᵀ (Cholesky, C lower triangular), L = C⁻¹ gives LᵀL = C⁻ᵀ·C⁻¹ = Σ⁻¹.
bool whiteningOfCovariance(const double covariance[4], Whitening& L)
{
    const double a = covariance[0], b = covariance[1], c = covariance[3];
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) || covariance[1] != covariance[2] || !(a > 0.0))
        return false;
    // For {4, 2, 2, 5}: c00 = 2, c10 = 1, d = 4 and c11 = 2, so L = {0.5, 0, −0.25, 0.5}. Without
    // d > 0 the matrix is not positive definite.
    const double c00 = std::sqrt(a), c10 = b / c00, d = c - c10 * c10;
    if (!(d > 0.0))
        return false;
    const double c11 = std::sqrt(d);
    L = {1.0 / c00, 0.0, -c10 / (c00 * c11), 1.0 / c11};
    return true;
}

// Adds to sums that must already hold values, filling both triangles of JtJ.
void addPriorRows(const PriorRows& priors, const Pose& pose, double& cost, double JtJ[36], double Jtr[6])
{
    // One row at a time: J (6) and r into the sums.
    const auto add = [&](const double J[6], double r) {
        cost += r * r;
        for (int a = 0; a < 6; ++a) {
            Jtr[a] += J[a] * r;
            for (int b = 0; b < 6; ++b)
                JtJ[6 * a + b] += J[a] * J[b];
        }
    };
    if (priors.gravity) {
        // A turn moves y by ω × y, so the rows are −[y]× and the translation columns stay 0. Unit
        // verticals 0.02 rad apart with a sigma of 0.01 add about 4 to the cost.
        const Vector3 y = multiply(pose.rotation, priors.objectVertical);
        const double s = 1.0 / priors.gravitySigma;
        const double rows[3][6] = {{0.0, s * y[2], -s * y[1], 0.0, 0.0, 0.0},
                                   {-s * y[2], 0.0, s * y[0], 0.0, 0.0, 0.0},
                                   {s * y[1], -s * y[0], 0.0, 0.0, 0.0, 0.0}};
        for (int k = 0; k < 3; ++k)
            add(rows[k], s * (y[std::size_t(k)] - priors.cameraVertical[std::size_t(k)]));
    }
    if (priors.position) {
        const Matrix3& R = pose.rotation;
        const Vector3& t = pose.translation;
        // The prior is on the camera's centre in the object frame, −Rᵀ·t, which a turn alone also
        // moves; hence the rotation columns below.
        const Vector3 offset = -1.0 * multiplyTransposed(R, t) - priors.centre;
        // ∂c/∂ω = −Rᵀ·[t]×: column j is −Rᵀ·(t × e_j).
        double dc[3][6];
        for (int j = 0; j < 3; ++j) {
            Vector3 unit = {0.0, 0.0, 0.0};
            unit[std::size_t(j)] = 1.0;
            const Vector3 turn = -1.0 * multiplyTransposed(R, cross(t, unit));
            const Vector3 shift = -1.0 * multiplyTransposed(R, unit);
            for (int i = 0; i < 3; ++i) {
                dc[i][j] = turn[std::size_t(i)];
                dc[i][3 + j] = shift[std::size_t(i)];
            }
        }
        const Matrix3& L = priors.positionWhitening;
        // Whitening the offset and its derivative by the same L makes the cost offsetᵀ·Σ⁻¹·offset.
        for (int i = 0; i < 3; ++i) {
            double J[6] = {0, 0, 0, 0, 0, 0}, r = 0.0;
            for (int k = 0; k < 3; ++k) {
                r += L[std::size_t(3 * i + k)] * offset[std::size_t(k)];
                for (int a = 0; a < 6; ++a)
                    J[a] += L[std::size_t(3 * i + k)] * dc[k][a];
            }
            add(J, r);
        }
    }
}

void HeldPart::across(Vector3& u, Vector3& w) const
{
    // u across the vertical's smallest component, so that it never degenerates.
    const Vector3& v = vertical;
    // For the vertical (0, 0, 1) the axis is x, giving u = (0, −1, 0) and w = (1, 0, 0).
    const int smallest = std::fabs(v[0]) <= std::fabs(v[1]) ? (std::fabs(v[0]) <= std::fabs(v[2]) ? 0 : 2)
                                                           : (std::fabs(v[1]) <= std::fabs(v[2]) ? 1 : 2);
    Vector3 axis = {0.0, 0.0, 0.0};
    axis[std::size_t(smallest)] = 1.0;
    const Vector3 first = cross(axis, v);
    u = (1.0 / norm(first)) * first;
    w = cross(v, u);
}

void heldPartMap(const HeldPart& held, const Pose& pose, double* T)
{
    const int m = held.freeCount();
    for (int k = 0; k < 6 * m; ++k)
        T[k] = 0.0;
    if (held.kind == HeldPart::rotation) {
        for (int a = 0; a < 3; ++a)
            T[m * (3 + a) + a] = 1.0;
        return;
    }
    const Vector3& t = pose.translation;
    // With the centre c held, t = −R·c, so a turn ω moves t by ω × t.
    for (int a = 0; a < 3; ++a)
        T[m * a + a] = 1.0;
    // Rows 3..5 of the turn's columns: −[t]×.
    const double minusCross[3][3] = {{0.0, t[2], -t[1]}, {-t[2], 0.0, t[0]}, {t[1], -t[0], 0.0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            T[m * (3 + r) + c] = minusCross[r][c];
    if (held.kind != HeldPart::height)
        return;
    Vector3 u, w;
    held.across(u, w);
    const Vector3 Ru = multiply(pose.rotation, u), Rw = multiply(pose.rotation, w);
    for (int r = 0; r < 3; ++r) {
        // Moving the centre by δ·u changes t by −δ·R·u.
        T[m * (3 + r) + 3] = -Ru[std::size_t(r)];
        T[m * (3 + r) + 4] = -Rw[std::size_t(r)];
    }
}

Pose heldPartStep(const HeldPart& held, const Pose& pose, const double* delta)
{
    if (held.kind == HeldPart::rotation) {
        const double full[6] = {0.0, 0.0, 0.0, delta[0], delta[1], delta[2]};
        return applyStep(pose, full);
    }
    Vector3 centre = -1.0 * multiplyTransposed(pose.rotation, pose.translation);
    if (held.kind == HeldPart::height) {
        Vector3 u, w;
        held.across(u, w);
        // Both directions are perpendicular to the vertical, so the centre's height does not
        // change.
        centre = centre + delta[3] * u + delta[4] * w;
    }
    Pose next;
    next.rotation = multiply(rotationFromVector({delta[0], delta[1], delta[2]}), pose.rotation);
    // Rebuilding t from the turned rotation keeps the centre to rounding for a turn of any size;
    // adding ω × t would hold it only to first order.
    next.translation = -1.0 * multiply(next.rotation, centre);
    return next;
}

}  // namespace pose_detail
}  // namespace veltrane
