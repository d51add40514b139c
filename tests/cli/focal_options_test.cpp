// The tool's options of an unknown camera: --image-size fits the focal length with the pose,
// its fitted camera in --json is one that --camera reads back to the same pose, --refine
// fits intrinsics from a camera given, and the refusals name what is wrong.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// Thirty points in depth seen exactly at f = 1500 px by a 1920 × 1080 image centred at
// (959.5, 539.5), from a camera turned 0.3 rad about (1, 2, 2)/3 at t = (0.1, −0.2, 6).
std::string sceneAtFocal1500()
{
    const double f = 1500, cx = 959.5, cy = 539.5;
    const double a[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, angle = 0.3, c = std::cos(angle), s = std::sin(angle);
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[i][j] = (i == j ? c : 0.0) + (1 - c) * a[i] * a[j];
    R[0][1] -= s * a[2], R[0][2] += s * a[1], R[1][0] += s * a[2], R[1][2] -= s * a[0], R[2][0] -= s * a[1],
        R[2][1] += s * a[0];
    const double t[3] = {0.1, -0.2, 6.0};
    std::string text;
    for (int k = 0; k < 30; ++k) {
        const double X[3] = {std::fmod(0.37 * k, 2.0) - 1.0, std::fmod(0.61 * k + 0.3, 2.0) - 1.0,
                             std::fmod(0.83 * k + 0.7, 2.0) - 1.0};
        double x[3];
        for (int i = 0; i < 3; ++i)
            x[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
        char line[200];
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g\n", X[0], X[1], X[2], f * x[0] / x[2] + cx,
                      f * x[1] / x[2] + cy);
        text += line;
    }
    return text;
}

// The JSON object that follows the key, braces balanced (no braces in strings here).
std::string objectAfter(const std::string& json, const std::string& key)
{
    const std::size_t at = json.find("\"" + key + "\": {");
    if (at == std::string::npos)
        return std::string();
    const std::size_t open = json.find('{', at);
    return json.substr(open, json.find('}', open) - open + 1);
}

// The number after the label's first occurrence (NaN without one).
double numberAfter(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    return at == std::string::npos ? NAN : std::stod(text.substr(at + label.size()));
}

// The three rows of "rotation" in the JSON output, as numbers.
std::vector<double> rotationOf(const std::string& json)
{
    std::vector<double> values;
    std::size_t at = json.find("\"rotation\": [");
    if (at == std::string::npos)
        return values;
    at += 13;
    while (values.size() < 9) {
        at = json.find_first_of("-0123456789", at);
        std::size_t used = 0;
        values.push_back(std::stod(json.substr(at), &used));
        at += used;
    }
    return values;
}

TEST(FocalOptions, ImageSizeFitsTheFocalLengthAndItsCameraReadsBackToTheSamePose)
{
    const std::string path = ::testing::TempDir() + "veltrane_focal_scene_" + std::to_string(getpid()) + ".txt";
    writeFile(path, sceneAtFocal1500());
    const ToolRun text = runTool({"pose", "--image-size", "1920,1080", path});
    ASSERT_EQ(text.status, 0) << text.err;
    // Exact pixels: f to rounding (1e-12 of it), and the principal point the image's centre.
    EXPECT_NEAR(numberAfter(text.out, "camera: SIMPLE_PINHOLE "), 1500, 1e-9) << text.out;
    EXPECT_NE(text.out.find(" 959.5 539.5\n"), std::string::npos) << text.out;
    EXPECT_NEAR(numberAfter(text.out, "focal length: "), 1500, 1e-9) << text.out;

    const ToolRun json = runTool({"pose", "--image-size=1920x1080", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string camera = objectAfter(json.out, "camera");
    ASSERT_NE(camera.find("\"model\": \"SIMPLE_PINHOLE\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"focal_sigma\": "), std::string::npos);
    EXPECT_NE(json.out.find("\"intrinsics\": [\"f\"]"), std::string::npos);
#ifdef VELTRANE_CLI_READS_JSON
    const std::string cameraPath = path + ".camera.json";
    writeFile(cameraPath, camera + "\n");
    const ToolRun back = runTool({"pose", "--camera", cameraPath, "--json", path});
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<double> fitted = rotationOf(json.out), known = rotationOf(back.out);
    ASSERT_EQ(fitted.size(), 9u);
    ASSERT_EQ(known.size(), 9u);
    // Both fits end at the same optimum of exact data, to rounding.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(fitted[std::size_t(k)], known[std::size_t(k)], 1e-9) << k;
    std::remove(cameraPath.c_str());
#endif
    std::remove(path.c_str());
}

TEST(FocalOptions, RefineFitsTheFocalLengthFromAWrongCamera)
{
    const std::string path = ::testing::TempDir() + "veltrane_focal_refine_" + std::to_string(getpid()) + ".txt";
    writeFile(path, sceneAtFocal1500());
    for (const char* robust : {"", "--ransac"}) {
        std::vector<std::string> arguments = {"pose", "--intrinsics", "1000,1000,959.5,539.5", "--refine", "focal",
                                              path};
        if (*robust)
            arguments.insert(arguments.begin() + 1, robust);
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << robust << ": " << run.err;
        EXPECT_NEAR(numberAfter(run.out, "camera: SIMPLE_PINHOLE "), 1500, 1e-9) << robust << ": " << run.out;
    }
    std::remove(path.c_str());
}

TEST(FocalOptions, Refusals)
{
    const struct {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{"pose", "--image-size", "1920,1080", "--intrinsics", "1000,1000,960,540", "-"},
         "veltrane: --image-size is for a camera whose focal length is unknown: use it without --intrinsics, --camera "
         "and --distortion (or --refine focal with them)\nTry 'veltrane pose --help'.\n"},
        {{"pose", "--refine", "focal", "-"},
         "veltrane: --refine fits intrinsics from a camera: it needs --intrinsics, --camera or --image-size\nTry "
         "'veltrane pose --help'.\n"},
        {{"pose", "--image-size", "1920", "-"},
         "veltrane: --image-size: expected the image's width and height in pixels as W,H, found '1920'\n"},
        {{"pose", "--image-size", "640,480", "--refine", "focal,skew", "-"},
         "veltrane: --refine: expected focal, principal-point or k1 (separated by commas), found 'skew'\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.expected;
        EXPECT_EQ(run.err, c.expected);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace

namespace {

// The README's photograph example prints what the README shows.
TEST(FocalOptions, ReadmePhotographExampleShowsWhatTheToolPrints)
{
    const ToolRun run = runTool({"pose", "--image-size", "640,480", "--refine", "k1", examplePath("left12_raw_corners.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t camera = run.out.rfind("camera: ");
    ASSERT_NE(camera, std::string::npos) << run.out;
    const std::string shown = run.out.substr(camera);
    const std::string readme = readFile(examplePath("../README.md"));
    EXPECT_NE(readme.find("after it:\n\n```\n" + shown + "```"), std::string::npos) << shown;
}

}  // namespace
