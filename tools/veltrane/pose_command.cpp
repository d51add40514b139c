/*
 * Runs the pose command: it turns the parsed correspondences and options into a problem and solve
 * options, has veltrane::solvePose solve it, and renders the result as an exit status, output
 * text, warnings and a hint. The problem is built from raw pointers into arrays that
 * runPoseCommand owns, so those come first and live through the solve. describePose then chooses
 * between text and JSON; both start from the Report formatting and append what the solver adds.
 * Points are indexed from 0 inside and numbered from 1 wherever a message or list names them.
 */
#include "pose_command.h"

#include <veltrane/pose.h>
#include <veltrane/problem.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "intrinsics_options.h"
#include "output.h"
#include "linear_pose.h"

namespace veltrane_cli {

// Point i takes the values 3i to 3i + 2, in the order x, y, z, so two points give six values.
std::vector<double> flattened(const std::vector<CVeltrane::point3d>& points)
{
    std::vector<double> values;
    values.reserve(3 * points.size());
    for (const CVeltrane::point3d& p : points)
        values.insert(values.end(), {p.x, p.y, p.z});
    return values;
}

namespace {

// A distance fit this poor (relative law-of-cosines residual) is worth a warning. On the
// seeded general scenes (n = 6 and 10, focal length 800) the solver's distances fit
// noise-free data to 1e-6 or better; at 1 px refined distances fit to about 4e-3 in the
// median, while every scene with a point more than 25 % off fits worse than 0.1.
const double poorFit = 1e-2;

// JSON has no NaN or infinity, so a value that is not finite is written as null: 1 and NaN give
// "1, null".
std::string list(const std::vector<double>& values, const char* separator)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? separator : "") + (std::isfinite(values[i]) ? formatNumber(values[i]) : std::string("null"));
    return text;
}

// Every line of the block indented by two spaces.
std::string indented(const std::string& block)
{
    std::string text;
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t end = block.find('\n', start);
        text += "  " + block.substr(start, end - start + 1);
        // Going on just past the newline ends the loop after a final one, so no extra line of bare
        // spaces is added.
        start = end == std::string::npos ? block.size() : end + 1;
    }
    return text;
}

// The plain-text counterpart of list: one value per line, with "none" where the JSON has null.
std::string lines(const std::vector<double>& values)
{
    std::string text;
    for (double v : values)
        text += "  " + (std::isfinite(v) ? formatNumber(v) : std::string("none")) + "\n";
    return text;
}

// The estimate holds its rotation as nine values row by row, so row 1, column 2 is at index 3 * 1
// + 2 = 5. The copy gives the report functions the 3 by 3 form they read.
CameraPose cameraPoseOf(const veltrane::PoseEstimate& estimate)
{
    CameraPose pose;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b)
            pose.rotation[a][b] = estimate.rotation[std::size_t(3 * a + b)];
        pose.translation[a] = estimate.translation[std::size_t(a)];
        pose.centre[a] = estimate.centre[std::size_t(a)];
    }
    return pose;
}

// Returns the members of an object without its braces, which the caller adds. The first key comes
// after a newline and no comma, so this text can only follow an opening brace.
std::string poseAsJson(const veltrane::PoseEstimate& estimate, const char* indent)
{
    const std::string in = std::string(",\n") + indent;
    const auto& R = estimate.rotation;
    std::string text = std::string("\n") + indent + "\"rotation\": [";
    for (int a = 0; a < 3; ++a)
        text += std::string(a > 0 ? ", " : "") + "[" +
                list({R[std::size_t(3 * a)], R[std::size_t(3 * a + 1)], R[std::size_t(3 * a + 2)]}, ", ") + "]";
    text += "]";
    text += in + "\"translation\": [" + list({estimate.translation.begin(), estimate.translation.end()}, ", ") + "]";
    text += in + "\"camera_centre\": [" + list({estimate.centre.begin(), estimate.centre.end()}, ", ") + "]";
    text += in + "\"distances\": [" + list(estimate.distances, ", ") + "]";
    text += in + "\"rms_residual\": " + formatNumber(estimate.rms);
    return text;
}

}  // namespace

