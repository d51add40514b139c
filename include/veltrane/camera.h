// Camera models: the pixel of a camera-frame point, its Jacobian, and the ray back from a
// pixel. Parameters are listed in COLMAP's names and orders (focal lengths, principal
// point, then the distortion coefficients in OpenCV's own order); pixels are (u, v) in
// the convention of the principal point given. OpenCV's calibrations put the centre of
// the top-left pixel at (0, 0), COLMAP's cameras.txt at (0.5, 0.5): the pixels must be in
// the convention of the camera's source (docs/architecture.md, "Pixel conventions").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <veltrane/export.h>

namespace veltrane {

// With (a, b) = (x/z, y/z) and r² = a² + b², the radial–tangential models map (a, b) to
//   a' = a·(1 + k1 r² + k2 r⁴ + k3 r⁶)/(1 + k4 r² + k5 r⁴ + k6 r⁶) + 2p1ab + p2(r² + 2a²) + s1 r² + s2 r⁴
//   b' = b·(same ratio) + p1(r² + 2b²) + 2p2ab + s3 r² + s4 r⁴
// and the pixel is (fx·a' + cx, fy·b' + cy); coefficients a model lacks are 0. The
// fisheye (equidistant) model takes θ, the angle from the optical axis (beyond 90° too),
// to θd = θ(1 + k1θ² + k2θ⁴ + k3θ⁶ + k4θ⁸) and (a', b') = θd·(x, y)/‖(x, y)‖.
enum class CameraModel {
    simplePinhole,     // SIMPLE_PINHOLE f, cx, cy
    pinhole,           // PINHOLE fx, fy, cx, cy
    simpleRadial,      // SIMPLE_RADIAL f, cx, cy, k
    radial,            // RADIAL f, cx, cy, k1, k2
    opencv,            // OPENCV fx, fy, cx, cy, k1, k2, p1, p2
    fullOpencv,        // FULL_OPENCV fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6
    opencvThinPrism,   // OPENCV_THIN_PRISM fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4
    opencvFisheye,     // OPENCV_FISHEYE fx, fy, cx, cy, k1, k2, k3, k4
};

struct Camera {
    CameraModel model = CameraModel::pinhole;
    std::vector<double> parameters;  // in the order listed above
};

// "SIMPLE_PINHOLE", "PINHOLE", ..., "OPENCV_FISHEYE".
VELTRANE_POSE_API const char* cameraModelName(CameraModel model);

// The model's parameter names, in order ("fx", "fy", "cx", "cy", "k1", ...).
VELTRANE_POSE_API std::vector<std::string> cameraParameterNames(CameraModel model);

// Why the camera cannot be used, or an empty string: a wrong parameter count, a value that
// is not finite, a focal length outside 1 to 1e8 pixels (zero, negative, or in another
// unit), a principal point more than 1e8 pixels from the origin. Every factory below and
// every pose entry that takes a camera or pinhole intrinsics refuses what this names.
VELTRANE_POSE_API std::string cameraProblem(const Camera& camera);

// The camera of a model name and parameters; false with `error` saying why.
VELTRANE_POSE_API bool makeCamera(const std::string& modelName, const std::vector<double>& parameters,
                                  Camera& camera, std::string& error);

// The camera of OpenCV's camera matrix K (3 × 3 row-major, no skew) and distortion vector
// D as cv::calibrateCamera gives it: 0, 4 (OPENCV), 5 or 8 (FULL_OPENCV) or 12
// (OPENCV_THIN_PRISM) coefficients, or 14 whose tilted-sensor angles τx, τy are zero (the
// 12-coefficient model; non-zero angles are refused by name); `fisheye` reads 4 as
// cv::fisheye's k1…k4.
VELTRANE_POSE_API bool cameraFromOpenCV(const double K[9], const double* D, std::size_t count, bool fisheye,
                                        Camera& camera, std::string& error);

// The camera of one line of COLMAP's cameras.txt: "CAMERA_ID MODEL WIDTH HEIGHT PARAMS...".
// `id` receives the camera id when given: digits only, any 64-bit unsigned value. Its
// principal point is COLMAP's, with the top-left pixel centred at (0.5, 0.5): for pixels
// measured as OpenCV measures them, subtract 0.5 from cx and cy.
VELTRANE_POSE_API bool cameraFromColmap(const std::string& line, Camera& camera, std::string& error,
                                        std::uint64_t* id = nullptr);

// The pixel of the camera-frame point x, and when `jacobian` is given ∂pixel/∂x (2 × 3,
// row-major). False when the model has no pixel for x (not in front, z <= 0, for the
// radial–tangential models; on the axis behind the camera for the fisheye).
VELTRANE_POSE_API bool projectPoint(const Camera& camera, const std::array<double, 3>& x,
                                    std::array<double, 2>& pixel, std::array<double, 6>* jacobian = nullptr);

// The ray (unit length) whose pixel this is, by Newton's method on the model. False when
// there is none or it is not unique: the iteration does not converge, or the model folds
// back between the image centre and the pixel (its Jacobian is not positive on the way).
VELTRANE_POSE_API bool unprojectPixel(const Camera& camera, const std::array<double, 2>& pixel,
                                      std::array<double, 3>& ray);

}  // namespace veltrane
