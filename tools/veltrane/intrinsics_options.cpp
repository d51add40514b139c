/*
 * Reads the values of --image-size and --refine, and writes the fitted camera as text lines or
 * JSON keys. Both readers throw InputError on the first bad part, so a value they return is
 * complete. Both writers return an empty string when the result has no camera parameters, and show
 * a focal length or deviation that is not finite as null.
 */
#include "intrinsics_options.h"

#include <cmath>
#include <cstdlib>

#include "correspondence_reader.h"
#include "output.h"

namespace veltrane_cli {

namespace {

// JSON has no way to write infinity or NaN.
std::string numberOrNull(double value) { return std::isfinite(value) ? formatNumber(value) : std::string("null"); }

}  // namespace

veltrane::ImageSize parseImageSize(const std::string& text)
{
    const std::size_t split = text.find_first_of(",x");
    const auto side = [&](const std::string& part) {
        char* end = nullptr;
        const double value = std::strtod(part.c_str(), &end);
        // Written as negated comparisons so that NaN is refused too; the upper limit refuses
        // infinity, and the test of *end refuses trailing text such as 480px or a third number.
        if (part.empty() || *end != '\0' || !(value > 0.0) || !(value <= 1e8))
            throw InputError("--image-size: expected the image's width and height in pixels as W,H, found '" + text +
                             "'");
        return value;
    };
    // Without a separator this call throws, so the next line never sees split as npos, where split
    // + 1 would wrap to 0.
    if (split == std::string::npos)
        side("");
    return {side(text.substr(0, split)), side(text.substr(split + 1))};
}

veltrane::FreeIntrinsics parseFreeIntrinsics(const std::string& text)
{
    veltrane::FreeIntrinsics free;
    std::size_t start = 0;
    // With <= an empty last name is still seen: "focal," has size 6, start becomes 6 after the
    // comma, and the empty name there is refused, as is an empty list.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, end - start);
        if (name == "focal")
            free.focal = true;
        else if (name == "principal-point")
            free.principalPoint = true;
        else if (name == "k1")
            free.k1 = true;
        else
            throw InputError("--refine: expected focal, principal-point or k1 (separated by commas), found '" + name +
                             "'");
        start = end + 1;
    }
    return free;
}

std::string fittedCameraText(const veltrane::PoseResult& result)
{
    if (result.camera.parameters.empty())
        return std::string();
    std::string text = std::string("camera: ") + veltrane::cameraModelName(result.camera.model);
    for (double p : result.camera.parameters)
        text += " " + formatNumber(p);
    text += "\nfocal length: " + numberOrNull(result.focal) + " px (standard deviation " +
            numberOrNull(result.focalSigma) + " px)\n";
    return text;
}

std::string fittedCameraJson(const veltrane::PoseResult& result)
{
    if (result.camera.parameters.empty())
        return std::string();
    // Starts with a comma because it continues an object that already has a key.
    std::string text = ",\n  \"camera\": {\"model\": \"" + std::string(veltrane::cameraModelName(result.camera.model)) +
                       "\", \"params\": [";
    for (std::size_t k = 0; k < result.camera.parameters.size(); ++k)
        text += (k > 0 ? ", " : "") + formatNumber(result.camera.parameters[k]);
    text += "]}";
    text += ",\n  \"focal\": " + numberOrNull(result.focal);
    text += ",\n  \"focal_sigma\": " + numberOrNull(result.focalSigma);
    text += ",\n  \"intrinsics\": [";
    for (std::size_t k = 0; k < result.intrinsicsNames.size(); ++k)
        text += std::string(k > 0 ? ", " : "") + jsonString(result.intrinsicsNames[k]);
    text += "]";
    text += ",\n  \"intrinsics_covariance\": [";
    // The covariance is m x m, row by row: with m = 2, row 1 and column 0 is element 2.
    const std::size_t m = result.intrinsicsNames.size();
    for (std::size_t r = 0; r < m; ++r) {
        text += std::string(r > 0 ? ", " : "") + "[";
        for (std::size_t c = 0; c < m; ++c)
            text += (c > 0 ? ", " : "") + numberOrNull(result.intrinsicsCovariance[r * m + c]);
        text += "]";
    }
    return text + "]";
}

}  // namespace veltrane_cli
