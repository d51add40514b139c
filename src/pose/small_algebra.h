// Fixed-size algebra of the pose module on plain arrays: 3-vectors, row-major 3 × 3
// matrices, the exponential map of rotations, symmetric 3 × 3 eigenvectors and small
// symmetric positive definite solves. Nothing here allocates.
#pragma once

#include <veltrane/pose.h>

#include <cmath>
#include <cstddef>

namespace veltrane {
namespace pose_detail {

// Works on plain arrays by value: vector and row-major matrix products feed the rotation maps,
// while the eigenvector and solve routines run on their own loops. Rotations go from a vector to a
// matrix through rotationFromVector and back through rotationVector, on which rotationAngle relies
// to compare two of them. The two eigenvector routines share one scheme, Jacobi rotations that
// shrink the off-diagonal entries while V collects the rotations. No state is kept between calls,
// and sizes and indices are not checked, so callers must respect the stated limits.
inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vector3 operator*(double s, const Vector3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vector3& a) { return std::sqrt(dot(a, a)); }

// std::fmax's value (a NaN loses to a number), without the library call that the compiler
// makes for fmax unless NaNs are ruled out.
inline double larger(double a, double b) { return (b > a || a != a) ? b : a; }

inline Vector3 multiply(const Matrix3& m, const Vector3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
inline Vector3 multiplyTransposed(const Matrix3& m, const Vector3& v)
{
    return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
            m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}
inline Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return c;
}
// Whether m is a rotation to well within rounding: RᵀR = I to 1e-9 and det R > 0. What
// every pose the library gives must be, whatever its input.
inline bool properRotation(const Matrix3& m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double product = m[i] * m[j] + m[3 + i] * m[3 + j] + m[6 + i] * m[6 + j];
            if (!(std::fabs(product - (i == j ? 1.0 : 0.0)) <= 1e-9))
                return false;
        }
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]) >
           0.0;
}

