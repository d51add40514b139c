// Formatting of the tool's results.
#include "output.h"

#include <cstdio>

namespace veltrane_cli {

// The longest finite result has 24 characters (sign, 17 digits, point, e and a signed three-digit
// exponent), so 32 bytes are enough. 0.1 prints as 0.10000000000000001. reportAsJson inserts the
// result unquoted and JSON has no inf or nan, so the value must be finite.
std::string formatNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

namespace {

// The separator goes between values only, so a count of zero gives an empty string.
std::string joined(const double* values, int count, const char* separator)
{
    std::string text;
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            text += separator;
        text += formatNumber(values[k]);
    }
    return text;
}

}  // namespace

std::string reportAsText(const Report& report)
{
    std::string text;
    // Without a pose the lines are bare numbers with no heading, and the residual and its unit are
    // ignored.
    if (!report.pose) {
        for (double d : report.distances)
            text += formatNumber(d) + "\n";
        return text;
    }
    const CameraPose& pose = *report.pose;
    text += "distances:\n";
    for (double d : report.distances)
        text += "  " + formatNumber(d) + "\n";
    text += "rotation (object frame to camera frame):\n";
    for (const auto& row : pose.rotation)
        text += "  " + joined(row, 3, " ") + "\n";
    text += "translation:\n  " + joined(pose.translation, 3, " ") + "\n";
    text += "camera centre (object frame):\n  " + joined(pose.centre, 3, " ") + "\n";
    text += "rms residual: " + formatNumber(report.residual) + " " + report.residualUnit + "\n";
    return text;
}

std::string reportAsJson(const Report& report)
{
    std::string text = "{\n  \"distances\": [";
    for (std::size_t i = 0; i < report.distances.size(); ++i)
        text += (i > 0 ? ", " : "") + formatNumber(report.distances[i]);
    text += "]";
    // Each pose key brings its own leading comma, so the object stays valid when they are left
    // out.
    if (report.pose) {
        const CameraPose& pose = *report.pose;
        text += ",\n  \"rotation\": [";
        for (int a = 0; a < 3; ++a)
            text += std::string(a > 0 ? ", " : "") + "[" + joined(pose.rotation[a], 3, ", ") + "]";
        text += "],\n  \"translation\": [" + joined(pose.translation, 3, ", ") + "]";
        text += ",\n  \"camera_centre\": [" + joined(pose.centre, 3, ", ") + "]";
        text += ",\n  \"rms_residual\": " + formatNumber(report.residual);
        // The unit is written without escaping, so it must contain no quote or backslash.
        text += ",\n  \"residual_unit\": \"" + report.residualUnit + "\"";
    }
    text += "\n}\n";
    return text;
}

}  // namespace veltrane_cli