// strtod leaves end at the first character it did not use, so "2px" is refused at the p. Empty
// text needs its own test, because end then points at the terminator just as after a full parse.
// "1e999" overflows to infinity and fails the finite test, as "nan" does.
double parseMaximumRms(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0.0))
        throw InputError("--max-rms: expected a positive number, found '" + text + "'");
    return value;
}

// Zero is refused here because robustOptionsFor takes a threshold that is not above zero as none
// given.
double parseRansacThreshold(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0.0))
        throw InputError("--ransac: expected a positive threshold, found '" + text + "'");
    return value;
}

namespace {

// "3, 7 and 12" for point numbers counted from 1, as the input's lines are.
std::string pointNumbers(const std::vector<std::size_t>& indices)
{
    std::string text;
    // The separator is chosen before each number, with the first tested ahead of the last so that
    // a single number gets none. Indices 4 and 8 give "5 and 9".
    for (std::size_t k = 0; k < indices.size(); ++k)
        text += (k == 0 ? "" : k + 1 == indices.size() ? " and " : ", ") + std::to_string(indices[k] + 1);
    return text;
}

// The outliers are collected first so that the bracket can be left out when there are none. Three
// points with the second rejected give "inliers: 2 of 3 (outliers: points 2)".
std::string inliersText(const std::vector<bool>& inliers, std::size_t count)
{
    std::vector<std::size_t> outliers;
    for (std::size_t i = 0; i < inliers.size(); ++i)
        if (!inliers[i])
            outliers.push_back(i);
    std::string text = "inliers: " + std::to_string(count) + " of " + std::to_string(inliers.size());
    text += outliers.empty() ? "\n" : " (outliers: points " + pointNumbers(outliers) + ")\n";
    return text;
}

std::string inliersJson(const std::vector<bool>& inliers)
{
    std::string text = "[";
    for (std::size_t i = 0; i < inliers.size(); ++i)
        text += std::string(i > 0 ? ", " : "") + (inliers[i] ? "true" : "false");
    return text + "]";
}

// The keys every JSON answer ends with: what is said beside the pose, the warnings about
// the camera and the points that fit far worse (numbered from 1, as the hint has them).
std::string saidBesideThePose(const veltrane::PoseResult& result)
{
    // Starts with a comma and leaves the object open, so it must follow another key and the caller
    // closes the brace. Both lists are written even when empty.
    std::string text = ",\n  \"warnings\": [";
    for (std::size_t k = 0; k < result.warnings.size(); ++k)
        text += std::string(k > 0 ? ", " : "") + jsonString(result.warnings[k]);
    text += "],\n  \"suspected_outliers\": [";
    for (std::size_t k = 0; k < result.suspectedOutliers.size(); ++k)
        text += std::string(k > 0 ? ", " : "") + std::to_string(result.suspectedOutliers[k] + 1);
    return text + "]";
}

// A robust answer without a pose (no inliers): its status, message and inlier counts.
std::string robustRefusalAsJson(const veltrane::RobustPoseResult& robust)
{
    std::string text = "{\n  \"status\": \"" + std::string(veltrane::statusName(robust.status)) + "\"";
    text += ",\n  \"message\": " + jsonString(robust.message);
    text += ",\n  \"inliers\": " + inliersJson(robust.inliers);
    text += ",\n  \"inlier_count\": " + std::to_string(robust.inlierCount);
    text += ",\n  \"ransac_samples\": " + std::to_string(robust.samples);
    return text + saidBesideThePose(robust) + "\n}\n";
}

}  // namespace

// Rays take three values per point and pixels two. robustOptionsFor chooses the unit of its
// threshold by the same test on camera and intrinsics, so the two must change together.
std::vector<double> measurementsOf(const Correspondences& input, const PoseCommandOptions& options)
{
    if (!options.camera && !options.intrinsics)
        return flattened(input.imageRays);
    std::vector<double> pixels;
    pixels.reserve(2 * input.pixelsU.size());
    for (std::size_t i = 0; i < input.pixelsU.size(); ++i)
        pixels.insert(pixels.end(), {input.pixelsU[i], input.pixelsV[i]});
    return pixels;
}

