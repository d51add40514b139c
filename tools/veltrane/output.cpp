// Formatting of the tool's results.
#include "output.h"

#include <cstdio>

namespace veltrane_cli {

std::string formatNumber(double value)
{
    // The longest finite result is a sign, 17 digits, a point and an exponent such as e-308, 24
    // characters in all, so 32 leave room for the terminator. 0.1 comes out as
    // 0.10000000000000001.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (Unicode Table 3-7), or 0 with
// `invalid` the length of the ill-formed part to replace.
std::size_t utf8Length(const std::string& text, std::size_t i, std::size_t& invalid)
{
    // Plain char may be signed, and a byte such as 0xe2 would then be negative and pass the ASCII
    // test below.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing beyond U+10FFFF
    } else {
        // A continuation byte, 0xc0, 0xc1 or anything from 0xf5 up cannot start a sequence, so it
        // is replaced on its own.
        invalid = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the text reads as 0 there, which is below every allowed
        // range. The bytes e2 82 at the end therefore stop at k = 2 and become one replacement.
        const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        // Only the second byte has the narrowed range. For e0 80 the low bound is 0xa0, so invalid
        // is 1 and the 80 is then judged afresh as a lead byte.
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) {
            invalid = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    // The header has no step: each branch advances i itself, and invalid is at least 1 whenever
    // length is 0, so the loop ends.
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        std::size_t invalid = 0;
        const std::size_t length = utf8Length(text, i, invalid);
        if (length == 0) {
            quoted += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
            i += invalid;
        } else if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
            ++i;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
            ++i;
        } else {
            quoted.append(text, i, length);
            i += length;
        }
    }
    return quoted + "\"";
}

namespace {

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

// The text ends in exactly three characters: newline, closing brace, newline. resultAsJson cuts
// them off to add its own keys, so a change to the ending here must be made there too.
std::string reportAsJson(const Report& report)
{
    std::string text = "{\n  \"distances\": [";
    for (std::size_t i = 0; i < report.distances.size(); ++i)
        text += (i > 0 ? ", " : "") + formatNumber(report.distances[i]);
    text += "]";
    if (report.pose) {
        const CameraPose& pose = *report.pose;
        text += ",\n  \"rotation\": [";
        for (int a = 0; a < 3; ++a)
            text += std::string(a > 0 ? ", " : "") + "[" + joined(pose.rotation[a], 3, ", ") + "]";
        text += "],\n  \"translation\": [" + joined(pose.translation, 3, ", ") + "]";
        text += ",\n  \"camera_centre\": [" + joined(pose.centre, 3, ", ") + "]";
        text += ",\n  \"rms_residual\": " + formatNumber(report.residual);
        text += ",\n  \"residual_unit\": \"" + report.residualUnit + "\"";
    }
    text += "\n}\n";
    return text;
}

}  // namespace veltrane_cli
