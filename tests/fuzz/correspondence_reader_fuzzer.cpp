// Fuzz harness of the command-line tool's reader of correspondence files and of its
// --intrinsics parser. The first byte chooses pixel input (bit 0), whether the first
// line is given to parseIntrinsics (bit 1: then the intrinsics it gives, where it gives
// any, are those of pixel input, and the file is the lines after it; otherwise the rest
// is the file) and whether the file is read as frames (bit 2, each frame read keeps the
// same promises). Any input must
// end in an InputError or in a result that keeps the reader's promises, else abort:
// at least five correspondences, every number finite, no ray of three zeros, rays
// (px - cx) / fx, (py - cy) / fy, 1 with pixel input, line numbers increasing; and
// parsed intrinsics have finite values and positive focal lengths.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "correspondence_reader.h"

namespace {

using veltrane_cli::Correspondences;
using veltrane_cli::InputError;
using veltrane_cli::Intrinsics;

[[noreturn]] void breach(const char* what)
{
    std::fprintf(stderr, "correspondence reader promise broken: %s\n", what);
    std::abort();
}

bool finite(const CVeltrane::point3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The parsed intrinsics, checked, or `fallback` when the text is refused.
Intrinsics checkIntrinsics(const std::string& text, const Intrinsics& fallback)
{
    try {
        const Intrinsics k = veltrane_cli::parseIntrinsics(text);
        if (!(k.fx > 0.0) || !(k.fy > 0.0) || !std::isfinite(k.fx) || !std::isfinite(k.fy) ||
            !std::isfinite(k.cx) || !std::isfinite(k.cy))
            breach("intrinsics accepted with a bad value");
        return k;
    } catch (const InputError&) {
        return fallback;
    }
}

void checkResult(const Correspondences& c, bool pixels, const Intrinsics& k)
{
    const std::size_t n = c.objectPoints.size();
    if (n < veltrane_cli::minimumPointCount)
        breach("fewer than five correspondences accepted");
    if (c.imageRays.size() != n || c.lineNumbers.size() != n ||
        c.pixelsU.size() != (pixels ? n : 0) || c.pixelsV.size() != (pixels ? n : 0))
        breach("the arrays differ in length");
    for (std::size_t i = 0; i < n; ++i) {
        const CVeltrane::point3d& ray = c.imageRays[i];
        if (!finite(c.objectPoints[i]) || !finite(ray))
            breach("a number that is not finite");
        if (ray.x == 0.0 && ray.y == 0.0 && ray.z == 0.0)
            breach("a ray of three zeros");
        if (pixels && (ray.z != 1.0 || ray.x != (c.pixelsU[i] - k.cx) / k.fx ||
                       ray.y != (c.pixelsV[i] - k.cy) / k.fy))
            breach("a ray that is not formed from its pixel");
        if (i > 0 && c.lineNumbers[i] <= c.lineNumbers[i - 1])
            breach("line numbers not increasing");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool pixels = (data[0] & 1) != 0;
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    Intrinsics k{800.0, 780.0, 400.5, 300.25};
    if (data[0] & 2) {
        const std::size_t end = file.find('\n');
        k = checkIntrinsics(file.substr(0, end), k);
        file = end == std::string::npos ? std::string() : file.substr(end + 1);
    }

    // The reader takes a stream; an empty file is a temporary one, as fmemopen
    // refuses a buffer of size 0.
    std::FILE* stream = file.empty() ? std::tmpfile()
                                     : fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
    if (!stream)
        return 0;
    try {
        if (data[0] & 4) {
            // Frames: each one without an error is a file of its own that was read.
            const veltrane_cli::FrameInput input = veltrane_cli::readFrames(stream, "fuzz", pixels ? &k : nullptr);
            for (const veltrane_cli::Frame& frame : input.frames) {
                if (frame.error.empty())
                    checkResult(frame.input, pixels, k);
                else if (frame.error.rfind("fuzz:", 0) != 0)
                    breach("a frame's message that does not name the input");
            }
        } else {
            const Correspondences c = veltrane_cli::readCorrespondences(stream, "fuzz", pixels ? &k : nullptr);
            checkResult(c, pixels, k);
        }
    } catch (const InputError&) {
    }
    std::fclose(stream);
    return 0;
}