// Without intrinsics the result is only a placeholder: problemFor then passes a null pointer in
// its place.
veltrane::CameraIntrinsics pinholeOf(const PoseCommandOptions& options)
{
    if (!options.intrinsics)
        return {};
    const Intrinsics& k = *options.intrinsics;
    return {k.fx, k.fy, k.cx, k.cy};
}

// The first match wins: a rig, then an image size, then a camera or pinhole. The address of
// pinhole is handed on, so the argument must be an object the caller keeps, as runPoseCommand
// does, and not a temporary. The same goes for the arrays.
veltrane::PoseProblem problemFor(const PoseCommandOptions& options, const veltrane::CameraIntrinsics& pinhole,
                                 std::size_t n, const double* points, const double* measured,
                                 const std::uint32_t* cameraOfPoint)
{
    if (options.rig)
        return veltrane::PoseProblem(n, points, measured, cameraOfPoint, *options.rig);
    if (options.imageSize)
        return veltrane::PoseProblem(n, points, measured, *options.imageSize);
    return veltrane::PoseProblem::seenBy(n, points, measured, options.camera, options.intrinsics ? &pinhole : nullptr);
}

// The robust options are set only with --ransac, and they carry their own copy of the pose
// options, built by the same function.
veltrane::SolveOptions solveOptionsFor(const PoseCommandOptions& options)
{
    veltrane::SolveOptions solveOptions;
    solveOptions.pose = poseOptionsFor(options);
    if (options.ransac)
        solveOptions.robust = robustOptionsFor(options);
    return solveOptions;
}

PoseCommandOutcome runPoseCommand(const Correspondences& input, const PoseCommandOptions& options)
{
    // These arrays and the pinhole are named locals because the problem is made from their
    // addresses; they must stay alive and unresized until solvePose returns.
    const std::vector<double> points = flattened(input.objectPoints);
    const std::vector<double> measured = measurementsOf(input, options);
    const veltrane::CameraIntrinsics pinhole = pinholeOf(options);
    veltrane::PoseProblem problem = problemFor(options, pinhole, input.objectPoints.size(), points.data(),
                                               measured.data(), input.cameraOfPoint.data());
    // An empty vector's data() need not be null, so the case without sigmas is passed as an
    // explicit null pointer.
    problem.pointSigmas = input.pointSigmas.empty() ? nullptr : input.pointSigmas.data();
    const veltrane::RobustPoseResult result = veltrane::solvePose(problem, solveOptionsFor(options));
    // The result has the robust type either way; the null pointer keeps the inlier counts out of
    // the output when --ransac was not asked for.
    return describePose(result, options, options.ransac ? &result : nullptr);
}

veltrane::PoseOptions poseOptionsFor(const PoseCommandOptions& options)
{
    veltrane::PoseOptions poseOptions;
    // The output gives the linear stage's distances, so that stage runs on every frame.
    poseOptions.linearStart = true;
    // The one number is set as both limits, whichever unit the residuals turn out to have. Without
    // the option both keep the library's defaults.
    if (options.haveMaximumRms) {
        poseOptions.maximumRmsPixels = options.maximumRms;
        poseOptions.maximumRmsRadians = options.maximumRms;
    }
    poseOptions.priors = options.priors;
    poseOptions.freeIntrinsics = options.freeIntrinsics;
    return poseOptions;
}

veltrane::RobustPoseOptions robustOptionsFor(const PoseCommandOptions& options)
{
    veltrane::RobustPoseOptions robust;
    robust.pose = poseOptionsFor(options);
    // The conditional picks the member to assign, so just one threshold changes: with a camera, 2
    // sets thresholdPixels to 2 and leaves thresholdRadians at its default.
    if (options.ransacThreshold > 0.0)
        (options.camera || options.intrinsics ? robust.thresholdPixels : robust.thresholdRadians) =
            options.ransacThreshold;
    return robust;
}

