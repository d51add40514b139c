/*
 * Prepares the caller's priors for the fit and turns its outcome into uncertainties. priorsProblem
 * must pass first, since workingPriors whitens the position covariance without testing it again;
 * the points' own sigmas are checked only in workingPriors and reported through refused.
 * translationForRotation gives a held rotation its starting translation. After the refinement,
 * posteriorCovariance inverts the normal equations and chiSquareNote words how the cost agrees
 * with the sigmas.
 */
#include "pose/priors/prior_fit.h"

#include <cstdio>

#include "pose/priors/robust_priors.h"
#include "pose/working_units.h"

namespace veltrane {
namespace pose_detail {

namespace {

bool finiteMatrix(const Matrix3& m)
{
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// L with LᵀL = Σ⁻¹ for a 3 × 3 covariance: the inverse of its Cholesky factor.
bool whiteningOf3(const Matrix3& covariance, Matrix3& L)
{
    double C[9];
    for (int k = 0; k < 9; ++k)
        C[k] = covariance[std::size_t(k)];
    if (!finiteMatrix(covariance) || covariance[1] != covariance[3] || covariance[2] != covariance[6] ||
        covariance[5] != covariance[7] || !choleskyFactor(C, 3))
        return false;
    // Forward substitution of C·L = I, column by column (C lower triangular).
    L.fill(0.0);
    // Entries of L above its diagonal stay zero, so the sum can start at k = c. A diagonal
    // covariance of 4 gives C = 2 and L = 0.5.
    for (int c = 0; c < 3; ++c)
        for (int i = c; i < 3; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (int k = c; k < i; ++k)
                s -= C[3 * i + k] * L[std::size_t(3 * k + c)];
            L[std::size_t(3 * i + c)] = s / C[3 * i + i];
        }
    return true;
}

Vector3 unit(const Vector3& v) { return (1.0 / norm(v)) * v; }

// Finite components can still have a norm that overflows, and unit() divides by the norm, so both
// are tested.
bool usableDirection(const Vector3& v) { return finite3(v) && norm(v) > 0.0 && std::isfinite(norm(v)); }

}  // namespace

// Image sigmas, a gravity sigma or an object gravity direction alone do not count as a prior.
bool usesPriors(const PosePriors& priors)
{
    return priors.initialPose || priors.gravity || priors.position || priors.fixed != FixedPart::none ||
           priors.pointSigmas || priors.pointCovariances;
}

std::string priorsProblem(const PosePriors& priors)
{
    if (priors.initialPose) {
        const KnownPose& pose = *priors.initialPose;
        if (!finiteMatrix(pose.rotation) || !finite3(pose.translation) || !properRotation(pose.rotation))
            return "bad input: the initial pose is not a finite pose with a proper rotation";
    }
    if (priors.fixed != FixedPart::none && !priors.initialPose)
        return "bad input: a fixed rotation or position needs the initial pose that holds it";
    if (priors.fixed == FixedPart::height && !usableDirection(priors.gravityObject))
        return "bad input: a held height needs the object frame's gravity direction, finite and not zero";
    if (priors.gravity) {
        if (!usableDirection(*priors.gravity) || !usableDirection(priors.gravityObject))
            return "bad input: the gravity directions must be finite and not zero";
        if (!(priors.gravitySigma > 0.0 && std::isfinite(priors.gravitySigma)))
            return "bad input: the gravity sigma must be an angle in radians above 0";
    }
    if (priors.position) {
        Matrix3 L;
        if (!finite3(*priors.position) || !whiteningOf3(priors.positionCovariance, L))
            return "bad input: the position prior needs a finite centre and a symmetric positive definite covariance";
    }
    // The negated comparison refuses NaN as well. Infinity passes, and whiteningOfSigma later
    // makes it a zero weight.
    if (!(priors.imageSigmaPixels > 0.0 && priors.imageSigmaRadians > 0.0))
        return "bad input: the image sigmas must be above 0";
    return std::string();
}

WorkingPriors workingPriors(const PosePriors& priors, std::size_t n, int unitExponent, bool pixelUnits)
{
    WorkingPriors working;
    working.fixed = priors.fixed;
    if (usableDirection(priors.gravityObject))
        working.vertical = -1.0 * unit(priors.gravityObject);
    if (priors.initialPose) {
        Pose start;
        start.rotation = priors.initialPose->rotation;
        start.translation = scaledBy(priors.initialPose->translation, -unitExponent);
        working.start = start;
    }
    working.rows = gravityRows(priors);
    if (priors.position) {
        working.rows.position = true;
        working.rows.centre = scaledBy(*priors.position, -unitExponent);
        Matrix3 L;
        whiteningOf3(priors.positionCovariance, L);
        // Whitening is an inverse length, so it scales the opposite way to the centre: with
        // unitExponent 3 a sigma of 0.5 becomes 1/16, and L goes from 2 to 16.
        for (double& v : L)
            v = std::ldexp(v, unitExponent);  // Σ in working units is Σ·2^(−2e)
        working.rows.positionWhitening = L;
    }
    working.vouched = priors.pointSigmas || priors.pointCovariances;
    // Empty whitening marks an unweighted fit. Prior rows alone still need the assumed image
    // sigma, so that image and prior residuals add up in units of their sigmas.
    if (!working.vouched && !working.rows.any())
        return working;
    working.whitening.resize(n);
    const double assumed = pixelUnits ? priors.imageSigmaPixels : priors.imageSigmaRadians;
    for (std::size_t i = 0; i < n; ++i) {
        Whitening& L = working.whitening[i];
        bool usable = true;
        // Covariances take precedence when both they and sigmas are given.
        if (priors.pointCovariances)
            usable = whiteningOfCovariance(priors.pointCovariances + 4 * i, L);
        else
            usable = whiteningOfSigma(priors.pointSigmas ? priors.pointSigmas[i] : assumed, L);
        if (!usable && working.refused.empty())
            working.refused = "bad input: the sigma of point " + std::to_string(i) +
                              (priors.pointCovariances ? " is not a symmetric positive definite 2 x 2 covariance"
                                                       : " is not above 0");
        // An infinite sigma gives an all-zero factor: the point keeps its index but adds no
        // degrees of freedom.
        if (L[0] != 0.0 || L[1] != 0.0 || L[2] != 0.0 || L[3] != 0.0)
            ++working.weightedPoints;
    }
    return working;
}

bool translationForRotation(const Problem& problem, const std::vector<Whitening>& whitening, const Matrix3& rotation,
                            Vector3& translation)
{
    double A[9] = {}, b[3] = {};
    for (std::size_t i = 0; i < problem.n; ++i) {
        // Zero weight leaves a point out; the others count equally here, whatever their sigmas.
        if (!whitening.empty() && whitening[i] == Whitening{0.0, 0.0, 0.0, 0.0})
            continue;
        const Vector3 ray = unit(problem.rays[i]);
        const Vector3 y = multiply(rotation, problem.objectPoints[i]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // P removes the part along the ray. For the ray (0, 0, 1) and y = (1, 2, 5), P is
                // diag(1, 1, 0) and b gains (−1, −2, 0).
                const double P = (r == c ? 1.0 : 0.0) - ray[std::size_t(r)] * ray[std::size_t(c)];
                A[3 * r + c] += P;
                b[r] -= P * y[std::size_t(c)];
            }
    }
    double t[3];
    // When the solve fails, translation keeps the value passed in.
    if (!choleskySolve(A, t, b, 3))
        return false;
    translation = {t[0], t[1], t[2]};
    return true;
}

bool posteriorCovariance(const double* A, int m, const double* T, double variance, Matrix6& covariance)
{
    // NaN goes in first so that a failing return leaves it there; a NaN variance, as when no
    // degrees of freedom are left, fails too.
    covariance.fill(std::numeric_limits<double>::quiet_NaN());
    double L[36];
    std::copy(A, A + m * m, L);
    if (!std::isfinite(variance) || !choleskyFactor(L, std::size_t(m)))
        return false;
    double columns[6][6];
    choleskyInverseColumns(L, columns, std::size_t(m), std::size_t(m));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            double s = 0.0;
            // Without a map m must be 6, as r and c run over all six parameters.
            if (!T) {
                s = columns[c][r];
            } else {
                // A zero row of T gives zero variance: with the rotation held, its whole block is
                // 0.
                for (int a = 0; a < m; ++a)
                    for (int b = 0; b < m; ++b)
                        s += T[m * r + a] * columns[b][a] * T[m * c + b];
            }
            covariance[std::size_t(6 * r + c)] = variance * s;
        }
    return true;
}

std::string chiSquareNote(double cost, double dof)
{
    // The upper tail of χ² with dof degrees of freedom by Wilson and Hilferty's cube root,
    // good to a few per cent from a dozen degrees of freedom on.
    const double h = 2.0 / (9.0 * dof);
    // dof must be above 0. A cost equal to dof gives z = √h: for 94 on 94, h ≈ 0.00236, z ≈ 0.049
    // and p ≈ 0.48.
    const double z = (std::cbrt(cost / dof) - (1.0 - h)) / std::sqrt(h);
    const double p = 0.5 * std::erfc(z / std::sqrt(2.0));
    char text[200];
    std::snprintf(text, sizeof text, "; chi-square %.4g on %.0f degrees of freedom against the given sigmas (p = %.2g)",
                  cost, dof, p);
    std::string note = text;
    if (p < 1e-3)
        note += ": the residuals are larger than the sigmas allow";
    else if (p > 1.0 - 1e-3)
        note += ": the residuals are smaller than the sigmas say";
    return note;
}

}  // namespace pose_detail
}  // namespace veltrane
