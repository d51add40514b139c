// The camera options of the tool: calibration files as OpenCV, COLMAP and the JSON form
// write them (examples/calibration.yml, the same camera in tests/cli/cameras/), --intrinsics with --distortion, the misfit warning on
// stderr, and refusals that name the file, the key or line and what was expected.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// Turning the macro into a std::string first makes the following + a string concatenation, since
// two plain character pointers cannot be added.
std::string cameraFile(const std::string& name) { return std::string(VELTRANE_CLI_CAMERAS) + "/" + name; }

// The pixel file is the input of nearly all the tests here, and several results are tied to its
// contents: twelve points, one per line as x y z u v, made with the pose t = (0.1, 0.05, 4).
// Changing the file means changing the counts, the outlier numbers and the expected translation
// below.
const std::string rawPixels = examplePath("raw_pixels.txt");
const std::string calibration = examplePath("calibration.yml");

// The calibration of examples/calibration.yml on the command line.
const std::vector<std::string> calibrationOptions = {"--intrinsics", "536.07,536.02,342.37,235.54", "--distortion",
                                                     "-0.2651,-0.0467,0.00183,-0.00031,0.2523"};

// Takes the first list by value, so the shared constants such as calibrationOptions stay as they
// are, and appends the second in order. Calls are nested to build a command line from left to
// right: subcommand, then options, then the pixel file or "-".
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether this build reads the file's format (its parser is optional).
bool readable(const std::string& path)
{
    // Works on a whole command-line argument as well as on a path: "--camera=/x/camera.json" gives
    // "json". Without a dot rfind returns npos, and npos + 1 wraps to 0, so "pose" is compared as
    // a whole and matches no format.
    const std::string extension = path.substr(path.rfind('.') + 1);
#ifndef VELTRANE_CLI_READS_YAML
    // The three checks are compiled in only where the parser is absent, so a build with all of
    // them answers true for everything. The .txt form of COLMAP has no check and is expected to be
    // readable in each build.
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
    // The reference takes the calibration from the command line, not from a file, so it exists
    // whichever optional parsers this build has.
    const ToolRun reference = runTool(joined(joined({"pose"}, calibrationOptions), {rawPixels}));
    ASSERT_EQ(reference.status, 0) << reference.err;
    // An empty stderr also says that the misfit warning stays away when the distortion is given;
    // RawPixelsWithAPinholeWarnOnStderr holds the opposite case.
    EXPECT_EQ(reference.err, "");
    // The pose the pixels were made with: R of the rotation vector (0.1, -0.2, 0.05), t = (0.1, 0.05, 4).
    EXPECT_NE(reference.out.find("translation:\n  0.09999999999999"), std::string::npos) << reference.out;
    // Besides the file formats, the list covers both spellings of an option ("--camera X" and
    // "--camera=X") and the nine-number matrix separated by spaces. A new form needs at least
    // three arguments, because the failure messages below index arguments[2].
    const std::vector<std::vector<std::string>> forms = {
        {"pose", "--camera", calibration, rawPixels},
        {"pose", "--camera", cameraFile("calibration.xml"), rawPixels},
        {"pose", "--camera=" + cameraFile("camera.json"), rawPixels},
        {"pose", "--camera", cameraFile("cameras.txt"), "--camera-id", "2", rawPixels},
        {"pose", "--intrinsics", "536.07 0 342.37 0 536.02 235.54 0 0 1", "--distortion=-0.2651 -0.0467 0.00183 -0.00031 0.2523",
         rawPixels},
    };
    for (const auto& arguments : forms) {
        // All the arguments are asked, not just the one after --camera, because the path may be
        // glued to the option. The others (numbers, option names, the .txt pixel file) have no
        // optional extension and leave the answer true.
        bool formRead = true;
        for (const std::string& argument : arguments)
            formRead = formRead && readable(argument);
        if (!formRead)
            continue;
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 0) << arguments[2] << ": " << run.err;
        EXPECT_EQ(run.err, "") << arguments[2];
        // The printed text is compared whole, so a difference in the last printed digit of one
        // number fails. That is stricter than a tolerance and holds because each form has to end
        // in the same camera parameters.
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
    // The position is kept because both checks below start from it: the number begins 14
    // characters on, the length of "rms residual: ", and std::stod stops by itself at the unit
    // after it.
    const std::size_t at = linear.out.find("rms residual: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stod(linear.out.substr(at + 14)), 1e-4) << linear.out.substr(at);
    // Searching from the same position ties the unit to the text after the residual label and not
    // to an earlier mention of pixels in the output.
    EXPECT_NE(linear.out.find(" pixels\n", at), std::string::npos);

    // The same command with and without --refine gives two independent columns of distances for
    // the same points: the solver's own, and those of the refined pose they are measured against.
    const ToolRun distances = runTool(joined(joined({"distances"}, calibrationOptions), {rawPixels}));
    const ToolRun refined = runTool(joined(joined({"distances", "--refine"}, calibrationOptions), {rawPixels}));
    ASSERT_EQ(distances.status, 0) << distances.err;
    ASSERT_EQ(refined.status, 0) << refined.err;
    std::istringstream solver(distances.out), pose(refined.out);
    double a = 0, b = 0;
    int count = 0;
    // The streams are read in step and the loop ends as soon as either has no further number. The
    // tolerance is relative to the refined distance, so for a distance of 4 it is 4e-6.
    while (solver >> a && pose >> b) {
        EXPECT_NEAR(a, b, 1e-6 * b);
        ++count;
    }
    // Without this count the loop would pass on empty output or on output that starts with text,
    // since no comparison would have run. Twelve is the number of points in the pixel file.
    EXPECT_EQ(count, 12);
}

// The raw pixels through the pinhole of the same calibration: solved, with the warning.
TEST(CameraOptions, RawPixelsWithAPinholeWarnOnStderr)
{
    // The same pinhole is given once by numbers and once as camera 1 of the COLMAP file, so the
    // warning is shown not to depend on where the camera came from.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"pose", "--intrinsics", "536.07,536.02,342.37,235.54", rawPixels},
             {"pose", "--camera", cameraFile("cameras.txt"), "--camera-id", "1", rawPixels}}) {
        const ToolRun run = runTool(arguments);
        // Status 0 is part of the contract: a suspicious fit is reported, but the pose is still
        // delivered and scripts do not see a failure.
        EXPECT_EQ(run.status, 0);
        // Comparing the whole of stderr also fixes that a COLMAP camera used without
        // --pixel-origin prints no remark about pixel conventions.
        EXPECT_EQ(run.err, "veltrane: " + rawPixels +
                               ": warning: the residuals grow towards the image corners: is the image undistorted, "
                               "or the distortion given?\n");
    }
}

