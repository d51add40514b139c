/*
 * Turns three command-line options into the fields of a PosePriors. parsePriorOption first finds
 * which option an argument is, then takes its value from the same argument or the next one, and
 * hands the text to numbers, which checks both the syntax and how many numbers there are. What
 * those numbers mean, such as a direction that must not be zero, is checked afterwards in the
 * option's own branch. A bad value ends in a UsageError, while an argument that is none of the
 * three gives false and leaves priors and the index alone.
 */
#include "prior_options.h"

#include <veltrane/rotation.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line.h"

namespace veltrane_cli {

namespace {

// Comma-separated finite numbers, exactly `counts` of them (one of the counts).
std::vector<double> numbers(const std::string& text, const char* name, std::vector<std::size_t> counts,
                            const char* expected)
{
    std::vector<double> values;
    std::size_t start = 0;
    // Equality is let through so that a trailing comma is noticed: in "1,2," the last start equals
    // the size, the field is empty and the text is refused. An empty text fails the same way.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string field = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const double value = std::strtod(field.c_str(), &end);
        // strtod stops at the first character it can't use, so "1.5x" leaves end on the x; it also
        // reads "inf" and "nan", which isfinite turns away.
        if (field.empty() || *end != '\0' || !std::isfinite(value))
            throw UsageError(std::string(name) + ": expected " + expected + ", got '" + text + "'");
        values.push_back(value);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (std::size_t count : counts)
        if (values.size() == count)
            return values;
    throw UsageError(std::string(name) + ": expected " + expected + ", got " + std::to_string(values.size()) +
                     " numbers");
}

}  // namespace

// --point-sigma is described here too, although parsePriorOption returns false for it, so the
// caller has to read that option itself.
const char* const priorOptionsHelp =
    "  --initial-pose rx,ry,rz,tx,ty,tz\n"
    "                             a starting pose (rotation vector in radians and t, as\n"
    "                             printed): refined first and kept when its fit is sound;\n"
    "                             otherwise the pose is solved as without it\n"
    "  --gravity gx,gy,gz,sigma   the direction of gravity in the camera frame (any length)\n"
    "                             and its standard deviation in radians: a prior on the\n"
    "                             pose, and with --ransac samples of two points; the object\n"
    "                             frame's gravity is -z\n"
    "  --position-prior cx,cy,cz,sigma\n"
    "                             the camera centre in the object frame (object units)\n"
    "                             and its standard deviation, or cx,cy,cz and the nine\n"
    "                             entries of its 3 x 3 covariance (row-major)\n"
    "  --point-sigma              each line ends with one more column, the point's sigma\n"
    "                             (pixels with --intrinsics, radians without): weighted\n"
    "                             least squares, its covariance from these sigmas and the\n"
    "                             fit's chi-square against them in the message\n";

bool parsePriorOption(const std::string& argument, int& a, int argc, char** argv, veltrane::PosePriors& priors)
{
    // name is set to one of these very pointers, which is why the branches below can compare
    // addresses; their order here must match names[0] and names[1] there.
    static const char* const names[] = {"--initial-pose", "--gravity", "--position-prior"};
    const char* name = nullptr;
    for (const char* candidate : names)
        if (argument == candidate || argument.rfind(std::string(candidate) + "=", 0) == 0)
            name = candidate;
    if (!name)
        return false;
    std::string value;
    if (argument == name) {
        if (a + 1 == argc)
            throw UsageError(std::string(name) + " needs a value");
        // Leaves a on the value, not beyond it, so the caller's own step moves to the next option.
        value = argv[++a];
    } else {
        value = argument.substr(std::strlen(name) + 1);
    }
    if (name == names[0]) {
        const std::vector<double> v = numbers(value, name, {6}, "rx,ry,rz,tx,ty,tz");
        priors.initialPose = veltrane::KnownPose{veltrane::rotationFromVector({v[0], v[1], v[2]}), {v[3], v[4], v[5]}};
    } else if (name == names[1]) {
        const std::vector<double> v = numbers(value, name, {4}, "gx,gy,gz,sigma with sigma in radians above 0");
        // The length is free because only the direction counts, but 0,0,0 has none.
        if (!(v[3] > 0.0) || (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0))
            throw UsageError("--gravity: expected a direction other than 0,0,0 and a sigma above 0");
        priors.gravity = veltrane::Vector3{v[0], v[1], v[2]};
        priors.gravitySigma = v[3];
    } else {
        const std::vector<double> v = numbers(value, name, {4, 12}, "cx,cy,cz,sigma or cx,cy,cz and 9 covariances");
        priors.position = veltrane::Vector3{v[0], v[1], v[2]};
        if (v.size() == 4) {
            if (!(v[3] > 0.0))
                throw UsageError("--position-prior: expected a sigma above 0");
            // One sigma means the same independent error on each axis: 0.5 gives 0.25 on the
            // diagonal and 0 elsewhere.
            priors.positionCovariance = {v[3] * v[3], 0, 0, 0, v[3] * v[3], 0, 0, 0, v[3] * v[3]};
        } else {
            for (int k = 0; k < 9; ++k)
                priors.positionCovariance[std::size_t(k)] = v[std::size_t(3 + k)];
        }
    }
    return true;
}

}  // namespace veltrane_cli
