#include "pose_command.h"

#include <veltrane/pose.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "output.h"
#include "pose.h"

namespace veltrane_cli {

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

std::string list(const std::vector<double>& values, const char* separator)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? separator : "") + (std::isfinite(values[i]) ? formatNumber(values[i]) : std::string("null"));
    return text;
}

std::string lines(const std::vector<double>& values)
{
    std::string text;
    for (double v : values)
        text += "  " + (std::isfinite(v) ? formatNumber(v) : std::string("none")) + "\n";
    return text;
}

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

double parseMaximumRms(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0.0))
        throw InputError("--max-rms: expected a positive number, found '" + text + "'");
    return value;
}

PoseCommandOutcome runPoseCommand(const Correspondences& input, const PoseCommandOptions& options)
{
    const std::size_t n = input.objectPoints.size();
    const std::vector<double> points = flattened(input.objectPoints);
    const veltrane::PoseOptions poseOptions = poseOptionsFor(options);
    veltrane::PoseResult result;
    if (options.intrinsics) {
        std::vector<double> pixels(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            pixels[2 * i] = input.pixelsU[i];
            pixels[2 * i + 1] = input.pixelsV[i];
        }
        const Intrinsics& k = *options.intrinsics;
        result = veltrane::estimatePose(n, points.data(), pixels.data(), veltrane::CameraIntrinsics{k.fx, k.fy, k.cx, k.cy},
                                        poseOptions);
    } else {
        const std::vector<double> rays = flattened(input.imageRays);
        result = veltrane::estimatePose(n, points.data(), rays.data(), poseOptions);
    }
    return describePose(result, options);
}

veltrane::PoseOptions poseOptionsFor(const PoseCommandOptions& options)
{
    veltrane::PoseOptions poseOptions;
    if (options.haveMaximumRms) {
        poseOptions.maximumRmsPixels = options.maximumRms;
        poseOptions.maximumRmsRadians = options.maximumRms;
    }
    return poseOptions;
}

PoseCommandOutcome describePose(const veltrane::PoseResult& result, const PoseCommandOptions& options)
{
    PoseCommandOutcome outcome;
    if (result.status != veltrane::PoseStatus::solved) {
        outcome.status = 1;
        outcome.text = result.status == veltrane::PoseStatus::inconsistent ? result.message
                                                                           : "no pose: " + result.message;
        return outcome;
    }
    const char* unit = result.pixelUnits ? "pixels" : "radians";

    Report report;
    report.distances = result.distances;
    if (options.distancesOnly) {
        outcome.text = options.json ? reportAsJson(report) : reportAsText(report);
        return outcome;
    }
    const CameraPose pose = cameraPoseOf(result);
    report.pose = &pose;
    report.residual = result.rms;
    report.residualUnit = unit;
    if (!options.json) {
        std::string text = reportAsText(report);
        text += std::string("residuals (") + unit + "):\n" + lines(result.residuals);
        text += "distance standard deviations:\n" + lines(result.distanceSigma);
        text += "iterations: " + std::to_string(result.iterations) + "\n";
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
            const std::string block = reportAsText(second);
            std::size_t start = 0;
            while (start < block.size()) {
                const std::size_t end = block.find('\n', start);
                text += "  " + block.substr(start, end - start + 1);
                start = end == std::string::npos ? block.size() : end + 1;
            }
        }
        outcome.text = text;
        return outcome;
    }

    // The keys of the linear pose, then what the refinement adds.
    std::string text = reportAsJson(report);
    text.resize(text.size() - 3);  // "\n}\n"
    text += ",\n  \"status\": \"" + std::string(veltrane::statusName(result.status)) + "\"";
    text += ",\n  \"iterations\": " + std::to_string(result.iterations);
    text += ",\n  \"residuals\": [" + list(result.residuals, ", ") + "]";
    text += ",\n  \"distance_sigma\": [" + list(result.distanceSigma, ", ") + "]";
    text += ",\n  \"covariance\": [";
    for (int r = 0; r < 6; ++r)
        text += std::string(r > 0 ? ", " : "") + "[" +
                list({result.covariance.begin() + 6 * r, result.covariance.begin() + 6 * r + 6}, ", ") + "]";
    text += "]";
    text += ",\n  \"linear_distances\": [" + list(result.linearDistances, ", ") + "]";
    text += std::string(",\n  \"planar\": ") + (result.planar ? "true" : "false");
    text += ",\n  \"alternative\": ";
    text += result.alternative ? "{" + poseAsJson(*result.alternative, "    ") + "\n  }" : std::string("null");
    text += "\n}\n";
    outcome.text = text;
    return outcome;
}

std::string distanceFitWarning(const Correspondences& input, const std::vector<double>& distances)
{
    const std::vector<double> points = flattened(input.objectPoints);
    const std::vector<double> rays = flattened(input.imageRays);
    const double residual = veltrane::distanceFitResidual(distances.size(), points.data(), rays.data(), distances.data());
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