inline Matrix3 transposed(const Matrix3& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }
inline Matrix3 identity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
inline Vector3 row(const Matrix3& m, int i) { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

// exp([w]×) by Rodrigues' formula, with the series near 0 so that tiny steps stay exact.
inline Matrix3 rotationFromVector(const Vector3& w)
{
    const double theta2 = dot(w, w);
    const double theta = std::sqrt(theta2);
    double a, b;  // sin θ / θ and (1 − cos θ) / θ²
    // Below 1e-4 the first dropped terms are under 1e-17, less than a double resolves here. The
    // closed forms would divide 0 by 0 at w = 0, and 1 − cos θ would lose about half its digits to
    // cancellation.
    if (theta < 1e-4) {
        a = 1.0 - theta2 / 6.0;
        b = 0.5 - theta2 / 24.0;
    } else {
        a = std::sin(theta) / theta;
        b = (1.0 - std::cos(theta)) / theta2;
    }
    const Matrix3 K = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    const Matrix3 K2 = multiply(K, K);
    Matrix3 R = identity3();
    for (int k = 0; k < 9; ++k)
        R[k] += a * K[k] + b * K2[k];
    return R;
}

// The rotation vector w with exp([w]×) = R, |w| <= π.
inline Vector3 rotationVector(const Matrix3& R)
{
    const double c = std::fmax(-1.0, std::fmin(1.0, 0.5 * (R[0] + R[4] + R[8] - 1.0)));
    const Vector3 s = {0.5 * (R[7] - R[5]), 0.5 * (R[2] - R[6]), 0.5 * (R[3] - R[1])};
    const double sine = norm(s);
    const double theta = std::atan2(sine, c);
    if (c > -0.99) {
        const double factor = sine < 1e-12 ? 1.0 : theta / sine;
        return factor * s;
    }
    // Near π the skew part vanishes: the axis is the largest column of the symmetric part
    // of (R + I) / 2, which tends to a·aᵀ (its off-diagonal entries are (Rᵢⱼ + Rⱼᵢ) / 4).
    const Matrix3 B = {0.5 * (R[0] + 1), 0.25 * (R[1] + R[3]), 0.25 * (R[2] + R[6]),
                       0.25 * (R[3] + R[1]), 0.5 * (R[4] + 1), 0.25 * (R[5] + R[7]),
                       0.25 * (R[6] + R[2]), 0.25 * (R[7] + R[5]), 0.5 * (R[8] + 1)};
    int k = 0;
    if (B[4] > B[3 * k + k]) k = 1;
    if (B[8] > B[3 * k + k]) k = 2;
    Vector3 axis = {B[k], B[3 + k], B[6 + k]};
    axis = (1.0 / norm(axis)) * axis;
    if (dot(axis, s) < 0.0)
        axis = -1.0 * axis;
    return theta * axis;
}

// The angle in radians, 0 to π, of the rotation a bᵀ that takes b to a; exchanging a and b inverts
// that rotation and keeps the angle.
inline double rotationAngle(const Matrix3& a, const Matrix3& b)
{
    return norm(rotationVector(multiply(a, transposed(b))));
}

// Eigenvalues (descending) and unit eigenvectors (columns of vectors, row-major) of a
// symmetric 3 × 3 matrix, by cyclic Jacobi rotations.
inline void symmetricEigen(const Matrix3& S, Vector3& values, Matrix3& vectors)
{
    Matrix3 A = S;
    Matrix3 V = identity3();
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = A[1] * A[1] + A[2] * A[2] + A[5] * A[5];
        const double scale = A[0] * A[0] + A[4] * A[4] + A[8] * A[8];
        // The test is relative to the diagonal, so the scale of S does not matter; squares at
        // 1e-36 mean entries about 1e-18 of the diagonal.
        if (off <= 1e-36 * scale || off == 0.0)
            break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                const double apq = A[3 * p + q];
                if (apq == 0.0)
                    continue;
                const double tau = (A[3 * q + q] - A[3 * p + p]) / (2.0 * apq);
                // t is the tangent of the smaller of the two angles that zero apq, so |t| <= 1.
                // Equal diagonals give tau = 0 and must still rotate, by 45°: entries 2, 2 with
                // apq = 1 give t = 1 and the new diagonal 1, 3.
                const double t = (tau >= 0 ? 1.0 : -1.0) / (std::fabs(tau) + std::sqrt(1.0 + tau * tau));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = t * c;
                for (int k = 0; k < 3; ++k) {  // A ← Jᵀ A J, J the rotation in (p, q)
                    const double akp = A[3 * k + p], akq = A[3 * k + q];
                    A[3 * k + p] = c * akp - s * akq;
                    A[3 * k + q] = s * akp + c * akq;
                }
                // The row pass must follow the column pass, since it works on the entries that
                // pass has just written.
                for (int k = 0; k < 3; ++k) {
                    const double apk = A[3 * p + k], aqk = A[3 * q + k];
                    A[3 * p + k] = c * apk - s * aqk;
                    A[3 * q + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = V[3 * k + p], vkq = V[3 * k + q];
                    V[3 * k + p] = c * vkp - s * vkq;
                    V[3 * k + q] = s * vkp + c * vkq;
                }
            }
    }
    // Sorts indices rather than columns; A[4 * i] is diagonal entry i. A diagonal of 1, 3, 2 gives
    // the order 1, 2, 0. An odd reordering flips the determinant of vectors to -1, so it need not
    // be a rotation.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (A[4 * order[j]] > A[4 * order[i]]) {
                const int swap = order[i];
                order[i] = order[j];
                order[j] = swap;
            }
    for (int i = 0; i < 3; ++i) {
        values[i] = A[4 * order[i]];
        for (int k = 0; k < 3; ++k)
            vectors[3 * k + i] = V[3 * k + order[i]];
    }
}

