// The camera options of the tool: calibration files as OpenCV, COLMAP and the JSON form
// write them (examples/calibration.yml, the same camera in tests/cli/cameras/), --intrinsics with --distortion, the misfit warning on
// stderr, and refusals that name the file, the key or line and what was expected.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

std::string cameraFile(const std::string& name) { return std::string(VELTRANE_CLI_CAMERAS) + "/" + name; }

const std::string rawPixels = examplePath("raw_pixels.txt");
const std::string calibration = examplePath("calibration.yml");

// The calibration of examples/calibration.yml on the command line.
const std::vector<std::string> calibrationOptions = {"--intrinsics", "536.07,536.02,342.37,235.54", "--distortion",
                                                     "-0.2651,-0.0467,0.00183,-0.00031,0.2523"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether this build reads the file's format (its parser is optional).
bool readable(const std::string& path)
{
    const std::string extension = path.substr(path.rfind('.') + 1);
#ifndef VELTRANE_CLI_READS_YAML
    if (extension == "yml")
        return false;
#endif
#ifndef VELTRANE_CLI_READS_XML
    if (extension == "xml")
        return false;
#endif
#ifndef VELTRANE_CLI_READS_JSON
    if (extension == "json")
        return false;
#endif
    return true;
}

// The same camera in every form gives the same bits.
TEST(CameraOptions, EveryFormOfTheCalibrationGivesTheSamePose)
{
    const ToolRun reference = runTool(joined(joined({"pose"}, calibrationOptions), {rawPixels}));
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(reference.err, "");
    // The pose the pixels were made with: R of the rotation vector (0.1, -0.2, 0.05), t = (0.1, 0.05, 4).
    EXPECT_NE(reference.out.find("translation:\n  0.09999999999999"), std::string::npos) << reference.out;
    const std::vector<std::vector<std::string>> forms = {
        {"pose", "--camera", calibration, rawPixels},
        {"pose", "--camera", cameraFile("calibration.xml"), rawPixels},
        {"pose", "--camera=" + cameraFile("camera.json"), rawPixels},
        {"pose", "--camera", cameraFile("cameras.txt"), "--camera-id", "2", rawPixels},
        {"pose", "--intrinsics", "536.07 0 342.37 0 536.02 235.54 0 0 1", "--distortion=-0.2651 -0.0467 0.00183 -0.00031 0.2523",
         rawPixels},
    };
    for (const auto& arguments : forms) {
        bool formRead = true;
        for (const std::string& argument : arguments)
            formRead = formRead && readable(argument);
        if (!formRead)
            continue;
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 0) << arguments[2] << ": " << run.err;
        EXPECT_EQ(run.err, "") << arguments[2];
        EXPECT_EQ(run.out, reference.out) << arguments[2];
    }
}

// The solver's own distances and the linear pose take the rays through the model too: on
// exact raw pixels they are exact to the solver's precision (1e-6 relative or better), and
// the linear pose's residual is in pixels of the raw image.
TEST(CameraOptions, LinearPoseAndDistancesGoThroughTheModel)
{
    const ToolRun linear = runTool(joined(joined({"pose", "--linear"}, calibrationOptions), {rawPixels}));
    ASSERT_EQ(linear.status, 0) << linear.err;
    const std::size_t at = linear.out.find("rms residual: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stod(linear.out.substr(at + 14)), 1e-4) << linear.out.substr(at);
    EXPECT_NE(linear.out.find(" pixels\n", at), std::string::npos);

    const ToolRun distances = runTool(joined(joined({"distances"}, calibrationOptions), {rawPixels}));
    const ToolRun refined = runTool(joined(joined({"distances", "--refine"}, calibrationOptions), {rawPixels}));
    ASSERT_EQ(distances.status, 0) << distances.err;
    ASSERT_EQ(refined.status, 0) << refined.err;
    std::istringstream solver(distances.out), pose(refined.out);
    double a = 0, b = 0;
    int count = 0;
    while (solver >> a && pose >> b) {
        EXPECT_NEAR(a, b, 1e-6 * b);
        ++count;
    }
    EXPECT_EQ(count, 12);
}

// The raw pixels through the pinhole of the same calibration: solved, with the warning.
TEST(CameraOptions, RawPixelsWithAPinholeWarnOnStderr)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"pose", "--intrinsics", "536.07,536.02,342.37,235.54", rawPixels},
             {"pose", "--camera", cameraFile("cameras.txt"), "--camera-id", "1", rawPixels}}) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "veltrane: " + rawPixels +
                               ": warning: the residuals grow towards the image corners: is the image undistorted, "
                               "or the distortion given?\n");
    }
}

