// The camera models against themselves: unprojection inverts projection over the whole
// image, the Jacobian is the derivative, a fold of the distortion is refused, and the
// factories read OpenCV's and COLMAP's forms. The agreement with OpenCV's own functions is
// tests/python/test_camera_opencv.py.
#include <veltrane/camera.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using veltrane::Camera;
using veltrane::CameraModel;

const double pi = 3.14159265358979323846;

struct CameraCase {
    const char* name;
    Camera camera;
    double width, height;  // the image the grid covers
};

// Coefficients of real calibrations (the 640 × 480 chessboard camera of OpenCV's samples,
// a phone, a wide fisheye) and strong synthetic ones: barrel and pincushion of 25 % at the
// corners, with rational and thin-prism terms.
std::vector<CameraCase> cameraCases()
{
    return {
        {"simple_pinhole", {CameraModel::simplePinhole, {800, 400, 300}}, 800, 600},
        {"pinhole", {CameraModel::pinhole, {810, 790, 401, 298}}, 800, 600},
        {"simple_radial_barrel", {CameraModel::simpleRadial, {800, 400, 300, -0.25}}, 800, 600},
        {"radial_pincushion", {CameraModel::radial, {800, 400, 300, 0.25, 0.05}}, 800, 600},
        {"strong_barrel", {CameraModel::radial, {600, 400, 300, -0.3, 0.08}}, 800, 600},
        {"strong_pincushion", {CameraModel::radial, {600, 400, 300, 0.5, 0.05}}, 800, 600},
        {"opencv_sample_calibration",
         {CameraModel::fullOpencv, {536.07, 536.02, 342.37, 235.54, -0.2651, -0.0467, 0.00183, -0.00031, 0.2523, 0, 0, 0}},
         640, 480},
        {"opencv_four", {CameraModel::opencv, {1450, 1452, 960, 540, 0.11, -0.23, 0.001, -0.002}}, 1920, 1080},
        {"full_opencv_rational",
         {CameraModel::fullOpencv, {800, 800, 400, 300, -0.30, 0.08, 0.002, -0.001, -0.01, 0.05, 0.02, 0.004}}, 800, 600},
        {"thin_prism",
         {CameraModel::opencvThinPrism,
          {800, 805, 402, 297, 0.2, -0.05, 0.001, 0.002, 0.01, 0.0, 0.0, 0.0, 0.003, -0.001, 0.002, 0.0005}},
         800, 600},
        {"fisheye_gopro", {CameraModel::opencvFisheye, {430, 430, 640, 480, 0.05, -0.01, 0.004, -0.0008}}, 1280, 960},
    };
}

class CameraModels : public testing::TestWithParam<CameraCase> {};

// Every pixel of a 33 × 33 grid over the image (corners included) has a ray, and that ray
// projects back onto it: 1e-9 px, the agreement promised with OpenCV, is far above the
// Newton tolerance (1e-13 normalised ≈ 1e-10 px).
TEST_P(CameraModels, UnprojectionInvertsProjectionOverTheImage)
{
    const CameraCase& c = GetParam();
    const int steps = 32;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j) {
            const std::array<double, 2> pixel = {c.width * i / steps, c.height * j / steps};
            std::array<double, 3> ray;
            ASSERT_TRUE(veltrane::unprojectPixel(c.camera, pixel, ray)) << pixel[0] << ", " << pixel[1];
            EXPECT_NEAR(std::hypot(ray[0], std::hypot(ray[1], ray[2])), 1.0, 1e-15);
            std::array<double, 2> back;
            ASSERT_TRUE(veltrane::projectPoint(c.camera, ray, back));
            EXPECT_NEAR(back[0], pixel[0], 1e-9) << pixel[0] << ", " << pixel[1];
            EXPECT_NEAR(back[1], pixel[1], 1e-9) << pixel[0] << ", " << pixel[1];
        }
}