// One bad calibration file and the message it must produce. The text fields are bare pointers, so
// they have to point at string literals or other storage that outlives the tests; a pointer into a
// temporary std::string would dangle by the time the test runs.
struct CameraRefusal {
    const char* name;
    const char* fileName;  // written to a temporary file, or empty
    const char* text;
    std::vector<std::string> arguments;  // "FILE" stands for the written file
    const char* expected;                // stderr after "veltrane: FILE"
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// CameraRefusal. Without it a failing case would be shown as the raw bytes of the struct, pointers
// included, instead of its name.
void PrintTo(const CameraRefusal& c, std::ostream* os) { *os << c.name; }

// The fixture carries no state; it exists to turn each table row into a test of its own, so that a
// failing or skipped row does not stop the rest.
class CameraRefusals : public testing::TestWithParam<CameraRefusal> {};

// Writes the row's text to a file, runs the tool on it and compares status, stdout and the
// complete stderr. The pixel file passed along is a good one, so the refusal has to come from the
// camera file or its options.
TEST_P(CameraRefusals, NameTheFileTheKeyAndWhatWasExpected)
{
    const CameraRefusal& c = GetParam();
    // GTEST_SKIP returns from the test body, so nothing is written or run for a format this build
    // cannot read. The row is then reported as skipped and not as passed.
    if (!readable(c.fileName))
        GTEST_SKIP() << "this build has no reader of " << c.fileName;
    // The process id keeps test processes that run at the same time from writing each other's
    // files. Within one process the file name must tell the rows apart, which is why each row has
    // its own.
    const std::string path = ::testing::TempDir() + "veltrane_camera_" + std::to_string(getpid()) + "_" + c.fileName;
    writeFile(path, c.text);
    std::vector<std::string> arguments = c.arguments;
    // The placeholder is replaced only where it is a whole argument: a row has to write
    // "--camera", "FILE" as two entries, as "--camera=FILE" would reach the tool unchanged. The
    // list is a copy because the parameter is const.
    for (std::string& argument : arguments)
        if (argument == "FILE")
            argument = path;
    arguments.push_back(rawPixels);
    const ToolRun run = runTool(arguments);
    // Status 2 marks input or options that are refused, as distinct from status 1, which the
    // frames test below expects when the input is read but a frame yields no pose.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The expected text follows the path directly, so a row starts it with ":3: " where a line is
    // named and with ": " where the message concerns the file as a whole.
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
                      ": distortion_coefficients with camera_matrix: 14 distortion coefficients with the tilted-sensor "
                      "angles tauX, tauY = 0.01 and 0: a tilted sensor is not supported (only tauX = tauY = 0, which is "
                      "the 12-coefficient model)\n"},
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
                      {"pose", "--camera", "FILE", "--camera-id", "3"}, ": no camera with id 3 (the file has 1)\n"},
        // Files that could mean two cameras.
        CameraRefusal{"YamlKeyTwice", "n.yml",
                      "%YAML:1.0\n---\nK: [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\n"
                      "K: [500, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\n",
                      {"pose", "--camera", "FILE"}, ":4: key 'K' appears twice (also at line 3): expected each key once\n"},
        CameraRefusal{"YamlMatrixKeyTwice", "o.yml",
                      "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   rows: 3\n   cols: 3\n   dt: d\n"
                      "   data: [ 536., 0., 342., 0., 536., 235., 0., 0., 1. ]\n",
                      {"pose", "--camera", "FILE"}, ":5: key 'rows' appears twice (also at line 4): expected each key once\n"},
        CameraRefusal{"XmlKeyTwice", "p.xml",
                      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<K>536 0 342 0 536 235 0 0 1</K>\n"
                      "<K>500 0 342 0 536 235 0 0 1</K>\n</opencv_storage>\n",
                      {"pose", "--camera", "FILE"},
                      ":4: <K> appears twice in <opencv_storage> (also at line 3): expected each key once\n"},
        CameraRefusal{"JsonKeyTwice", "q.json", "{\"K\": [536, 0, 342, 0, 536, 235, 0, 0, 1], \"K\": [500, 0, 342, 0, 536, 235, 0, 0, 1]}",
                      {"pose", "--camera", "FILE"}, ": key 'K' appears twice in one object: expected each key once\n"},
        CameraRefusal{"CameraMatrixBesideADifferentK", "r.yml",
                      "camera_matrix: [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\n"
                      "K: [500, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\n",
                      {"pose", "--camera", "FILE"}, ": camera_matrix and K differ: expected one camera matrix\n"},
        CameraRefusal{"TwoDistortionsThatDiffer", "s.json",
                      "{\"K\": [536, 0, 342, 0, 536, 235, 0, 0, 1], \"D\": [0.1, 0, 0, 0], \"dist\": [0.2, 0, 0, 0]}",
                      {"pose", "--camera", "FILE"}, ": D and dist differ: expected one distortion\n"},
        CameraRefusal{"TwoYamlDocuments", "t.yml",
                      "%YAML:1.0\n---\nK: [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\n---\n"
                      "K: [500, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\n",
                      {"pose", "--camera", "FILE"}, ": 2 YAML documents ('---' between them): expected one calibration\n"},
        // yaml-cpp answers a ',' outside brackets with empty documents without end.
        CameraRefusal{"YamlStrayComma", "t2.yml", "%YAML:1.0\n,\n", {"pose", "--camera", "FILE"},
                      ":2: not YAML: ',' outside [...] or {...}\n"},
        CameraRefusal{"YamlAlias", "t3.yml",
                      "K: &k [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\ncamera_matrix: *k\n",
                      {"pose", "--camera", "FILE"},
                      ":2: YAML alias '*k': expected a calibration file without anchors and aliases\n"},
        CameraRefusal{"ColmapIdTwiceInTwoSpellings", "u.txt",
                      "1 PINHOLE 640 480 536 536 342 235\n01 PINHOLE 640 480 500 500 342 235\n",
                      {"pose", "--camera", "FILE", "--camera-id", "1"},
                      ":2: camera id 1 again (also at line 1): expected each id once\n"},
        CameraRefusal{"DistortionUnderAKeyNotRead", "v.yml",
                      "K: [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\ndistortion_params: [-0.26, -0.05, 0, 0]\n",
                      {"pose", "--camera", "FILE"},
                      ": key 'distortion_params' is not read: expected the distortion under distortion_coefficients, "
                      "dist_coeffs, distCoeffs, D, distortion_coeffs, dist or distortion\n"},
        CameraRefusal{"NegativeFocalLengthInAFile", "w.json",
                      "{\"camera_matrix\": [-536, 0, 342, 0, 536, 235, 0, 0, 1]}", {"pose", "--camera", "FILE"},
                      ": camera_matrix: PINHOLE parameter fx is -536: expected a focal length from 1 to 1e8 pixels\n"},
        CameraRefusal{"NegativeFocalLengthInColmap", "x.txt", "1 PINHOLE 640 480 536 -536 342 235\n",
                      {"pose", "--camera", "FILE"},
                      ":1: PINHOLE parameter fy is -536: expected a focal length from 1 to 1e8 pixels\n"},
        CameraRefusal{"FisheyeOptionAgainstTheFile", "y.yml",
                      "K: [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\nD: [-0.26, -0.05, 0, 0]\n"
                      "distortion_model: plumb_bob\n",
                      {"pose", "--fisheye", "--camera", "FILE"},
                      ": --fisheye, but the file's distortion_model is 'plumb_bob'\n"}));

