/*
 * Reads the name of a pixel convention, recognises a COLMAP camera file by its first data line,
 * and moves such a camera's principal point into the convention of the pixels. The conversion
 * edits the camera it is given, so a second call for OpenCV pixels would move the point again.
 */
#include "pixel_origin.h"

#include <cctype>
#include <fstream>

#include "output.h"

namespace veltrane_cli {

// On false, origin keeps the value it had.
bool parsePixelOrigin(const std::string& text, PixelOrigin& origin)
{
    if (text == "opencv")
        origin = PixelOrigin::opencv;
    else if (text == "colmap")
        origin = PixelOrigin::colmap;
    else
        return false;
    return true;
}

bool isColmapCameraFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // A byte order mark is neither blank nor '#', so left in place it would decide the answer.
        if (line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        // Binary mode may leave the \r of a CRLF line in place, so it counts as blank here.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        return std::isdigit(static_cast<unsigned char>(line[first])) != 0;
    }
    return false;
}

std::string intoPixelConvention(veltrane::Camera& colmapCamera, PixelOrigin pixels)
{
    if (pixels == PixelOrigin::colmap)
        return "pixels in COLMAP's convention (the centre of the top-left pixel at (0.5, 0.5)), as the camera's: "
               "its principal point is used as given";
    // The principal point is the only parameter with a place in the image.
    const std::vector<std::string> names = veltrane::cameraParameterNames(colmapCamera.model);
    std::string moved;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == "cx" || names[k] == "cy") {
            // A cx of 320.5 becomes 320.
            colmapCamera.parameters[k] -= 0.5;
            moved += (moved.empty() ? "" : ", ") + formatNumber(colmapCamera.parameters[k]);
        }
    return "pixels in OpenCV's convention (the centre of the top-left pixel at (0, 0)): the COLMAP camera's "
           "principal point is moved by -0.5 px to (" + moved + ")";
}

}  // namespace veltrane_cli
