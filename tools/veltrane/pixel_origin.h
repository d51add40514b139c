// --pixel-origin: where the input's pixels put the centre of the top-left pixel, against
// the convention of a COLMAP camera. COLMAP's camera models put it at (0.5, 0.5), OpenCV's
// at (0, 0): the pixels of one point, and the principal points of one calibration, differ
// by half a pixel in each axis between the two. A pixel's other parameters (focal lengths,
// distortion) do not depend on the origin.
#pragma once

#include <veltrane/camera.h>

#include <string>

namespace veltrane_cli {

enum class PixelOrigin {
    opencv,  // the centre of the top-left pixel at (0, 0)
    colmap,  // at (0.5, 0.5)
};

// "opencv" or "colmap"; false for anything else.
bool parsePixelOrigin(const std::string& text, PixelOrigin& origin);

// Whether the camera file is COLMAP's cameras.txt: its first line that is neither blank nor
// a comment starts with a camera id (OpenCV's YAML and XML and the JSON form do not).
bool isColmapCameraFile(const std::string& path);

// A camera of COLMAP's convention brought into that of the pixels (its principal point
// moved by -0.5 px for OpenCV's), and the sentence that says what was done.
std::string intoPixelConvention(veltrane::Camera& colmapCamera, PixelOrigin pixels);

}  // namespace veltrane_cli