// Refusals of the options themselves, which name no file.
TEST(CameraOptions, OptionRefusals)
{
    // The expected text is a std::string here because some rows build a path into it. The row with
    // nine numbers puts 1 where the matrix form requires 0, and its message quotes the argument
    // cut short: the last value is replaced by "...". Messages about how options combine end with
    // the hint to --help in the rows that have it, while those about a value or a file do not.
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
    // Unlike the file refusals, these rows share one test and use EXPECT, so a failing row is
    // reported and the next ones still run; the expected message identifies the row when the
    // status is wrong.
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.expected;
        EXPECT_EQ(run.err, c.expected);
        EXPECT_EQ(run.out, "");
    }
}

// The numbers of a text, in order.
std::vector<double> numbersIn(const std::string& text)
{
    // Collects numbers without knowing the layout of the text. From "t: 0.5 -2" it gives 0.5 and
    // -2: at "t" and ":" strtod converts nothing, then it takes " 0.5" with its leading space.
    // Digits inside a word count too, which is harmless when two outputs with the same wording are
    // compared.
    std::vector<double> numbers;
    for (std::size_t at = 0; at < text.size();) {
        const char* start = text.c_str() + at;
        char* end = nullptr;
        const double value = std::strtod(start, &end);
        // strtod leaves end at start when no number begins here. Moving on by one character is
        // what keeps the loop from standing still on text.
        if (end == start) {
            ++at;
            continue;
        }
        numbers.push_back(value);
        // Advancing by the characters consumed, not by one, prevents the tail of a number from
        // being read again: 12.5 would otherwise also yield 2.5, .5 and 5.
        at += std::size_t(end - start);
    }
    return numbers;
}

