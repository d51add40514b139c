// Fuzz harness of the command-line tool's camera-file readers and --distortion parser.
// The first byte chooses a COLMAP camera id (0: none) and whether the first line is also
// given to parseDistortion; the rest is the file, read by whichever reader its first
// character chooses. Any input must end in an InputError or in a camera the pose library
// accepts (cameraProblem empty), else abort; parsed coefficients are finite and 4, 5, 8
// or 12 of them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera_file.h"

namespace {

[[noreturn]] void breach(const char* what)
{
    std::fprintf(stderr, "camera file reader promise broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const unsigned id = data[0] & 0x7f;
    if (data[0] & 0x80) {
        try {
            const std::vector<double> coefficients = veltrane_cli::parseDistortion(text.substr(0, text.find('\n')));
            const std::size_t k = coefficients.size();
            if (k != 4 && k != 5 && k != 8 && k != 12)
                breach("a coefficient count other than 4, 5, 8 or 12");
            for (double c : coefficients)
                if (!std::isfinite(c))
                    breach("a coefficient that is not finite");
        } catch (const veltrane_cli::InputError&) {
        }
    }
    try {
        const veltrane::Camera camera = veltrane_cli::parseCameraText(text, "fuzz", id ? std::to_string(id) : "");
        if (!veltrane::cameraProblem(camera).empty())
            breach("a camera the pose library refuses");
    } catch (const veltrane_cli::InputError&) {
    } catch (...) {
        breach("an exception other than InputError");
    }
    return 0;
}