struct CameraRefusal {
    const char* name;
    const char* fileName;  // written to a temporary file, or empty
    const char* text;
    std::vector<std::string> arguments;  // "FILE" stands for the written file
    const char* expected;                // stderr after "veltrane: FILE"
};

void PrintTo(const CameraRefusal& c, std::ostream* os) { *os << c.name; }

class CameraRefusals : public testing::TestWithParam<CameraRefusal> {};

TEST_P(CameraRefusals, NameTheFileTheKeyAndWhatWasExpected)
{
    const CameraRefusal& c = GetParam();
    if (!readable(c.fileName))
        GTEST_SKIP() << "this build has no reader of " << c.fileName;
    const std::string path = ::testing::TempDir() + "veltrane_camera_" + std::to_string(getpid()) + "_" + c.fileName;
    writeFile(path, c.text);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments)
        if (argument == "FILE")
            argument = path;
    arguments.push_back(rawPixels);
    const ToolRun run = runTool(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltrane: " + path + c.expected);
}

const char* const yamlHead = "%YAML:1.0\n---\n";

INSTANTIATE_TEST_SUITE_P(
    Cli, CameraRefusals,
    testing::Values(
        CameraRefusal{"YamlWithoutCameraMatrix", "a.yml", "%YAML:1.0\n---\nimage_width: 640\n", {"pose", "--camera", "FILE"},
                      ": expected a camera matrix under camera_matrix, cameraMatrix or K\n"},
        CameraRefusal{"YamlMatrixShortOfData", "b.yml",
                      "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                      "   data: [ 536., 0., 342., 0., 536., 235., 0., 0. ]\n",
                      {"pose", "--camera", "FILE"},
                      ":3: camera_matrix: expected rows x cols = 9 values in data, found 8\n"},
        CameraRefusal{"YamlMatrixWithText", "c.yml",
                      "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                      "   data: [ 536., 0., 342., 0., five, 235., 0., 0., 1. ]\n",
                      {"pose", "--camera", "FILE"}, ":3: camera_matrix: expected numbers in rows, cols and data\n"},
        CameraRefusal{"YamlNotYaml", "d.yml", "%YAML:1.0\n---\ncamera_matrix: [1, 2\n", {"pose", "--camera", "FILE"},
                      ":4: not YAML: end of sequence flow not found\n"},
        CameraRefusal{"YamlTiltedCoefficients", "e.yml",
                      "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                      "   data: [ 536., 0., 342., 0., 536., 235., 0., 0., 1. ]\n"
                      "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 14\n   dt: d\n"
                      "   data: [ 0.1, 0., 0., 0., 0., 0., 0., 0., 0., 0., 0., 0., 0.01, 0. ]\n",
                      {"pose", "--camera", "FILE"},
                      ": distortion_coefficients with camera_matrix: expected 4, 5, 8 or 12 distortion coefficients "
                      "(k1, k2, p1, p2[, k3[, k4, k5, k6[, s1, s2, s3, s4]]]), 14 given (the tilted-sensor terms are "
                      "not supported)\n"},
        CameraRefusal{"XmlMatrixTwoByThree", "f.xml",
                      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<K type_id=\"opencv-matrix\">\n  <rows>2</rows>\n"
                      "  <cols>3</cols>\n  <dt>d</dt>\n  <data>1 0 2 0 1 3</data></K>\n</opencv_storage>\n",
                      {"pose", "--camera", "FILE"}, ": K: expected a 3 x 3 matrix, found 2 x 3\n"},
        CameraRefusal{"XmlBadNumber", "g.xml",
                      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<camera_matrix type_id=\"opencv-matrix\">\n"
                      "  <rows>3</rows>\n  <cols>3</cols>\n  <dt>d</dt>\n  <data>536 0 342 0 536 2x5 0 0 1</data>"
                      "</camera_matrix>\n</opencv_storage>\n",
                      {"pose", "--camera", "FILE"}, ":3: camera_matrix: <data>: expected a number, found '2x5'\n"},
        CameraRefusal{"XmlNotWellFormed", "h.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<K>1 2 3\n",
                      {"pose", "--camera", "FILE"}, ":3: not XML: XML_ERROR_PARSING_TEXT\n"},
        CameraRefusal{"JsonUnknownModel", "i.json", "{\"model\": \"KANNALA_BRANDT\", \"params\": [1, 2, 3]}",
                      {"pose", "--camera", "FILE"},
                      ": unknown camera model 'KANNALA_BRANDT' (expected SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, "
                      "OPENCV, FULL_OPENCV, OPENCV_THIN_PRISM or OPENCV_FISHEYE)\n"},
        CameraRefusal{"JsonParameterCount", "j.json", "{\"model\": \"OPENCV\", \"params\": [500, 500, 320, 240]}",
                      {"pose", "--camera", "FILE"}, ": OPENCV takes 8 parameters, 4 given\n"},
        CameraRefusal{"ColmapBadLine", "k.txt", "# cameras\n1 PINHOLE 640 480 536 536 342\n", {"pose", "--camera", "FILE"},
                      ":2: PINHOLE takes 4 parameters, 3 given\n"},
        CameraRefusal{"ColmapSeveralWithoutId", "l.txt",
                      "1 PINHOLE 640 480 536 536 342 235\n2 SIMPLE_RADIAL 640 480 536 342 235 -0.1\n",
                      {"pose", "--camera", "FILE"}, ": 2 cameras (ids 1, 2): choose one with --camera-id\n"},
        CameraRefusal{"ColmapNoSuchId", "m.txt", "1 PINHOLE 640 480 536 536 342 235\n",
                      {"pose", "--camera", "FILE", "--camera-id", "3"}, ": no camera with id 3 (the file has 1)\n"}));

