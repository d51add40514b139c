#include "pose/camera_misfit.h"

#include <algorithm>
#include <cstdio>

namespace veltrane {
namespace pose_detail {

namespace {

// log Γ(x) for x > 0: the recurrence up to 8, then Stirling's series, whose first omitted
// term is below 1e-15 there. (std::lgamma may write the global signgam, which threads share.)
double logGamma(double x)
{
    double shift = 0.0;
    while (x < 8.0) {
        shift += std::log(x);
        x += 1.0;
    }
    const double inverse = 1.0 / x, inverse2 = inverse * inverse;
    const double series =
        inverse * (1.0 / 12.0 - inverse2 * (1.0 / 360.0 - inverse2 * (1.0 / 1260.0 - inverse2 / 1680.0)));
    return (x - 0.5) * std::log(x) - x + 0.91893853320467274178 + series - shift;
}

// The continued fraction of the incomplete beta function, by the modified Lentz method
// (Press et al., Numerical Recipes, 6.4).
double betaFraction(double a, double b, double x)
{
    const double tiny = 1e-300;
    double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
    d = 1.0 / (std::fabs(d) < tiny ? tiny : d);
    double h = d;
    for (int m = 1; m <= 500; ++m) {
        for (int half = 0; half < 2; ++half) {
            const double coefficient = half == 0 ? m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
                                                 : -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
            d = 1.0 + coefficient * d;
            d = 1.0 / (std::fabs(d) < tiny ? tiny : d);
            c = 1.0 + coefficient / c;
            c = std::fabs(c) < tiny ? tiny : c;
            h *= d * c;
            if (half == 1 && std::fabs(d * c - 1.0) < 1e-15)
                return h;
        }
    }
    return h;
}

// The regularised incomplete beta function I_x(a, b).
double regularisedBeta(double x, double a, double b)
{
    if (!(x > 0.0))
        return 0.0;
    if (!(x < 1.0))
        return 1.0;
    const double front =
        std::exp(logGamma(a + b) - logGamma(a) - logGamma(b) + a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1.0) / (a + b + 2.0))
        return front * betaFraction(a, b, x) / a;
    return 1.0 - front * betaFraction(b, a, 1.0 - x) / b;
}

std::string sentence(const char* format, double a, double b, double c)
{
    char text[300];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

double fTestTail(double f, double d1, double d2)
{
    if (!(f > 0.0))
        return 1.0;
    return regularisedBeta(d2 / (d2 + d1 * f), 0.5 * d2, 0.5 * d1);
}

bool firstOrderDrops(const double A[100], const double g[10], double& radialDrop, double& intrinsicsDrop)
{
    const double damping = 1.0 + 1e-9;
    double L[36];  // the lower triangle, which the factorisation reads
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < a; ++b)
            L[6 * a + b] = A[10 * b + a];
        L[7 * a] = A[11 * a] * damping;
    }
    if (!choleskyFactor(L, 6))
        return false;
    // z = L⁻¹v.
    auto forward = [&](const double* v, double* z) {
        for (int i = 0; i < 6; ++i) {
            double sum = v[i];
            for (int k = 0; k < i; ++k)
                sum -= L[6 * i + k] * z[k];
            z[i] = sum / L[7 * i];
        }
    };
    double h[6], V[4][6];
    forward(g, h);
    for (int e = 0; e < 4; ++e) {
        double column[6];
        for (int a = 0; a < 6; ++a)
            column[a] = A[10 * a + 6 + e];
        forward(column, V[e]);
    }
    auto dot6 = [](const double* u, const double* v) {
        double sum = 0.0;
        for (int a = 0; a < 6; ++a)
            sum += u[a] * v[a];
        return sum;
    };
    const double pose = dot6(h, h);
    // Extra columns e, f (6 + e): S = A_ef − V_e·V_f, t = g_e − V_e·h.
    const double radialS = A[66] * damping - dot6(V[0], V[0]), radialT = g[6] - dot6(V[0], h);
    if (!(radialS > 0.0))
        return false;
    radialDrop = pose + radialT * radialT / radialS;
    double S[9], t[3], x[3];
    for (int e = 0; e < 3; ++e) {
        t[e] = g[7 + e] - dot6(V[1 + e], h);
        for (int f = e; f < 3; ++f)
            S[3 * e + f] = S[3 * f + e] =
                A[10 * (7 + e) + 7 + f] * (e == f ? damping : 1.0) - dot6(V[1 + e], V[1 + f]);
    }
    if (!choleskySolve(S, x, t, 3))
        return false;
    intrinsicsDrop = pose + t[0] * x[0] + t[1] * x[1] + t[2] * x[2];
    return std::isfinite(radialDrop) && std::isfinite(intrinsicsDrop);
}

std::vector<std::string> misfitVerdict(std::size_t n, const CameraGuess& camera, bool flat, double cost,
                                       bool radialFitted, double radialCost, bool intrinsicsFitted,
                                       double intrinsicsCost, const double intrinsics[3])
{
    // The F statistic of an alternative with m parameters left with cost `after`: its drop
    // per parameter over the variance left per degree of freedom, which is floored so that
    // the rounding of exact data is not mistaken for a pattern.
    auto significant = [&](bool fitted, double after, double m, double& variance) {
        const double freedom = double(2 * n) - 6.0 - m;
        if (!fitted || freedom < 2.0 || !(after < cost))
            return false;
        const double drop = cost - after;
        if (!(std::sqrt(drop / double(n)) >= misfitSmallestEffect))
            return false;
        variance = std::fmax(after / freedom, 1e-12);
        const double f = drop / m / variance;
        // F's upper quantiles fall with d2 towards χ²ₘ / m: below that limit's quantile no
        // d2 makes f significant, and the tail need not be evaluated.
        // (χ²ₘ at misfitSignificance = 1e-3 over m, for m = 1, 2, 3, rounded down.)
        const double limitQuantile[3] = {10.82, 13.81 / 2.0, 16.26 / 3.0};
        if (m >= 1.0 && m <= 3.0 && f < limitQuantile[int(m) - 1])
            return false;
        return fTestTail(f, m, freedom) < misfitSignificance;
    };
    double radialVariance = 0.0, intrinsicsVariance = 0.0;
    const bool radial = significant(radialFitted, radialCost, 1.0, radialVariance);
    const bool shifted = significant(intrinsicsFitted, intrinsicsCost, flat ? 2.0 : 3.0, intrinsicsVariance);
    std::vector<std::string> warnings;
    // Both may fit better than noise (a focal length takes up part of a distortion); the
    // one that leaves less is the likelier cause.
    if (radial && (!shifted || radialVariance <= intrinsicsVariance))
        warnings.push_back(camera.fourRadialTangential
                               ? "the residuals grow towards the image corners: is the distortion model right (four "
                                 "coefficients of a fisheye, OPENCV_FISHEYE, read as OPENCV's k1, k2, p1, p2?), or "
                                 "the image already undistorted?"
                               : "the residuals grow towards the image corners: is the image undistorted, or the "
                                 "distortion given?");
    else if (shifted) {
        std::string text = sentence("the residuals are explained by a principal point near (%.4g, %.4g) and a "
                                    "focal length near %.4g",
                                    camera.cx + intrinsics[0], camera.cy + intrinsics[1],
                                    camera.fx * (1.0 + intrinsics[2]));
        text += sentence(flat ? " (given (%.4g, %.4g) and %.4g; a flat object fits others along a line as well): are "
                                "the intrinsics right?"
                              : " (given (%.4g, %.4g) and %.4g): are the intrinsics right?",
                         camera.cx, camera.cy, camera.fx);
        warnings.push_back(text);
    }
    return warnings;
}

}  // namespace pose_detail
}  // namespace veltrane