// A COLMAP camera's principal point is in COLMAP's pixels, whose top-left pixel is centred
// at (0.5, 0.5): the same points' pixels written as OpenCV's, half a pixel less in each axis,
// give the same pose with --pixel-origin opencv; colmap is the camera as given, and each
// says on stderr which convention it applied.
TEST(CameraOptions, PixelOriginTakesPixelsOfEitherConventionToTheSamePose)
{
    // The list ends before the pixel file on purpose: some runs below append the file, and others
    // pass the points through standard input.
    const std::vector<std::string> camera = {"pose", "--camera", cameraFile("cameras.txt"), "--camera-id", "2"};
    const ToolRun asGiven = runTool(joined(camera, {rawPixels}));
    const ToolRun colmap = runTool(joined(camera, {"--pixel-origin", "colmap", rawPixels}));
    ASSERT_EQ(asGiven.status, 0) << asGiven.err;
    // "colmap" must change nothing in the result, so the outputs are compared as text; the remark
    // about the convention goes to stderr and does not disturb them.
    EXPECT_EQ(colmap.out, asGiven.out);
    EXPECT_NE(colmap.err.find("pixels in COLMAP's convention"), std::string::npos) << colmap.err;

    std::istringstream lines(readFile(rawPixels));
    std::ostringstream opencvPixels;
    // Seventeen significant digits bring a double back exactly when it is read again. With the
    // default of six, a pixel such as 342.3712 would be cut to 342.371 and the poses would differ
    // by more than the tolerance below.
    opencvPixels.precision(17);
    for (std::string line; std::getline(lines, line);) {
        double x, y, z, u, v;
        // Blank lines, comments and lines without five numbers are dropped, so what goes to
        // standard input is the bare point list in its original order.
        if (line.empty() || line[0] == '#' || !(std::istringstream(line) >> x >> y >> z >> u >> v))
            continue;
        // Half a pixel less in u and v balances the move of the principal point by the same
        // amount: u - cx is 300 - 342.37 before and 299.5 - 341.87 after, the same up to rounding.
        opencvPixels << x << ' ' << y << ' ' << z << ' ' << u - 0.5 << ' ' << v - 0.5 << '\n';
    }
    // No file is named, so the tool reads the points from standard input.
    const ToolRun opencv = runTool(joined(camera, {"--pixel-origin=opencv"}), opencvPixels.str());
    ASSERT_EQ(opencv.status, 0) << opencv.err;
    // The message prints the moved point with full precision: 342.37 - 0.5 is shown as 341.87, but
    // 235.54 - 0.5 as 235.03999999999999, the neighbouring double and not a misprint.
    EXPECT_EQ(opencv.err, "veltrane: " + cameraFile("cameras.txt") +
                              ": pixels in OpenCV's convention (the centre of the top-left pixel at (0, 0)): the "
                              "COLMAP camera's principal point is moved by -0.5 px to (341.87, 235.03999999999999)\n");
    // The texts cannot be compared here, because subtracting 0.5 from pixel and principal point
    // rounds differently and may change last digits. The numbers are compared instead.
    const std::vector<double> expected = numbersIn(asGiven.out), found = numbersIn(opencv.out);
    // This has to be an ASSERT: the loop below indexes both lists by the length of the expected
    // one. The 1 in its tolerance keeps a number near zero from demanding an exact match.
    ASSERT_EQ(found.size(), expected.size()) << opencv.out;
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(found[k], expected[k], 1e-9 * (1.0 + std::fabs(expected[k]))) << "number " << k;

    // Without the option, pixels of the other convention are read half a pixel off.
    const ToolRun unconverted = runTool(camera, opencvPixels.str());
    // The counter-check to the comparison above: if half a pixel left the output unchanged, the
    // agreement would prove nothing about the conversion.
    EXPECT_NE(unconverted.out, asGiven.out);
}

