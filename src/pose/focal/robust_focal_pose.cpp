// The robust pose with free intrinsics: the RANSAC loop over four-point hypotheses with
// their focal length (focal_pose_estimator.h), or over the given camera's three-point poses
// when f is not free; then least squares with the intrinsics free on the inliers until
// they settle, every point described at the final pose, and the robust entry's verdict on
// the inliers.
#include <veltrane/focal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pose/admission.h"
#include "pose/focal/focal_pose.h"
#include "pose/focal/focal_pose_estimator.h"
#include "pose/result_description.h"
#include "pose/robust/ransac.h"
#include "pose/robust/robust_steps.h"
#include "pose/working_units.h"

namespace veltrane {
namespace pose_detail {

namespace {

// Radians per degree: fields of view are multiplied by it before std::tan, and the angle from
// std::atan is divided by it for the message.
const double degree = 3.14159265358979323846 / 180.0;

// The inliers' least-squares fit with the intrinsics free from the model (caller's units).
PoseResult fitInliers(const std::vector<std::size_t>& subset, const double* objectPoints, const double* pixels,
                      const IntrinsicsStart& start, const PoseAndIntrinsics& model, int unitExponent,
                      const PoseOptions& options)
{
    // The chosen points are copied into contiguous arrays in the subset's order, so point k of the
    // fit is the caller's point subset[k].
    std::vector<double> points, measured;
    for (std::size_t i : subset) {
        points.insert(points.end(), objectPoints + 3 * i, objectPoints + 3 * i + 3);
        measured.insert(measured.end(), pixels + 2 * i, pixels + 2 * i + 2);
    }
    // The copy keeps the mask of free intrinsics. The model's camera and pose replace the start's,
    // and hasPose asks for a refinement from them in place of a new search.
    IntrinsicsStart from = start;
    from.camera = model.camera;
    from.hasPose = true;
    // Only the translation carries a length, so only it is scaled back to the caller's units.
    // modelOf applies the opposite exponent on the way in.
    from.pose = Pose{model.pose.rotation, scaledBy(model.pose.translation, unitExponent)};
    return estimatePoseWithIntrinsics(subset.size(), points.data(), measured.data(), from, options);
}

// The model of a fit in working units.
PoseAndIntrinsics modelOf(const PoseResult& fit, const RadialPinhole& camera, int unitExponent)
{
    PoseAndIntrinsics model;
    model.pose = Pose{fit.rotation, scaledBy(fit.translation, -unitExponent)};
    // Whatever the fitted camera's parameter list does not supply below stays as in the starting
    // camera: the aspect and k2, which the fit holds fixed, and k1 for the two pinhole models.
    model.camera = camera;
    const std::vector<double>& p = fit.camera.parameters;
    // The position of the principal point depends on the model: pinhole and opencv hold fy in
    // p[1], which is passed over because the aspect is already kept, so cx and cy are p[2] and
    // p[3]. The default case reads the radial models as f, cx, cy, k1.
    switch (fit.camera.model) {
    case CameraModel::simplePinhole: model.camera.f = p[0], model.camera.cx = p[1], model.camera.cy = p[2]; break;
    case CameraModel::pinhole: model.camera.f = p[0], model.camera.cx = p[2], model.camera.cy = p[3]; break;
    case CameraModel::opencv: model.camera.f = p[0], model.camera.cx = p[2], model.camera.cy = p[3], model.camera.k1 = p[4]; break;
    default: model.camera.f = p[0], model.camera.cx = p[1], model.camera.cy = p[2], model.camera.k1 = p[3];
    }
    return model;
}

// Half the extent of the measured region about the principal point, per axis, the larger:
// the image's half side when its size is not known.
double halfExtent(std::size_t n, const double* pixels, const RadialPinhole& camera)
{
    // With the principal point at (320, 240), pixels (20, 200) and (500, 460) lie 300, 40, 180 and
    // 220 away along the axes, which gives 300.
    double half = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        half = std::fmax(half, std::fmax(std::fabs(pixels[2 * i] - camera.cx), std::fabs(pixels[2 * i + 1] - camera.cy)));
    return half;
}

}  // namespace

// Works in three stages: a search for a model and its inliers, at most two least-squares fits on
// those inliers, and a description of all n points at the last model. The search and the inlier
// tests use working units; the fits and the result use the caller's.
RobustPoseResult estimatePoseRobustWithIntrinsics(std::size_t n, const double* objectPoints, const double* pixels,
                                                  const IntrinsicsStart& start, const RobustPoseOptions& options,
                                                  double halfSide)
{
    return withoutExceptions<RobustPoseResult>(n, [&]() -> RobustPoseResult {
        if (const std::string problem = robustOptionsProblem(options); !problem.empty())
            return failure<RobustPoseResult>(PoseStatus::badInput, problem);
        const double smallest = options.smallestFieldOfViewDegrees, largest = options.largestFieldOfViewDegrees;
        // Written as a negation so that a NaN bound is refused too. The limits keep both half
        // angles strictly between 0° and 90°, where the tangent below is positive and finite.
        if (!(smallest > 0.0 && smallest < largest && largest < 180.0))
            return failure<RobustPoseResult>(
                PoseStatus::badInput,
                formatted("bad input: the robust options' field of view is %.6g° to %.6g°: expected 0 < smallest "
                          "< largest < 180°",
                          smallest, largest));
        // Four points make a hypothesis, and the estimator's own fits need five (smallestFit). The
        // count is tested before the pointers, so null arrays with n = 0 report too few points.
        if (n < 5)
            return failure<RobustPoseResult>(PoseStatus::tooFewPoints,
                                             "too few points: " + std::to_string(n) +
                                                 " given, at least 5 needed for the robust pose with unknown focal length");
        if (!pixels || !objectPoints)
            return failure<RobustPoseResult>(PoseStatus::badInput, "bad input: a null array");
        const RadialPinhole& camera = start.camera;
        Problem problem;
        // Fills problem with the object points in working units and the exponent that leads back
        // to the caller's. The pinhole passed here carries no k1 or k2.
        const PoseResult admitted = admitPixels(n, objectPoints, pixels, pinholeOf(camera), problem);
        if (admitted.status != PoseStatus::solved)
            return failure<RobustPoseResult>(admitted.status, admitted.message);

        RobustPoseResult result;
        result.pixelUnits = true;
        result.inliers.assign(n, false);
        const double side = halfSide > 0.0 ? halfSide : halfExtent(n, pixels, camera);
        // A wider view means a shorter focal length, so the largest angle gives the smallest f.
        // With side = 500, a 90° view gives f = 500 and a 60° view about 866.
        const double smallestFocal = side / std::tan(0.5 * largest * degree);
        const double largestFocal = side / std::tan(0.5 * smallest * degree);
        // The estimator keeps pointers to problem's points and to the pixels, not copies, so both
        // must outlive it.
        const FocalPoseEstimator estimator(n, problem.objectPoints.data(), pixels, camera, smallestFocal, largestFocal,
                                           options.thresholdPixels);
        PoseAndIntrinsics model;
        if (start.free & freeFocal) {
            const RansacStats stats = ransac<FocalPoseEstimator, PoseAndIntrinsics, maximumP4PfSolutions>(
                estimator, ransacSettingsOf(options), model);
            result.samples = stats.iterations;
            result.stop = stats.stop;
            if (stats.stop == RobustStop::noHypothesis) {
                result.status = PoseStatus::inconsistent;
                result.message = "inconsistent: 0 of " + std::to_string(n) +
                                 " points are inliers: no sample of four gave a pose and focal length in the field "
                                 "of view that the points confirm";
                return result;
            }
            // Refits the pose and f with the Cauchy loss on points within twice the threshold: at
            // 4 px, those up to 8 px take part. A step that ends with f outside the range is
            // discarded.
            estimator.polish(model, polishRefinementOf(options));
        } else {
            // The focal length is given: the known camera's robust pose finds the inliers.
            RobustPoseOptions known = options;
            // The default replaces the caller's free intrinsics for this search only; start.free
            // still carries them into the fits below.
            known.pose.freeIntrinsics = FreeIntrinsics();
            const RobustPoseResult found = estimatePoseRobust(n, objectPoints, pixels, cameraOf(camera), known);
            result.samples = found.samples;
            result.stop = found.stop;
            if (found.distances.empty()) {
                // Copies only the PoseResult part of the failed search; the fields that
                // RobustPoseResult adds keep the values set above.
                static_cast<PoseResult&>(result) = found;
                return result;
            }
            model.pose = Pose{found.rotation, scaledBy(found.translation, -problem.unitExponent)};
            model.camera = camera;
        }

        PoseOptions fitOptions = options.pose;
        // The subset's points lie within the threshold at the model they were collected for, so a
        // tighter RMS limit is raised to it: a limit of 2 px with a threshold of 4 px becomes 4
        // px.
        fitOptions.maximumRmsPixels = std::fmax(fitOptions.maximumRmsPixels, options.thresholdPixels);
        PoseResult fit;
        for (int pass = 0; pass < 2; ++pass) {
            estimator.collectInliers(model);
            // This must be a copy: collectInliers refills the vector that inliers() refers to, and
            // the comparison after the fit would otherwise set that vector against itself.
            const std::vector<std::size_t> subset = estimator.inliers();
            if (subset.size() < 5)
                break;
            fit = fitInliers(subset, objectPoints, pixels, start, model, problem.unitExponent, fitOptions);
            // A fit without distances has no pose to take over, so model stays as it was.
            if (fit.distances.empty())
                break;
            model = modelOf(fit, camera, problem.unitExponent);
            estimator.collectInliers(model);
            // Indices are collected in ascending order, so equal vectors mean the same set of
            // inliers, and another pass would fit the same points.
            if (estimator.inliers() == subset)
                break;
        }

        // Every point at the final model, in the caller's units.
        const std::size_t count = estimator.collectInliers(model);
        const Pose caller = {model.pose.rotation, scaledBy(model.pose.translation, problem.unitExponent)};
        std::vector<Vector3> points(n);
        for (std::size_t i = 0; i < n; ++i)
            points[i] = {objectPoints[3 * i], objectPoints[3 * i + 1], objectPoints[3 * i + 2]};
        // The mask only sets the Jacobian's columns (6 + 1 = 7, the size of J below). The residual
        // itself uses the whole camera, whichever intrinsics were fitted.
        const IntrinsicsResiduals<freeFocal> residuals(n, points.data(), pixels);
        const PoseAndIntrinsics atCaller = {caller, model.camera};
        result.rotation = caller.rotation;
        result.translation = caller.translation;
        // The centre is the point X with R·X + t = 0, hence −Rᵀt.
        result.centre = -1.0 * multiplyTransposed(caller.rotation, caller.translation);
        result.distances.resize(n);
        result.residuals.resize(n);
        // NaN stands for an unknown uncertainty and remains when no fit succeeded.
        result.distanceSigma.assign(n, std::numeric_limits<double>::quiet_NaN());
        result.covariance.fill(std::numeric_limits<double>::quiet_NaN());
        const bool fitted = !fit.distances.empty();
        if (fitted) {
            // The inliers' residuals end at the threshold, so their spread understates the
            // noise's: the covariance grows by the factor of the truncation.
            double squares = 0.0;
            for (double r : fit.residuals)
                squares += r * r;
            // With a threshold of 4 px and a mean square of 5.50, σ is 2 px and a = 16/8 = 2, so g
            // is about 0.687 and the variances grow by about 1.46.
            const double factor =
                truncatedVarianceFactor(squares / double(fit.residuals.size()), options.thresholdPixels);
            for (double& c : fit.covariance)
                c *= factor;
            for (double& c : fit.intrinsicsCovariance)
                c *= factor;
            // A standard deviation grows by the root of the variance's factor.
            fit.focalSigma *= std::sqrt(factor);
            // Judged on the enlarged σ: with f = 1000 and a share of 0.05, a σ of 45 would pass,
            // but a factor of 1.46 makes it about 54, which does not.
            judgeFocalSigma(options.pose.freeIntrinsics.largestRelativeFocalSigma, fit);
            result.covariance = fit.covariance;
            result.iterations = fit.iterations;
            result.planar = fit.planar;
            result.camera = fit.camera;
            result.intrinsicsNames = fit.intrinsicsNames;
            result.intrinsicsCovariance = fit.intrinsicsCovariance;
            result.focal = fit.focal;
            result.focalSigma = fit.focalSigma;
            result.warnings = fit.warnings;
        } else {
            result.camera = cameraOf(model.camera);
            result.focal = model.camera.f;
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            result.distances[i] = norm(cameraPoint(caller, points[i]));
            double r[2], J[2][7];
            result.residuals[i] = residuals.residual(i, atCaller, r, J) ? std::sqrt(r[0] * r[0] + r[1] * r[1])
                                                                         : std::numeric_limits<double>::infinity();
            if (fitted)
                result.distanceSigma[i] = distanceSigma(result.covariance, caller, points[i]);
            // Uses the same test and model as collectInliers, so the flags agree with count even
            // for a residual that rounding in other units would move across the threshold.
            result.inliers[i] = estimator.isInlier(i, model);
            if (result.inliers[i])
                sum += result.residuals[i] * result.residuals[i];
        }
        result.inlierCount = count;
        // Outliers take no part in the RMS, so the infinite residual of a point behind the camera
        // cannot reach it.
        result.rms = count > 0 ? std::sqrt(sum / double(count)) : 0.0;
        const PoseStatus fitStatus = fitted ? fit.status : PoseStatus::degenerateGeometry;
        // An underdetermined fit is passed as solved so that the inliers are judged on their own;
        // its status is put back below if they pass.
        judgePixelInliers(n, pixels, options, fitStatus == PoseStatus::underdetermined ? PoseStatus::solved : fitStatus,
                          result);
        // A fit that has left the field of view is no camera's either.
        if (result.status == PoseStatus::solved && !(result.focal >= smallestFocal && result.focal <= largestFocal)) {
            result.status = PoseStatus::inconsistent;
            result.message = formatted("inconsistent: the inliers' focal length, %.6g px, gives a field of view of "
                                       "%.3g°",
                                       result.focal, 2.0 * std::atan(side / result.focal) / degree) +
                             formatted(", outside the options' %.3g° to %.3g°", smallest, largest);
        }
        // The inliers' fit's word on the focal length stands over a count that would pass.
        if (result.status == PoseStatus::solved && fitStatus == PoseStatus::underdetermined) {
            result.status = PoseStatus::underdetermined;
            result.message = fit.message;
        }
        return result;
    });
}

}  // namespace pose_detail

RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints, const double* pixels,
                                    const ImageSize& imageSize, const RobustPoseOptions& options)
{
    using namespace pose_detail;
    if (const std::string problem = imageSizeProblem(imageSize); !problem.empty())
        return failure<RobustPoseResult>(PoseStatus::badInput, problem);
    std::string error;
    FreeIntrinsics free = options.pose.freeIntrinsics;
    // The focal length is free whatever the options say, since an image size alone does not give
    // it.
    free.focal = true;
    IntrinsicsStart start = intrinsicsStartOf(centredCamera(imageSize), free, error);
    start.given = false;
    // Half the longer side sets the focal range: an image of 4000 × 3000 passes 2000.
    return estimatePoseRobustWithIntrinsics(n, objectPoints, pixels, start, options,
                                            0.5 * std::fmax(imageSize.width, imageSize.height));
}

}  // namespace veltrane