// The unit eigenvector of the smallest eigenvalue of a symmetric m × m matrix (row-major,
// destroyed), by cyclic Jacobi rotations; m <= 12.
inline void smallestEigenvector(double* A, std::size_t m, double* vector)
{
    double V[144];
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            V[i * m + j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0.0, diagonal = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            diagonal += A[i * m + i] * A[i * m + i];
            for (std::size_t j = i + 1; j < m; ++j)
                off += A[i * m + j] * A[i * m + j];
        }
        if (off <= 1e-36 * diagonal || off == 0.0)
            break;
        for (std::size_t p = 0; p + 1 < m; ++p)
            for (std::size_t q = p + 1; q < m; ++q) {
                const double apq = A[p * m + q];
                if (apq == 0.0)
                    continue;
                const double tau = (A[q * m + q] - A[p * m + p]) / (2.0 * apq);
                const double t = (tau >= 0 ? 1.0 : -1.0) / (std::fabs(tau) + std::sqrt(1.0 + tau * tau));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = t * c;
                for (std::size_t k = 0; k < m; ++k) {
                    const double akp = A[k * m + p], akq = A[k * m + q];
                    A[k * m + p] = c * akp - s * akq;
                    A[k * m + q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < m; ++k) {
                    const double apk = A[p * m + k], aqk = A[q * m + k];
                    A[p * m + k] = c * apk - s * aqk;
                    A[q * m + k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < m; ++k) {
                    const double vkp = V[k * m + p], vkq = V[k * m + q];
                    V[k * m + p] = c * vkp - s * vkq;
                    V[k * m + q] = s * vkp + c * vkq;
                }
            }
    }
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < m; ++i)
        if (A[i * m + i] < A[smallest * m + smallest])
            smallest = i;
    for (std::size_t k = 0; k < m; ++k)
        vector[k] = V[k * m + smallest];
}

// The Cholesky factor L of a symmetric positive definite m × m A (row-major), A = L·Lᵀ,
// written over A's lower triangle; false when a pivot is not positive.
inline bool choleskyFactor(double* A, std::size_t m)
{
    for (std::size_t j = 0; j < m; ++j) {
        double d = A[j * m + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= A[j * m + k] * A[j * m + k];
        if (!(d > 0.0))
            return false;
        const double l = std::sqrt(d);
        A[j * m + j] = l;
        for (std::size_t i = j + 1; i < m; ++i) {
            double s = A[i * m + j];
            for (std::size_t k = 0; k < j; ++k)
                s -= A[i * m + k] * A[j * m + k];
            A[i * m + j] = s / l;
        }
    }
    return true;
}

// Solves L·Lᵀ x = b with the factor of choleskyFactor(); one factor serves many b.
inline void choleskySubstitute(const double* L, double* x, const double* b, std::size_t m)
{
    for (std::size_t i = 0; i < m; ++i) {
        double s = b[i];
        for (std::size_t k = 0; k < i; ++k)
            s -= L[i * m + k] * x[k];
        x[i] = s / L[i * m + i];
    }
    for (std::size_t i = m; i-- > 0;) {
        double s = x[i];
        for (std::size_t k = i + 1; k < m; ++k)
            s -= L[k * m + i] * x[k];
        x[i] = s / L[i * m + i];
    }
}

// The first `count` columns of A⁻¹ (columns[c][r] = (A⁻¹)ᵣ꜀, m <= 6) from the factor of
// choleskyFactor(): each column is solved as choleskySubstitute() solves it, bit for bit,
// but side by side, so that the divisions of one column overlap those of the others.
inline void choleskyInverseColumns(const double* L, double columns[][6], std::size_t count, std::size_t m)
{
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t c = 0; c < count; ++c) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k)
                s -= L[i * m + k] * columns[c][k];
            columns[c][i] = s / L[i * m + i];
        }
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t c = 0; c < count; ++c) {
            double s = columns[c][i];
            for (std::size_t k = i + 1; k < m; ++k)
                s -= L[k * m + i] * columns[c][k];
            columns[c][i] = s / L[i * m + i];
        }
}

// Solves A x = b for a symmetric positive definite m × m A (row-major) by Cholesky; false
// when a pivot is not positive. A is overwritten by its factor.
inline bool choleskySolve(double* A, double* x, const double* b, std::size_t m)
{
    if (!choleskyFactor(A, m))
        return false;
    choleskySubstitute(A, x, b, m);
    return true;
}

}  // namespace pose_detail
}  // namespace veltrane
