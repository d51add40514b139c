// The parameters of a camera are checked once, where a Camera or pinhole intrinsics meet
// the library: every factory and every pose entry refuses the same values with the same
// named reason. Also OpenCV's 14 coefficients, COLMAP's 64-bit ids, and messages that
// quote no more than an excerpt of what they were given.
#include <veltrane/camera.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using veltrane::Camera;
using veltrane::CameraModel;

struct BadParameters {
    const char* name;
    double fx, fy, cx, cy;
    const char* reason;  // what every door says after naming the parameter
};

void PrintTo(const BadParameters& c, std::ostream* os) { *os << c.name; }

class CameraParameterRefusals : public testing::TestWithParam<BadParameters> {};

// Five points of a general scene and their pixels through a 500 px pinhole: any pose entry
// would solve them, so a refusal can only come from the camera.
const double objectPoints[15] = {0, 0, 5, 1, 0, 5, 0, 1, 5, 1, 1, 6, -1, 0.5, 5.5};
const double pixels[10] = {320, 240, 420, 240, 320, 340, 403.3, 323.3, 229.1, 285.5};

TEST_P(CameraParameterRefusals, EveryDoorRefusesTheSameParameterForTheSameReason)
{
    const BadParameters& c = GetParam();
    const std::string expected = std::string(c.reason);
    Camera camera;
    std::string error;
    EXPECT_FALSE(veltrane::makeCamera("OPENCV", {c.fx, c.fy, c.cx, c.cy, -0.1, 0.01, 0, 0}, camera, error));
    EXPECT_EQ(error, "OPENCV parameter " + expected);

    const double K[9] = {c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1};
    EXPECT_FALSE(veltrane::cameraFromOpenCV(K, nullptr, 0, false, camera, error));
    EXPECT_EQ(error, "PINHOLE parameter " + expected);

    char line[200];
    std::snprintf(line, sizeof line, "1 PINHOLE 640 480 %.17g %.17g %.17g %.17g", c.fx, c.fy, c.cx, c.cy);
    EXPECT_FALSE(veltrane::cameraFromColmap(line, camera, error));
    EXPECT_EQ(error, "PINHOLE parameter " + expected);

    const Camera given{CameraModel::pinhole, {c.fx, c.fy, c.cx, c.cy}};
    EXPECT_EQ(veltrane::cameraProblem(given), "PINHOLE parameter " + expected);
    const veltrane::PoseResult throughCamera = veltrane::estimatePose(5, objectPoints, pixels, given);
    EXPECT_EQ(throughCamera.status, veltrane::PoseStatus::badInput);
    EXPECT_EQ(throughCamera.message, "bad input: camera: PINHOLE parameter " + expected);

    const veltrane::CameraIntrinsics intrinsics{c.fx, c.fy, c.cx, c.cy};
    const veltrane::PoseResult pinhole = veltrane::estimatePose(5, objectPoints, pixels, intrinsics);
    EXPECT_EQ(pinhole.status, veltrane::PoseStatus::badInput);
    EXPECT_EQ(pinhole.message, "bad input: intrinsics: " + expected);
    const veltrane::RobustPoseResult robust = veltrane::estimatePoseRobust(5, objectPoints, pixels, intrinsics);
    EXPECT_EQ(robust.status, veltrane::PoseStatus::badInput);
    EXPECT_EQ(robust.message, "bad input: intrinsics: " + expected);
}

const double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    , CameraParameterRefusals,
    testing::Values(
        BadParameters{"NegativeFocalLength", -500, 500, 320, 240, "fx is -500: expected a focal length from 1 to 1e8 pixels"},
        BadParameters{"NegativeSecondFocalLength", 500, -500, 320, 240,
                      "fy is -500: expected a focal length from 1 to 1e8 pixels"},
        BadParameters{"ZeroFocalLength", 0, 500, 320, 240, "fx is 0: expected a focal length from 1 to 1e8 pixels"},
        // A focal length in metres or millimetres with pixels in pixels.
        BadParameters{"FocalLengthInMetres", 0.004, 0.004, 320, 240,
                      "fx is 0.004: expected a focal length from 1 to 1e8 pixels"},
        BadParameters{"HugeFocalLength", 5e9, 5e9, 320, 240, "fx is 5e+09: expected a focal length from 1 to 1e8 pixels"},
        BadParameters{"InfiniteFocalLength", infinity, 500, 320, 240, "fx is not finite"},
        BadParameters{"FarPrincipalPoint", 500, 500, 320, -2e8, "cy is -2e+08: expected a principal point within 1e8 "
                                                                "pixels of the origin"}),
    [](const testing::TestParamInfo<BadParameters>& info) { return std::string(info.param.name); });