// The option is accepted only together with a COLMAP camera. Intrinsics from the command line and
// a YAML calibration are both refused with the same text, so a user cannot believe a conversion
// took place that did not.
TEST(CameraOptions, PixelOriginRefusals)
{
    const std::string onlyColmap = "veltrane: --pixel-origin converts the principal point of a COLMAP cameras.txt "
                                   "(--camera FILE); other cameras are taken in the convention of the pixels\n"
                                   "Try 'veltrane pose --help'.\n";
    const struct {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{"pose", "--camera", cameraFile("cameras.txt"), "--camera-id", "2", "--pixel-origin", "centre", rawPixels},
         "veltrane: --pixel-origin: expected opencv or colmap, found 'centre'\nTry 'veltrane pose --help'.\n"},
        {{"pose", "--intrinsics", "536,536,342,235", "--pixel-origin", "opencv", rawPixels}, onlyColmap},
        {{"pose", "--camera", calibration, "--pixel-origin", "opencv", rawPixels}, onlyColmap},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.expected;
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
    // A focal length in millimetres puts the pixels hundreds of focal lengths out: said so.
    const ToolRun millimetres = runTool({"pose", "--intrinsics", "4,4,320,240", "--distortion", "-0.1,0,0,0"}, input);
    // The same pixels with f = 4: the first is (300 - 320) / 4 = 5 focal lengths out, and atan 5
    // is about 79 degrees. With k1 = -0.1 the peak is at about 1.22, so the very first line is
    // refused and the message adds the hint about units.
    EXPECT_EQ(millimetres.status, 2);
    EXPECT_EQ(millimetres.err, "veltrane: <stdin>:1: the pixel (300, 240) has no unique ray in the camera model: its "
                               "distortion folds back before it (5 focal lengths from the principal point, 79 degrees "
                               "off the axis: is the focal length in pixels?)\n");
}

}  // namespace