// Central differences with h = 1e-6·‖x‖ have an error of about h²·|f'''| + ε·|f|/h, some
// 1e-8 of the entries' size here; the tolerance is 1e-6 relative.
TEST_P(CameraModels, JacobianIsTheDerivativeOfTheProjection)
{
    const CameraCase& c = GetParam();
    const std::vector<std::array<double, 3>> points = {
        {0.0, 0.0, 2.0}, {0.3, -0.2, 1.5}, {-0.4, 0.25, 1.0}, {1e-9, -2e-9, 3.0}, {0.45, 0.33, 1.1}};
    for (const auto& x : points) {
        std::array<double, 2> pixel;
        std::array<double, 6> J;
        ASSERT_TRUE(veltrane::projectPoint(c.camera, x, pixel, &J));
        const double h = 1e-6 * std::hypot(x[0], std::hypot(x[1], x[2]));
        for (int k = 0; k < 3; ++k) {
            auto plus = x, minus = x;
            plus[std::size_t(k)] += h;
            minus[std::size_t(k)] -= h;
            std::array<double, 2> up, down;
            ASSERT_TRUE(veltrane::projectPoint(c.camera, plus, up));
            ASSERT_TRUE(veltrane::projectPoint(c.camera, minus, down));
            for (int row = 0; row < 2; ++row) {
                const double numeric = (up[std::size_t(row)] - down[std::size_t(row)]) / (2 * h);
                const double analytic = J[std::size_t(3 * row + k)];
                EXPECT_NEAR(analytic, numeric, 1e-6 * (1.0 + std::fabs(numeric)))
                    << "row " << row << " column " << k << " at " << x[0] << ", " << x[1] << ", " << x[2];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, CameraModels, testing::ValuesIn(cameraCases()),
                         [](const testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.name); });

// The fisheye sees beyond 90° from its axis: rays up to 95° (a 190° field of view) and
// back, to the rounding of the angle.
TEST(FisheyeModel, RoundTripsRaysBeyondNinetyDegrees)
{
    const Camera camera{CameraModel::opencvFisheye, {300, 300, 640, 640, 0.02, -0.004, 0.0006, -0.00005}};
    for (double degrees = 0.0; degrees <= 95.0; degrees += 2.5)
        for (double azimuth = 0.0; azimuth < 2 * pi; azimuth += 0.7) {
            const double theta = degrees * pi / 180.0;
            const std::array<double, 3> ray = {std::sin(theta) * std::cos(azimuth), std::sin(theta) * std::sin(azimuth),
                                               std::cos(theta)};
            std::array<double, 2> pixel;
            ASSERT_TRUE(veltrane::projectPoint(camera, ray, pixel));
            std::array<double, 3> back;
            ASSERT_TRUE(veltrane::unprojectPixel(camera, pixel, back)) << degrees;
            const double dot = ray[0] * back[0] + ray[1] * back[1] + ray[2] * back[2];
            const double cross = std::hypot(ray[1] * back[2] - ray[2] * back[1],
                                            std::hypot(ray[2] * back[0] - ray[0] * back[2], ray[0] * back[1] - ray[1] * back[0]));
            EXPECT_LT(std::atan2(cross, dot), 1e-12) << degrees << "°";
        }
}

// A barrel of k1 = −0.5 folds at r = 1/√1.5, where r(1 + k1 r²) peaks at 0.544: a pixel
// beyond the peak has no ray, and one inside it gets the ray before the fold (the one a
// lens gives), not the second solution beyond it. The fisheye θ(1 − 0.2θ²) peaks at
// θ = 1.29 rad, θd = 0.861.
TEST(CameraFoldBack, PixelsBeyondTheFoldHaveNoRay)
{
    const Camera barrel{CameraModel::simpleRadial, {100, 0, 0, -0.5}};
    std::array<double, 3> ray;
    EXPECT_FALSE(veltrane::unprojectPixel(barrel, {56.0, 0.0}, ray));
    EXPECT_FALSE(veltrane::unprojectPixel(barrel, {40.0, 40.0}, ray));
    ASSERT_TRUE(veltrane::unprojectPixel(barrel, {50.0, 0.0}, ray));
    const double r = ray[0] / ray[2];
    EXPECT_LT(r, 1.0 / std::sqrt(1.5));
    EXPECT_NEAR(100 * r * (1 - 0.5 * r * r), 50.0, 1e-10);

    const Camera fisheye{CameraModel::opencvFisheye, {100, 100, 0, 0, -0.2, 0, 0, 0}};
    EXPECT_FALSE(veltrane::unprojectPixel(fisheye, {0.0, 90.0}, ray));
    ASSERT_TRUE(veltrane::unprojectPixel(fisheye, {0.0, 80.0}, ray));
    EXPECT_LT(std::atan2(ray[1], ray[2]), 1.29);
}

TEST(CameraFactories, OpenCVCoefficientVectorsChooseTheModel)
{
    const double K[9] = {800, 0, 320, 0, 810, 240, 0, 0, 1};
    const double D[14] = {-0.2, 0.05, 0.001, 0.002, 0.01, 0.1, 0.02, 0.003, 0.001, 0.002, 0.003, 0.004, 0, 0};
    const struct {
        std::size_t count;
        CameraModel model;
    } cases[] = {{0, CameraModel::pinhole},
                 {4, CameraModel::opencv},
                 {5, CameraModel::fullOpencv},
                 {8, CameraModel::fullOpencv},
                 {12, CameraModel::opencvThinPrism}};
    for (const auto& c : cases) {
        Camera camera;
        std::string error;
        ASSERT_TRUE(veltrane::cameraFromOpenCV(K, D, c.count, false, camera, error)) << error;
        EXPECT_EQ(camera.model, c.model) << c.count;
        ASSERT_EQ(camera.parameters.size(), veltrane::cameraParameterNames(c.model).size());
        EXPECT_EQ(camera.parameters[0], 800);
        EXPECT_EQ(camera.parameters[1], 810);
        for (std::size_t k = 0; k < camera.parameters.size() - 4; ++k)
            EXPECT_EQ(camera.parameters[4 + k], k < c.count ? D[k] : 0.0) << c.count << " coefficient " << k;
    }
    Camera camera;
    std::string error;
    EXPECT_FALSE(veltrane::cameraFromOpenCV(K, D, 6, false, camera, error));
    EXPECT_NE(error.find("expected 4, 5, 8 or 12"), std::string::npos) << error;
    const double skewed[9] = {800, 1, 320, 0, 810, 240, 0, 0, 1};
    EXPECT_FALSE(veltrane::cameraFromOpenCV(skewed, D, 4, false, camera, error));
    EXPECT_NE(error.find("no skew"), std::string::npos) << error;
    ASSERT_TRUE(veltrane::cameraFromOpenCV(K, D, 4, true, camera, error)) << error;
    EXPECT_EQ(camera.model, CameraModel::opencvFisheye);
}

TEST(CameraFactories, ColmapLinesAndTheirRefusals)
{
    Camera camera;
    std::string error;
    std::uint64_t id = 0;
    ASSERT_TRUE(veltrane::cameraFromColmap("7 OPENCV_FISHEYE 1280 960 430 431 640 480 0.05 -0.01 0.004 -0.0008", camera,
                                           error, &id))
        << error;
    EXPECT_EQ(id, 7);
    EXPECT_EQ(camera.model, CameraModel::opencvFisheye);
    EXPECT_EQ(camera.parameters, (std::vector<double>{430, 431, 640, 480, 0.05, -0.01, 0.004, -0.0008}));

    const struct {
        const char* line;
        const char* message;
    } refusals[] = {
        {"1 SIMPLE_RADIAL 800 600 800 400 300", "SIMPLE_RADIAL takes 4 parameters, 3 given"},
        {"1 KANNALA 800 600 800 400 300", "unknown camera model 'KANNALA'"},
        {"one PINHOLE 800 600 800 800 400 300", "the camera id 'one' is not a whole number"},
        {"1 PINHOLE 800 600 800 8OO 400 300", "parameter 2 '8OO' is not a number"},
        {"1 PINHOLE", "expected CAMERA_ID MODEL WIDTH HEIGHT PARAMS..."},
        {"1 PINHOLE 800 600 0 800 400 300", "PINHOLE parameter fx is 0: expected a focal length from 1 to 1e8 pixels"},
        {"1 PINHOLE 800 600 800 nan 400 300", "PINHOLE parameter fy is not finite"},
    };
    for (const auto& refusal : refusals) {
        EXPECT_FALSE(veltrane::cameraFromColmap(refusal.line, camera, error)) << refusal.line;
        EXPECT_NE(error.find(refusal.message), std::string::npos) << refusal.line << ": " << error;
    }
}

}  // namespace