// Refusals of the options themselves, which name no file.
TEST(CameraOptions, OptionRefusals)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string expected;
    } cases[] = {
        {{"pose", "--distortion", "0.1,0.2,0,0", rawPixels}, 2,
         "veltrane: --distortion needs --intrinsics (or use --camera FILE)\nTry 'veltrane pose --help'.\n"},
        {{"pose", "--intrinsics", "536,536,342,235", "--distortion", "0.1,0.2,0", rawPixels}, 2,
         "veltrane: --distortion: expected k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (4, 5, 8 or 12 numbers), found 3\n"},
        {{"pose", "--camera", cameraFile("camera.json"), "--intrinsics", "536,536,342,235", rawPixels}, 2,
         "veltrane: --camera gives the intrinsics and the distortion: use it without --intrinsics and "
         "--distortion\nTry 'veltrane pose --help'.\n"},
        {{"pose", "--camera", calibration, "--camera-id", "1", rawPixels}, 2,
         "veltrane: " + calibration +
             ": --camera-id chooses among the cameras of a COLMAP cameras.txt, and this is not one\n"},
        {{"pose", "--intrinsics", "536,1,342,0,536,235,0,0,1", rawPixels}, 2,
         "veltrane: --intrinsics: expected fx,fy,cx,cy (four numbers, fx and fy positive) or a 3 x 3 camera matrix "
         "fx,0,cx,0,fy,cy,0,0,1 (nine numbers, row-major), separated by commas or spaces, found "
         "'536,1,342,0,536,235,0,0,...'\n"},
        {{"pose", "--camera", cameraFile("missing.yml"), rawPixels}, 2,
         "veltrane: " + cameraFile("missing.yml") + ": cannot open: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.expected;
        EXPECT_EQ(run.err, c.expected);
        EXPECT_EQ(run.out, "");
    }
}

// A raw pixel beyond the fold of the distortion is named by its line.
TEST(CameraOptions, PixelBeyondTheFoldIsNamedByLine)
{
    const std::string input = "0 0 5 300 240\n1 0 5 310 240\n0 1 5 300 250\n1 1 5 310 250\n1 1 6 2000 250\n";
    const ToolRun run = runTool({"pose", "--intrinsics", "500,500,320,240", "--distortion", "-0.5,0,0,0"}, input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "veltrane: <stdin>:5: the pixel (2000, 250) has no unique ray in the camera model: its "
                       "distortion folds back before it\n");
}

}  // namespace