// The bounds themselves are cameras: normalised coordinates (K = I) and a pixel of 10 nrad.
TEST(CameraParameters, TheBoundsAreAccepted)
{
    for (const double f : {1.0, 1e8}) {
        const Camera camera{CameraModel::simplePinhole, {f, 0, 0}};
        EXPECT_EQ(veltrane::cameraProblem(camera), "") << f;
    }
}

// OpenCV's 14 coefficients are the 12 of the thin-prism model when the tilt angles τx, τy
// are zero (projection identical); a tilted sensor is refused by name.
TEST(CameraParameters, FourteenCoefficientsWithoutTiltAreTheThinPrismModel)
{
    const double K[9] = {800, 0, 320, 0, 810, 240, 0, 0, 1};
    double D[14] = {-0.2, 0.05, 0.001, 0.002, 0.01, 0.1, 0.02, 0.003, 0.001, 0.002, 0.003, 0.004, 0, 0};
    Camera fourteen, twelve;
    std::string error;
    ASSERT_TRUE(veltrane::cameraFromOpenCV(K, D, 14, false, fourteen, error)) << error;
    ASSERT_TRUE(veltrane::cameraFromOpenCV(K, D, 12, false, twelve, error)) << error;
    EXPECT_EQ(fourteen.model, CameraModel::opencvThinPrism);
    EXPECT_EQ(fourteen.parameters, twelve.parameters);
    D[12] = 0.01;
    EXPECT_FALSE(veltrane::cameraFromOpenCV(K, D, 14, false, fourteen, error));
    EXPECT_EQ(error, "14 distortion coefficients with the tilted-sensor angles tauX, tauY = 0.01 and 0: a tilted "
                     "sensor is not supported (only tauX = tauY = 0, which is the 12-coefficient model)");
}

// COLMAP's ids are unsigned: the whole 64-bit range is read, beyond it and signs are refused.
TEST(CameraParameters, ColmapIdsTakeSixtyFourBits)
{
    Camera camera;
    std::string error;
    std::uint64_t id = 0;
    ASSERT_TRUE(veltrane::cameraFromColmap("18446744073709551615 PINHOLE 640 480 500 500 320 240", camera, error, &id))
        << error;
    EXPECT_EQ(id, UINT64_MAX);
    ASSERT_TRUE(veltrane::cameraFromColmap("009223372036854775808 PINHOLE 640 480 500 500 320 240", camera, error, &id));
    EXPECT_EQ(id, std::uint64_t(1) << 63);
    for (const char* wrong : {"18446744073709551616", "-1", "+1", "1.0"}) {
        EXPECT_FALSE(veltrane::cameraFromColmap(std::string(wrong) + " PINHOLE 640 480 500 500 320 240", camera, error))
            << wrong;
        EXPECT_EQ(error, "the camera id '" + std::string(wrong) + "' is not a whole number from 0 to 2^64 - 1");
    }
}

// A message names what was wrong without repeating a line or field of any length.
TEST(CameraParameters, MessagesQuoteAnExcerptOfTheInput)
{
    Camera camera;
    std::string error;
    const std::string longName(100000, 'X');
    EXPECT_FALSE(veltrane::makeCamera(longName, {1, 2, 3}, camera, error));
    EXPECT_EQ(error.find("unknown camera model '" + std::string(40, 'X') + "...'"), 0u) << error.substr(0, 80);
    EXPECT_LT(error.size(), 300u);
    EXPECT_FALSE(veltrane::cameraFromColmap("1 " + longName, camera, error));
    EXPECT_LT(error.size(), 120u);
    // A cut never splits a UTF-8 character: 39 ASCII bytes and a two-byte é end before the é.
    EXPECT_FALSE(veltrane::makeCamera(std::string(39, 'a') + "\xc3\xa9" + longName, {}, camera, error));
    EXPECT_NE(error.find("'" + std::string(39, 'a') + "...'"), std::string::npos) << error.substr(0, 80);
}

}  // namespace
