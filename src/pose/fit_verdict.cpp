#include "pose/fit_verdict.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "pose/result_description.h"
#include "pose/observations.h"
#include "pose/small_algebra.h"
#include "pose/working_units.h"

namespace veltrane {
namespace pose_detail {

namespace {

// A spread this small against the largest leaves a rotation undetermined: the spreads are
// eigenvalues of the scatter, exact to about 1e-16 of the largest, so the second spread of
// collinear points is rounding of up to about 1e-8 of the largest, or nothing.
const double collinearRatio = 1e-6;

// The finest noise a measurement has: 0.2 px, and for rays the angle of 0.2 px at a focal
// length of 800 px. A fit to rounding says nothing finer about the geometry.
const double finestNoisePixels = 0.2;
const double finestNoiseRadians = 2.5e-4;

// A point fits far worse than the others only beyond the RMS limit itself (5 px by
// default): one point off by less than the whole fit may be is no sign of a wrong
// correspondence (the corners at the edge of a well calibrated chessboard photograph
// reach 4.8 px where the median is 0.6 px).
const double hintFloorOfTheLimit = 1.0;

// A rotation whose standard deviation under the noise the fit allows exceeds this (rad,
// about 17°) is not determined by the points: ordinary scenes give well below 0.01 rad.
const double undeterminedRotationSpread = 0.3;

// What the caller gets is a pose, as seen in the caller's own units (z > 0 with pixels,
// along its ray otherwise). Input at the edge of double precision can make a fit that is
// none of these.
bool soundInCallerUnits(const PoseEstimate& estimate, const Problem& problem)
{
    if (!soundPose(estimate))
        return false;
    for (std::size_t i = 0; i < problem.n; ++i) {
        if (!std::isfinite(estimate.residuals[i]))
            return false;
        const Vector3 X = scaledBy(problem.objectPoints[i], problem.unitExponent);
        const Vector3 x = unitSized(multiply(estimate.rotation, X) + estimate.translation);
        if (!(problem.pixels ? x[2] > 0.0 : dot(x, unitSized(problem.rays[i])) > 0.0))
            return false;
    }
    return true;
}

}  // namespace

const char* const poseBeyondDoublePrecision = "degenerate geometry: the fitted pose does not fit in double precision";

ObjectSpread objectSpread(const PrincipalFrame& frame)
{
    ObjectSpread spread;
    spread.largest = std::sqrt(std::fmax(frame.spreads[0], 0.0));
    if (!(spread.largest > 0.0) || !std::isfinite(spread.largest))
        spread.degenerate = "the object points are all equal";
    else if (!(std::sqrt(std::fmax(frame.spreads[1], 0.0)) > collinearRatio * spread.largest))
        spread.degenerate = "the object points are collinear: any rotation about their line fits";
    else
        spread.flatness = std::sqrt(std::fmax(frame.spreads[2], 0.0)) / spread.largest;
    return spread;
}

double rotationVarianceFactor(const double JtJ[36])
{
    double columns[3][6];
    if (!symmetricInverseColumns(JtJ, columns, 3, 6))
        return HUGE_VAL;
    double trace = 0.0;
    for (int c = 0; c < 3; ++c)
        trace += columns[c][c];
    return trace;
}

// The rotation block's trace of (JᵀJ)⁻¹ from the equilibrated matrix D^-½·JᵀJ·D^-½ (D its
// diagonal), which stays sound over entries of many orders. A parameter that moves no
// residual gives +inf; NaN where the sum has lost the other points' share to rounding
// (one point near the camera centre can outweigh them by 1e18), which tells nothing.
double equilibratedRotationVarianceFactor(const double JtJ[36])
{
    double scale[6], S[36];
    for (int a = 0; a < 6; ++a) {
        if (!std::isfinite(JtJ[7 * a]))
            return std::numeric_limits<double>::quiet_NaN();
        if (!(JtJ[7 * a] > 0.0))
            return HUGE_VAL;
        scale[a] = 1.0 / std::sqrt(JtJ[7 * a]);
    }
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            S[6 * a + b] = JtJ[6 * a + b] * scale[a] * scale[b];
    double columns[3][6];
    if (!symmetricInverseColumns(S, columns, 3, 6))
        return std::numeric_limits<double>::quiet_NaN();
    double variance = 0.0;
    for (int c = 0; c < 3; ++c)
        variance += columns[c][c] * scale[c] * scale[c];
    return variance;
}

const char* undeterminedRotation(const double JtJ[36], bool pixelUnits)
{
    const double noise = pixelUnits ? finestNoisePixels : finestNoiseRadians;
    const double variance = noise * noise * equilibratedRotationVarianceFactor(JtJ);
    if (!(variance > undeterminedRotationSpread * undeterminedRotationSpread))
        return nullptr;
    return "degenerate geometry: the points do not determine the rotation (the object points on a line, "
           "or nearly, for the noise of a measurement)";
}

const char* imageTooSmall(const std::vector<Vector3>& rays, double pixelsPerRadian)
{
    const auto direction = [](const Vector3& ray) {
        const Vector3 sized = unitSized(ray);
        return (1.0 / norm(sized)) * sized;
    };
    Vector3 mean = {0, 0, 0};
    for (const Vector3& ray : rays)
        mean = mean + direction(ray);
    if (!(norm(mean) > 0.0))
        return nullptr;
    // The image on the plane tangent to the mean direction, and its smaller principal
    // spread (the square root of the smaller eigenvalue of its 2 × 2 scatter), in one pass:
    // on that plane the image is centred near the origin, so the sums lose nothing.
    const Matrix3 basis = tangentBasis(mean);
    double sum[2] = {0.0, 0.0}, aa = 0.0, bb = 0.0, ab = 0.0;
    for (const Vector3& ray : rays) {
        const Vector3 z = multiply(basis, direction(ray));
        if (!(z[2] > 0.1))
            return nullptr;  // rays over a hemisphere: no small image
        const double a = z[0] / z[2], b = z[1] / z[2];
        sum[0] += a, sum[1] += b, aa += a * a, bb += b * b, ab += a * b;
    }
    const double count = double(rays.size()), ca = sum[0] / count, cb = sum[1] / count;
    aa = aa / count - ca * ca, bb = bb / count - cb * cb, ab = ab / count - ca * cb;
    const double half = 0.5 * (aa - bb);
    const double smaller = std::sqrt(std::fmax(0.5 * (aa + bb) - std::sqrt(half * half + ab * ab), 0.0));
    const double radius = std::sqrt(aa + bb);
    const double noise = pixelsPerRadian > 0.0 ? finestNoisePixels / pixelsPerRadian : finestNoiseRadians;
    // A point: the RMS distance from the centre within 4 × the noise (under a pixel
    // across); a line: the spread across it within the noise.
    if (radius <= 4.0 * noise)
        return "degenerate geometry: the image of the points is too small for the noise of a measurement "
               "(under 1 px across; pixel and object columns swapped?)";
    if (smaller <= noise)
        return "degenerate geometry: the image of the points is a line for the noise of a measurement (0.2 px "
               "across it or less: a plane seen edge on, or pixel and object columns swapped?)";
    return nullptr;
}

bool soundPose(const PoseEstimate& estimate)
{
    if (!properRotation(estimate.rotation) || !finite3(estimate.translation) || !finite3(estimate.centre))
        return false;
    for (double d : estimate.distances)
        if (!(d > 0.0) || !std::isfinite(d))
            return false;
    return true;
}

PoseResult inCallerUnits(PoseResult result, const Problem& problem)
{
    const int exponent = problem.unitExponent;
    for (double& d : result.linearDistances)
        d = timesPowerOfTwo(d, exponent);
    const bool hasPose = result.status == PoseStatus::solved || result.status == PoseStatus::underdetermined ||
                         (result.status == PoseStatus::inconsistent && !result.distances.empty());
    if (!hasPose)
        return result;
    if (exponent != 0) {
        scaleLengths(result, exponent);
        if (result.alternative)
            scaleLengths(*result.alternative, exponent);
        for (PoseEstimate& other : result.alternatives)
            scaleLengths(other, exponent);
    }
    if (result.alternative && !soundInCallerUnits(*result.alternative, problem))
        result.alternative.reset();
    result.alternatives.erase(std::remove_if(result.alternatives.begin(), result.alternatives.end(),
                                             [&](const PoseEstimate& other) { return !soundInCallerUnits(other, problem); }),
                              result.alternatives.end());
    if (soundInCallerUnits(result, problem))
        return result;
    PoseResult none = failure(result.status == PoseStatus::inconsistent ? PoseStatus::inconsistent
                                                                        : PoseStatus::degenerateGeometry,
                              result.status == PoseStatus::inconsistent ? result.message : poseBeyondDoublePrecision);
    none.linearDistances = std::move(result.linearDistances);
    none.planar = result.planar;
    none.pixelUnits = result.pixelUnits;
    return none;
}

// The noise from the median residual: the 2-D residual of Gaussian noise of σ per axis has
// the median σ·√(2 ln 2). Beyond a few thousand points the median of an evenly spaced
// sample of 4,097 serves (its relative error is about 2 %, well inside the margins below),
// so that the hint costs one selection on a short copy, not two on all the residuals.
double noiseFromMedianResidual(const std::vector<double>& residuals)
{
    const std::size_t n = residuals.size(), sampleSize = 4097;
    // One working copy per thread, its storage kept from call to call.
    thread_local std::vector<double> sample;
    if (n <= sampleSize) {
        sample.assign(residuals.begin(), residuals.end());
    } else {
        sample.clear();
        for (std::size_t k = 0; k < sampleSize; ++k)
            sample.push_back(residuals[k * (n - 1) / (sampleSize - 1)]);
    }
    const std::size_t half = sample.size() / 2;
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(half), sample.end());
    double median = sample[half];
    if (sample.size() % 2 == 0)
        median = 0.5 * (median + *std::max_element(sample.begin(), sample.begin() + std::ptrdiff_t(half)));
    return median / std::sqrt(2.0 * std::log(2.0));
}

// A point is far beyond the others when its residual exceeds both the bound that noise of
// the robust σ passes by chance once in 1,000 calls over n points (P(r > kσ) = exp(−k²/2)
// for the 2-D residual, so k = √(2 ln(1000 n)): 4.2 σ at n = 6, 6.4 σ at 10⁶), and the
// absolute floor: real measurement errors have heavier tails than Gaussian ones, and a
// residual within the noise a fit is allowed is no sign of a wrong correspondence. Six
// points at least, as fewer leave the residuals too little freedom to tell one from the
// others.
std::vector<std::size_t> pointsFarBeyondTheOthers(const std::vector<double>& residuals, double floor)
{
    std::vector<std::size_t> far;
    const std::size_t n = residuals.size();
    if (n < 6)
        return far;
    const double k = std::sqrt(2.0 * std::log(1000.0 * double(n)));
    const double bound = std::fmax(k * noiseFromMedianResidual(residuals), floor);
    for (std::size_t i = 0; i < n; ++i)
        if (residuals[i] > bound)
            far.push_back(i);
    return far;
}

void judgeFit(PoseResult& result, double limit)
{
    result.suspectedOutliers = pointsFarBeyondTheOthers(result.residuals, hintFloorOfTheLimit * limit);
    const bool pixels = result.pixelUnits;
    if (!(result.rms <= limit)) {
        result.status = PoseStatus::inconsistent;
        result.message = pixels ? formatted("inconsistent: RMS reprojection error %.3g px, above the %.3g px "
                                            "that noise allows (wrong correspondences or intrinsics?)",
                                            result.rms, limit)
                                : formatted("inconsistent: RMS angular residual %.3g rad, above the %.3g rad "
                                            "that noise allows (wrong correspondences?)",
                                            result.rms, limit);
        return;
    }
    result.status = PoseStatus::solved;
    result.message = pixels ? formatted("solved: RMS reprojection error %.3g px", result.rms)
                            : formatted("solved: RMS angular residual %.3g rad", result.rms);
}

}  // namespace pose_detail
}  // namespace veltrane