namespace {

// examples/raw_pixels.txt with the pixels of points 3, 7 and 10 moved 60 px away.
std::string rawPixelsWithOutliers()
{
    std::istringstream lines(readFile(rawPixels));
    std::string text, line;
    int point = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#' && (++point == 3 || point == 7 || point == 10)) {
            std::istringstream values(line);
            double x, y, z, u, v;
            values >> x >> y >> z >> u >> v;
            std::ostringstream moved;
            moved.precision(17);
            moved << x << ' ' << y << ' ' << z << ' ' << u + 60 << ' ' << v - 45;
            line = moved.str();
        }
        text += line + "\n";
    }
    return text;
}

// --ransac through the distortion: the moved points, and only they, are out, and the pose
// is the one the exact raw pixels were made with (t = (0.1, 0.05, 4)), in text and in JSON.
TEST(CameraOptions, RansacThroughTheDistortionLeavesTheWrongPixelsOut)
{
    const std::string input = rawPixelsWithOutliers();
    const ToolRun run = runTool(joined(joined({"pose", "--ransac"}, calibrationOptions), {"-"}), input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("inliers: 9 of 12 (outliers: points 3, 7 and 10)\n"), std::string::npos) << run.out;
    // The exact pose: the inliers fit to rounding and each moved pixel is off by its 75 px.
    const std::size_t translation = run.out.find("translation:\n");
    ASSERT_NE(translation, std::string::npos) << run.out;
    std::istringstream t(run.out.substr(translation + 13));
    double tx = 0.0, ty = 0.0, tz = 0.0;
    t >> tx >> ty >> tz;
    EXPECT_NEAR(tx, 0.1, 1e-12) << run.out;
    EXPECT_NEAR(ty, 0.05, 1e-12);
    EXPECT_NEAR(tz, 4.0, 1e-12);
    const std::size_t residuals = run.out.find("residuals (pixels):\n");
    ASSERT_NE(residuals, std::string::npos) << run.out;
    std::istringstream listed(run.out.substr(residuals + 20));
    double first = 1.0, second = 1.0, third = 0.0;
    listed >> first >> second >> third;
    EXPECT_LT(first, 1e-9);  // exact pixels: rounding of a few hundred pixels
    EXPECT_LT(second, 1e-9);
    EXPECT_NEAR(third, 75.0, 1e-9);  // √(60² + 45²)

    const ToolRun json = runTool(joined(joined({"pose", "--ransac=2", "--json"}, calibrationOptions), {"-"}), input);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"inliers\": [true, true, false, true, true, true, false, true, true, false, true, true]"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"inlier_count\": 9"), std::string::npos);
}

}  // namespace

namespace {

// Several frames through the distortion, with and without --ransac: each frame's block is
// what the same frame alone prints, and the frame with wrong pixels has its outliers named.
TEST(CameraOptions, FramesGoThroughTheCameraAsEachFrameAlone)
{
    const std::string clean = readFile(rawPixels);
    const std::string moved = rawPixelsWithOutliers();
    const std::string frames = "# frame clean\n" + clean + "# frame moved\n" + moved;
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"pose"}, std::vector<std::string>{"pose", "--ransac"}}) {
        const std::vector<std::string> arguments = joined(mode, calibrationOptions);
        const ToolRun cleanAlone = runTool(joined(arguments, {"-"}), clean);
        const ToolRun movedAlone = runTool(joined(arguments, {"-"}), moved);
        const ToolRun run = runTool(joined(arguments, {"--threads", "2", "-"}), frames);
        ASSERT_EQ(cleanAlone.status, 0) << cleanAlone.err;
        if (mode.size() == 1) {
            // Least squares averages the wrong pixels in and is rejected.
            EXPECT_EQ(movedAlone.status, 1);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.out, "# frame clean\n" + cleanAlone.out + "# frame moved\nno pose\n");
            EXPECT_NE(run.err.find("frame moved: inconsistent"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "# frame clean\n" + cleanAlone.out + "# frame moved\n" + movedAlone.out);
            EXPECT_NE(run.out.find("inliers: 9 of 12 (outliers: points 3, 7 and 10)"), std::string::npos);
        }
    }
}

}  // namespace