PoseCommandOutcome describePose(const veltrane::PoseResult& result, const PoseCommandOptions& options,
                                const veltrane::RobustPoseResult* robust)
{
    PoseCommandOutcome outcome;
    // The hint and the warnings are filled in before the status is looked at, so a failed solve
    // reports them too. The hint recommends --ransac and is therefore dropped when that is already
    // in use.
    if (!options.ransac && !result.suspectedOutliers.empty())
        outcome.hint = "hint: point" + std::string(result.suspectedOutliers.size() > 1 ? "s " : " ") +
                       pointNumbers(result.suspectedOutliers) +
                       " fit far worse than the others (wrong correspondences?); 'veltrane pose --ransac' leaves such points out";
    for (const std::string& warning : result.warnings)
        outcome.warnings.push_back("warning: " + warning);
    if (result.status != veltrane::PoseStatus::solved) {
        const bool input = result.status == veltrane::PoseStatus::badInput ||
                           result.status == veltrane::PoseStatus::tooFewPoints;
        // Status 2 means the input was at fault, 1 that the solver gave no accepted pose.
        outcome.status = input ? 2 : 1;
        const bool underdetermined = result.status == veltrane::PoseStatus::underdetermined;
        outcome.text = result.status == veltrane::PoseStatus::inconsistent || underdetermined
                           ? result.message
                           : "no pose: " + result.message;
        // The rejected fit, whose residuals show the points that do not belong; the poses
        // that three points leave open, one of which the caller may know to be right.
        if (options.json && result.status == veltrane::PoseStatus::inconsistent && !result.distances.empty())
            outcome.unsolvedOutput = resultAsJson(result, options, robust);
        else if (options.json && robust && result.status == veltrane::PoseStatus::inconsistent)
            outcome.unsolvedOutput = robustRefusalAsJson(*robust);
        // Unlike a rejected fit, which is printed only as JSON, an underdetermined result is
        // printed in either format. The tests above require the inconsistent status, so they have
        // not set unsolvedOutput in this case.
        if (underdetermined && !result.distances.empty())
            outcome.unsolvedOutput = options.json ? resultAsJson(result, options, robust) : resultAsText(result, options, robust);
        return outcome;
    }
    outcome.text = options.json ? resultAsJson(result, options, robust) : resultAsText(result, options, robust);
    return outcome;
}

std::string resultAsText(const veltrane::PoseResult& result, const PoseCommandOptions& options,
                         const veltrane::RobustPoseResult* robust)
{
    const char* unit = result.pixelUnits ? "pixels" : "radians";
    Report report;
    report.distances = result.distances;
    if (options.distancesOnly)
        return reportAsText(report);
    const CameraPose pose = cameraPoseOf(result);
    // The report keeps only a pointer, so pose has to outlive the call to reportAsText.
    report.pose = &pose;
    report.residual = result.rms;
    report.residualUnit = unit;
    {
        std::string text = reportAsText(report);
        text += std::string("residuals (") + unit + "):\n" + lines(result.residuals);
        text += "distance standard deviations:\n" + lines(result.distanceSigma);
        text += "iterations: " + std::to_string(result.iterations) + "\n";
        if (robust)
            text += inliersText(robust->inliers, robust->inlierCount);
        text += fittedCameraText(result);
        if (result.alternative) {
            const veltrane::PoseEstimate& other = *result.alternative;
            text += std::string("alternative pose (the plane's other pose, rms residual ") +
                    formatNumber(other.rms) + " " + unit + "):\n";
            Report second;
            const CameraPose otherPose = cameraPoseOf(other);
            second.distances = other.distances;
            second.pose = &otherPose;
            second.residual = other.rms;
            second.residualUnit = unit;
            text += indented(reportAsText(second));
        }
        for (std::size_t k = 0; k < result.alternatives.size(); ++k) {
            const veltrane::PoseEstimate& other = result.alternatives[k];
            // The main pose counts as number 1, so alternatives start at k + 2 and the total is
            // one more than their count: three alternatives are headed "pose 2 of 4" to "pose 4 of
            // 4".
            text += "pose " + std::to_string(k + 2) + " of " + std::to_string(result.alternatives.size() + 1) +
                    " that fit (rms residual " + formatNumber(other.rms) + " " + unit + "):\n";
            Report next;
            const CameraPose otherPose = cameraPoseOf(other);
            next.distances = other.distances;
            next.pose = &otherPose;
            next.residual = other.rms;
            next.residualUnit = unit;
            text += indented(reportAsText(next));
        }
        return text;
    }
}