namespace {

// examples/raw_pixels.txt with the pixels of points 3, 7 and 10 moved 60 px away.
std::string rawPixelsWithOutliers()
{
    // Goes through the file line by line and rewrites three data lines, leaving comments and the
    // remaining points as they are, so that point numbers and line numbers both stay the same.
    std::istringstream lines(readFile(rawPixels));
    std::string text, line;
    int point = 0;
    while (std::getline(lines, line)) {
        // The order of the conditions does the counting: ++point is reached only for data lines,
        // since && stops at blank lines and comments, and it runs once per data line because it
        // stands first in the || chain. Point 1 is thus the first data line, matching the numbers
        // the tool prints.
        if (!line.empty() && line[0] != '#' && (++point == 3 || point == 7 || point == 10)) {
            std::istringstream values(line);
            double x, y, z, u, v;
            values >> x >> y >> z >> u >> v;
            std::ostringstream moved;
            // Full precision again, so that the shift is the one change made to the point and its
            // coordinates are not rounded on the way.
            moved.precision(17);
            // The shift is +60 in u and -45 in v, a distance of 75 px. The residual check in the
            // RANSAC test relies on this length.
            moved << x << ' ' << y << ' ' << z << ' ' << u + 60 << ' ' << v - 45;
            line = moved.str();
        }
        // std::getline removes the newline, so it is put back. This also ensures that the text
        // ends in one, which matters when it is joined with other text.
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
    // "-" makes the tool read the points from standard input, where the altered text is passed
    // without a temporary file.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("inliers: 9 of 12 (outliers: points 3, 7 and 10)\n"), std::string::npos) << run.out;
    // The exact pose: the inliers fit to rounding and each moved pixel is off by its 75 px.
    const std::size_t translation = run.out.find("translation:\n");
    ASSERT_NE(translation, std::string::npos) << run.out;
    // The offset 13 is the length of "translation:\n", so the stream starts at the first
    // component. A changed heading needs a changed offset.
    std::istringstream t(run.out.substr(translation + 13));
    double tx = 0.0, ty = 0.0, tz = 0.0;
    t >> tx >> ty >> tz;
    EXPECT_NEAR(tx, 0.1, 1e-12) << run.out;
    EXPECT_NEAR(ty, 0.05, 1e-12);
    EXPECT_NEAR(tz, 4.0, 1e-12);
    const std::size_t residuals = run.out.find("residuals (pixels):\n");
    ASSERT_NE(residuals, std::string::npos) << run.out;
    std::istringstream listed(run.out.substr(residuals + 20));
    // The starting values are chosen to fail: if the list is missing, a value the stream does not
    // reach keeps 1.0 or 0.0, and at least the second and third checks below break.
    double first = 1.0, second = 1.0, third = 0.0;
    listed >> first >> second >> third;
    EXPECT_LT(first, 1e-9);  // exact pixels: rounding of a few hundred pixels
    EXPECT_LT(second, 1e-9);
    // Point 3 is a moved one. With the pose unaffected by it, its residual is the shift itself; a
    // pose pulled towards the wrong pixels would make this smaller and the first two residuals
    // larger.
    EXPECT_NEAR(third, 75.0, 1e-9);  // √(60² + 45²)

    const ToolRun json = runTool(joined(joined({"pose", "--ransac=2", "--json"}, calibrationOptions), {"-"}), input);
    ASSERT_EQ(json.status, 0) << json.err;
    // The flags are in point order counted from 1: false stands at places 3, 7 and 10, the same
    // points the text output names.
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
    // The "# frame" lines split the input into two named frames. The clean file has to end in a
    // newline, or the second header would be glued to its last point and not start a line.
    const std::string frames = "# frame clean\n" + clean + "# frame moved\n" + moved;
    // The two modes differ in length, one word against two, and the branch below tells them apart
    // by that size. A further mode of one word would land in the wrong branch.
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"pose"}, std::vector<std::string>{"pose", "--ransac"}}) {
        const std::vector<std::string> arguments = joined(mode, calibrationOptions);
        // Each frame is first run alone with the same options, and its output serves as the
        // expected block in the joint run, so this test needs no numbers of its own.
        const ToolRun cleanAlone = runTool(joined(arguments, {"-"}), clean);
        const ToolRun movedAlone = runTool(joined(arguments, {"-"}), moved);
        // Two threads for two frames: the blocks must still come out in the order of the input,
        // whichever frame is solved first.
        const ToolRun run = runTool(joined(arguments, {"--threads", "2", "-"}), frames);
        ASSERT_EQ(cleanAlone.status, 0) << cleanAlone.err;
        if (mode.size() == 1) {
            // Least squares averages the wrong pixels in and is rejected.
            EXPECT_EQ(movedAlone.status, 1);
            EXPECT_EQ(run.status, 1) << run.err;
            // One bad frame does not cost the good one its result. It keeps its place in the
            // output as "no pose", the reason goes to stderr under the frame's name, and the
            // status of the whole run becomes 1.
            EXPECT_EQ(run.out, "# frame clean\n" + cleanAlone.out + "# frame moved\nno pose\n");
            EXPECT_NE(run.err.find("frame moved: inconsistent"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            // With RANSAC both frames have a pose, so the status is 0 and the joint output is
            // exactly the two single outputs under their headers.
            EXPECT_EQ(run.out, "# frame clean\n" + cleanAlone.out + "# frame moved\n" + movedAlone.out);
            EXPECT_NE(run.out.find("inliers: 9 of 12 (outliers: points 3, 7 and 10)"), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// Writes a camera file into the temporary directory and returns its path. The process id separates
// parallel runs; within a process a second call with the same name reuses the path, so two
// different texts need two names. The extension matters, because readable() judges the format by
// it.
std::string writtenCameraFile(const std::string& fileName, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "veltrane_camera_" + std::to_string(getpid()) + "_" + fileName;
    writeFile(path, text);
    return path;
}

// The calibration of examples/calibration.yml as other writers spell it: each is read as
// the same camera, so the pose has the same bits.
TEST(CameraOptions, OtherWritersFormsOfTheCalibrationGiveTheSamePose)
{
    const ToolRun reference = runTool({"pose", "--camera", calibration, rawPixels});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // cv2.FileStorage(..., cv2.FILE_STORAGE_WRITE) of python3-opencv 4.6 with a .json name.
    const std::string fileStorageJson =
        "{\n    \"image_width\": 640,\n    \"camera_matrix\": {\n        \"type_id\": \"opencv-matrix\",\n"
        "        \"rows\": 3,\n        \"cols\": 3,\n        \"dt\": \"d\",\n"
        "        \"data\": [ 5.3607000000000005e+02, 0.0, 3.4237000000000000e+02,\n"
        "            0.0, 5.3601999999999998e+02, 2.3553999999999999e+02, 0.0,\n            0.0, 1.0 ]\n    },\n"
        "    \"distortion_coefficients\": {\n        \"type_id\": \"opencv-matrix\",\n        \"rows\": 1,\n"
        "        \"cols\": 5,\n        \"dt\": \"d\",\n"
        "        \"data\": [ -2.6510000000000000e-01, -4.6699999999999998e-02,\n"
        "            1.8300000000000000e-03, -3.1000000000000000e-04,\n            2.5230000000000002e-01 ]\n    }\n}\n";
    // Nine plain numbers, row by row, without rows, cols or a type: the short way of writing the
    // matrix, shared by most of the forms below.
    const std::string flatK = "[536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]";
    const std::string coefficients = "[-0.2651, -0.0467, 0.00183, -0.00031, 0.2523]";
    // 20,000 cameras (1.3 MB), ids beyond 2^63 among them; camera 2 is the calibration.
    std::string manyCameras = "2 FULL_OPENCV 640 480 536.07 536.02 342.37 235.54 -0.2651 -0.0467 0.00183 -0.00031 "
                              "0.2523 0 0 0\n";
    // The ids run from 2^63 = 9223372036854775808 upwards. They fit an unsigned 64-bit integer but
    // not a signed one, so a reader using the signed type would fail on this file.
    for (unsigned k = 0; k < 20000; ++k)
        manyCameras += std::to_string(9223372036854775808ull + k) + " OPENCV 1920 1080 1450 1452 960 540 0.1 -0.2 0 0\n";
    // In same_twice.json the matrix stands under two keys with equal values and is accepted;
    // CameraMatrixBesideADifferentK above is the refused counterpart. In many.txt the camera is
    // FULL_OPENCV with three zeros at the end, which is the same lens as the five coefficients
    // elsewhere.
    const struct {
        const char* fileName;
        std::string text;
        std::vector<std::string> options;
    } forms[] = {
        {"storage.json", fileStorageJson, {}},
        {"kalibr.yml", "K: " + flatK + "\ndistortion_coeffs: " + coefficients + "\ndistortion_model: radtan\n", {}},
        {"dist.yml", "K: " + flatK + "\ndist: " + coefficients + "\n", {}},
        {"distortion.json", "{\"camera_matrix\": " + flatK + ", \"distortion\": " + coefficients + "}", {}},
        {"same_twice.json", "{\"camera_matrix\": " + flatK + ", \"K\": " + flatK + ", \"D\": " + coefficients + "}", {}},
        {"many.txt", manyCameras, {"--camera-id", "2"}},
    };
    for (const auto& form : forms) {
        if (!readable(form.fileName))
            continue;
        // The form's options go between the camera file and the pixel file, so that the pixel file
        // stays the last argument.
        std::vector<std::string> arguments = {"pose", "--camera", writtenCameraFile(form.fileName, form.text)};
        arguments.insert(arguments.end(), form.options.begin(), form.options.end());
        arguments.push_back(rawPixels);
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 0) << form.fileName << ": " << run.err;
        EXPECT_EQ(run.err, "") << form.fileName;
        EXPECT_EQ(run.out, reference.out) << form.fileName;
    }
    // Guards the purpose of the case: the text must stay above 1 MiB (1 << 20 bytes), so that
    // shortening the loop is noticed and the file still counts as a large one.
    ASSERT_GT(manyCameras.size(), std::size_t(1) << 20);
    // Without --camera-id the choice among 20,000 + 1 cameras is open, and the tool must refuse
    // it. The message gives the total and the first ids and then breaks off with "...", as a full
    // list would fill hundreds of kilobytes.
    const ToolRun unchosen = runTool({"pose", "--camera", writtenCameraFile("many.txt", manyCameras), rawPixels});
    EXPECT_EQ(unchosen.status, 2);
    EXPECT_NE(unchosen.err.find("20001 cameras (ids 2, 9223372036854775808, 9223372036854775809, "), std::string::npos)
        << unchosen.err.substr(0, 200);
    EXPECT_NE(unchosen.err.find(", ... (20001 in all)): choose one with --camera-id\n"), std::string::npos);
}

// Nesting of any depth ends in one short message, never in the parser's recursion, and no
// message repeats more than an excerpt of the file.
TEST(CameraOptions, DeepOrHugeFilesGiveAShortMessage)
{
    // Each text strains a reader in another way: brackets, indented lists or elements nested by
    // the thousand, a single token or string of over 100,000 characters, and aliases that
    // multiply. The lambdas are called on the spot to build texts that need a loop. The entry
    // deep.json must stay first, because the check after the loop takes its text from files[0].
    const struct {
        const char* fileName;
        std::string text;
    } files[] = {
        {"deep.json", "{\"K\": " + std::string(80000, '[') + std::string(80000, ']') + "}"},
        {"deep.yml", "K: " + std::string(80000, '[') + std::string(80000, ']') + "\n"},
        {"deep_block.yml", [] {
             std::string text = "K:\n";
             for (int level = 0; level < 2000; ++level)
                 text += std::string(std::size_t(level + 1), ' ') + "- \n";
             return text;
         }()},
        {"deep.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>" + std::string(80000 * 3, 'x') + "</opencv_storage>"},
        {"deep_elements.xml", [] {
             std::string text = "<?xml version=\"1.0\"?>\n<opencv_storage>";
             for (int level = 0; level < 80000; ++level)
                 text += "<a>";
             return text;
         }()},
        {"long_token.json", "{\"K\": [" + std::string(140000, '7') + "x]}"},
        {"long_string.json", "{\"K\": [\"" + std::string(140000, 'a') + "\"]}"},
        {"long_model.yml", "K: [536, 0, 342, 0, 536, 235, 0, 0, 1]\ndistortion_model: " + std::string(100000, 'q') + "\n"},
        {"long_line.txt", "1 PINHOLE " + std::string(200000, '9')},
        // Nine levels of ten aliases each: 10^9 nodes for a walk of the document.
        {"laughs.yml", [] {
             std::string text = "l0: &l0 [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
             for (int level = 1; level < 10; ++level) {
                 const std::string below = "*l" + std::to_string(level - 1);
                 text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + below;
                 for (int k = 1; k < 10; ++k)
                     text += ", " + below;
                 text += "]\n";
             }
             return text + "K: [536, 0, 342, 0, 536, 235, 0, 0, 1]\n";
         }()},
    };
    for (const auto& file : files) {
        if (!readable(file.fileName))
            continue;
        const std::string path = writtenCameraFile(file.fileName, file.text);
        const ToolRun run = runTool({"pose", "--camera", path, rawPixels});
        // Printing just the first 300 characters keeps the test's own report short in the very
        // case where the tool's message is too long.
        EXPECT_EQ(run.status, 2) << file.fileName << ": " << run.err.substr(0, 300);
        // The path is part of the message and its length depends on the temporary directory, so it
        // is added to the limit. That leaves 300 characters for the message itself, against inputs
        // of 100,000 and more.
        EXPECT_LT(run.err.size(), path.size() + 300) << file.fileName << ": " << run.err.substr(0, 300);
    }
    const ToolRun deep = runTool({"pose", "--camera", writtenCameraFile("deep.json", files[0].text), rawPixels});
    if (readable("deep.json")) {
        // The general limits above would also accept some other short refusal; this pins the
        // reason. The text has 80,000 levels against the 64 allowed, all on one line, hence ":1:".
        EXPECT_NE(deep.err.find(":1: nested deeper than 64 levels: expected a calibration file\n"), std::string::npos)
            << deep.err;
    }
}

// Four coefficients without a distortion_model are OpenCV's, and stderr says so; --fisheye
// takes them as cv::fisheye's, which is the OPENCV_FISHEYE camera of the same numbers.
TEST(CameraOptions, FourCoefficientsWithoutAModelAreNamedAndFisheyeChoosesTheOther)
{
    const std::string four = "K: [536.07, 0, 342.37, 0, 536.02, 235.54, 0, 0, 1]\nD: [-0.02, 0.01, -0.004, 0.001]\n";
    // The test compares a YAML file with JSON files that name their model outright, so it needs
    // both readers; with one of them it would have nothing to compare against.
    if (!readable("four.yml") || !readable("fisheye.json"))
        GTEST_SKIP() << "this build reads no YAML or no JSON";
    const std::string path = writtenCameraFile("four.yml", four);
    const ToolRun opencv = runTool({"pose", "--camera", path, rawPixels});
    const ToolRun named = runTool(
        {"pose", "--camera", writtenCameraFile("opencv.json", "{\"model\": \"OPENCV\", \"params\": [536.07, 536.02, "
                                                              "342.37, 235.54, -0.02, 0.01, -0.004, 0.001]}"),
         rawPixels});
    EXPECT_EQ(opencv.out, named.out);
    // rfind with position 0 looks for a match only at the start, so this asks whether stderr
    // begins with the note. More may follow: these coefficients are not the ones the pixels were
    // made with, so a further warning is possible.
    EXPECT_EQ(opencv.err.rfind("veltrane: " + path +
                                   ": note: 4 distortion coefficients and no distortion_model: read as OPENCV's k1, k2, "
                                   "p1, p2 (radial-tangential); --fisheye reads them as OPENCV_FISHEYE's k1, k2, k3, k4\n",
                               0),
              0u)
        << opencv.err;

    const ToolRun fisheye = runTool({"pose", "--fisheye", "--camera", path, rawPixels});
    const ToolRun namedFisheye = runTool(
        {"pose", "--camera",
         writtenCameraFile("fisheye.json", "{\"model\": \"OPENCV_FISHEYE\", \"params\": [536.07, 536.02, 342.37, 235.54, "
                                           "-0.02, 0.01, -0.004, 0.001]}"),
         rawPixels});
    EXPECT_EQ(fisheye.out, namedFisheye.out);
    // The same four numbers must lead to another result under --fisheye. If both readings printed
    // the same, the two equalities around this line could not show that the option has an effect.
    EXPECT_NE(fisheye.out, opencv.out);
    EXPECT_EQ(fisheye.err.rfind("veltrane: " + path +
                                    ": note: 4 distortion coefficients and no distortion_model: read as "
                                    "OPENCV_FISHEYE's k1, k2, k3, k4 (--fisheye)\n",
                                0),
              0u)
        << fisheye.err;
    // The flag also applies to coefficients given on the command line, here placed after
    // --distortion, and must give the same camera as the file with the model named.
    const ToolRun option = runTool({"pose", "--intrinsics", "536.07,536.02,342.37,235.54", "--distortion",
                                    "-0.02,0.01,-0.004,0.001", "--fisheye", rawPixels});
    EXPECT_EQ(option.out, namedFisheye.out);
}

}  // namespace