// The keys of the linear pose, then what the refinement adds; a rejected fit also has
// its status and message.
std::string resultAsJson(const veltrane::PoseResult& result, const PoseCommandOptions& options,
                         const veltrane::RobustPoseResult* robust)
{
    Report report;
    report.distances = result.distances;
    const std::string status = "\"status\": \"" + std::string(veltrane::statusName(result.status)) + "\"";
    // The message brings its own leading comma and is empty for a solved pose, so it can be
    // appended right after the status in both branches below.
    const std::string message =
        result.status == veltrane::PoseStatus::solved ? std::string() : ",\n  \"message\": " + jsonString(result.message);
    if (options.distancesOnly) {
        std::string text = reportAsJson(report);
        if (result.status == veltrane::PoseStatus::solved)
            return text;
        text.resize(text.size() - 3);  // "\n}\n"
        return text + ",\n  " + status + message + "\n}\n";
    }
    const CameraPose pose = cameraPoseOf(result);
    report.pose = &pose;
    report.residual = result.rms;
    report.residualUnit = result.pixelUnits ? "pixels" : "radians";
    std::string text = reportAsJson(report);
    // Reopens the object that reportAsJson closed; the ending is put back after the last key.
    text.resize(text.size() - 3);  // "\n}\n"
    text += ",\n  " + status + message;
    text += ",\n  \"iterations\": " + std::to_string(result.iterations);
    text += ",\n  \"residuals\": [" + list(result.residuals, ", ") + "]";
    text += ",\n  \"distance_sigma\": [" + list(result.distanceSigma, ", ") + "]";
    text += ",\n  \"covariance\": [";
    // The covariance is stored flat, six values to a row: row 2 takes the values 12 to 17.
    for (int r = 0; r < 6; ++r)
        text += std::string(r > 0 ? ", " : "") + "[" +
                list({result.covariance.begin() + 6 * r, result.covariance.begin() + 6 * r + 6}, ", ") + "]";
    text += "]";
    text += ",\n  \"linear_distances\": [" + list(result.linearDistances, ", ") + "]";
    text += std::string(",\n  \"planar\": ") + (result.planar ? "true" : "false");
    // This key is written in each full answer, as null when there is no second pose, whereas
    // "alternatives" appears only when it has entries.
    text += ",\n  \"alternative\": ";
    text += result.alternative ? "{" + poseAsJson(*result.alternative, "    ") + "\n  }" : std::string("null");
    // Only where there are some (three points), so that every other answer keeps its keys.
    if (!result.alternatives.empty()) {
        text += ",\n  \"alternatives\": [";
        for (std::size_t k = 0; k < result.alternatives.size(); ++k)
            text += std::string(k > 0 ? ", " : "") + "{" + poseAsJson(result.alternatives[k], "    ") + "\n  }";
        text += "]";
    }
    if (robust) {
        text += ",\n  \"inliers\": " + inliersJson(robust->inliers);
        text += ",\n  \"inlier_count\": " + std::to_string(robust->inlierCount);
        text += ",\n  \"ransac_samples\": " + std::to_string(robust->samples);
    }
    text += saidBesideThePose(result);
    text += fittedCameraJson(result);
    text += "\n}\n";
    return text;
}

// Returns an empty string when there is nothing to warn about. The count comes from distances, so
// input must hold an object point and a ray for each of them.
std::string distanceFitWarning(const Correspondences& input, const std::vector<double>& distances)
{
    const std::vector<double> points = flattened(input.objectPoints);
    const std::vector<double> rays = flattened(input.imageRays);
    const double residual = veltrane::distanceFitResidual(distances.size(), points.data(), rays.data(), distances.data());
    // Written as a negated comparison, so a NaN residual gives no warning. A residual of 0.004
    // stays silent, while 0.123 is reported as 0.12.
    if (!(residual > poorFit))
        return std::string();
    char text[256];
    std::snprintf(text, sizeof text,
                  "warning: the distances fit the object poorly (RMS law-of-cosines residual %.2g of "
                  "the squared sides); 'veltrane distances --refine' refines them against the image",
                  residual);
    return text;
}

}  // namespace veltrane_cli
