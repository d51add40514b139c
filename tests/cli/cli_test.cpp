// The command-line tool as a user runs it: the built program is started with files
// or standard input, and its standard output, standard error and exit status are
// compared exactly. Bad input must give one message naming the input and the line,
// status 2 and nothing on standard output; an unsolvable problem status 1.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// The example files and the output the README shows for them.
struct ExampleCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* expected;
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }

class ExampleFiles : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleFiles, GiveTheRecordedOutput)
{
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.back() = examplePath(arguments.back());
    const ToolRun run = runTool(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, readFile(examplePath(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ExampleFiles,
    ::testing::Values(
        ExampleCase{"FivePointDistances", {"distances", "five_points.txt"}, "five_points.expected"},
        ExampleCase{"FivePointDistancesAsJson", {"distances", "--json", "five_points.txt"},
                    "five_points.json.expected"},
        ExampleCase{"PoseFromPixels", {"pose", "--intrinsics", "800,800,400,400", "box_pixels.txt"},
                    "box_pixels.expected"},
        ExampleCase{"PoseFromPixelsAsJson",
                    {"pose", "--json", "--intrinsics=800,800,400,400", "box_pixels.txt"},
                    "box_pixels.json.expected"},
        // The solver's distances and their alignment, bit for bit as before refinement.
        ExampleCase{"LinearPoseFromPixels",
                    {"pose", "--linear", "--intrinsics", "800,800,400,400", "box_pixels.txt"},
                    "box_pixels.linear.expected"},
        ExampleCase{"LinearPoseFromPixelsAsJson",
                    {"pose", "--json", "--linear", "--intrinsics=800,800,400,400", "box_pixels.txt"},
                    "box_pixels.linear.json.expected"},
        ExampleCase{"RefinedDistancesFromPixels",
                    {"distances", "--refine", "--intrinsics", "800,800,400,400", "box_pixels.txt"},
                    "box_pixels.refined.expected"}),
    [](const ::testing::TestParamInfo<ExampleCase>& info) { return std::string(info.param.name); });

TEST(Cli, StandardInputGivesTheSameOutputAsTheFile)
{
    const std::string file = readFile(examplePath("five_points.txt"));
    const ToolRun fromDash = runTool({"distances", "-"}, file);
    const ToolRun fromNothing = runTool({"distances"}, file);
    const std::string expected = readFile(examplePath("five_points.expected"));
    EXPECT_EQ(fromDash.status, 0);
    EXPECT_EQ(fromDash.out, expected);
    EXPECT_EQ(fromNothing.out, expected);
}

TEST(Cli, LongFilesAreReadAcrossBlockBoundaries)
{
    // About 3 MB of comments and blank lines with the five correspondences spread
    // through it, lines of every offset against the reader's blocks, and comments far
    // longer than the longest line of data accepted.
    const std::string path = ::testing::TempDir() + "veltrane_cli_long_" + std::to_string(getpid()) + ".txt";
    const std::string file = readFile(examplePath("five_points.txt"));
    std::string text;
    std::size_t start = 0;
    for (int part = 0; part < 5; ++part) {
        for (int k = 0; k < 20000; ++k)
            text += k % 7 == 0 ? "\n" : "# " + std::string(std::size_t(k % 251), 'c') + "\n";
        std::size_t end = file.find('\n', start);
        while (file[start] == '#') {  // the example's own comment lines
            start = end + 1;
            end = file.find('\n', start);
        }
        text += file.substr(start, end - start) + " # " + std::string(70000, 'x') + "\n";
        start = end + 1;
    }
    writeFile(path, text);
    const ToolRun run = runTool({"distances", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, readFile(examplePath("five_points.expected")));
}

// The `count` numbers that follow `key` in a JSON text.
std::vector<double> numbersAfter(const std::string& text, const std::string& key, int count)
{
    std::vector<double> numbers;
    std::size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos)
        return numbers;
    at += key.size() + 2;
    while (int(numbers.size()) < count && at < text.size()) {
        const char c = text[at];
        if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            std::size_t used = 0;
            numbers.push_back(std::stod(text.substr(at), &used));
            at += used;
        } else {
            ++at;
        }
    }
    return numbers;
}

// The recovered pose against the camera the example files were made with.
struct PoseCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<double> rotation;     // row by row
    std::vector<double> translation;
    double tolerance;
};

void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class RecoveredPose : public ::testing::TestWithParam<PoseCase> {};

TEST_P(RecoveredPose, IsTheCameraOfTheExample)
{
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.back() = examplePath(arguments.back());
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> rotation = numbersAfter(run.out, "rotation", 9);
    const std::vector<double> translation = numbersAfter(run.out, "translation", 3);
    ASSERT_EQ(rotation.size(), 9u) << run.out;
    ASSERT_EQ(translation.size(), 3u) << run.out;
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(rotation[k], GetParam().rotation[k], GetParam().tolerance) << "R entry " << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(translation[k], GetParam().translation[k], GetParam().tolerance) << "t entry " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RecoveredPose,
    ::testing::Values(
        // Camera frame = object frame: R = I, t = 0, from exact rays.
        PoseCase{"FivePointsSeenFromTheOrigin",
                 {"pose", "--json", "five_points.txt"},
                 {1, 0, 0, 0, 1, 0, 0, 0, 1},
                 {0, 0, 0},
                 1e-9},
        // R = Rz(10°) Ry(20°) Rx(-125°), t = (-0.15, 0.05, 1.4); pixels rounded to
        // 0.01 px at focal length 800 move the pose by some 1e-5.
        PoseCase{"BoxFromRoundedPixels",
                 {"pose", "--json", "--intrinsics", "800,800,400,400", "box_pixels.txt"},
                 {0.9254165783983234, -0.17630963800865868, -0.33543862027321114,
                  0.16317591116653482, -0.6135129235613116, 0.7726419058258639,
                  -0.3420201433256687, -0.7697511313200571, -0.5389855446957563},
                 {-0.15, 0.05, 1.4},
                 1e-4},
        PoseCase{"BoxFromRoundedPixelsLinear",
                 {"pose", "--json", "--linear", "--intrinsics", "800,800,400,400", "box_pixels.txt"},
                 {0.9254165783983234, -0.17630963800865868, -0.33543862027321114,
                  0.16317591116653482, -0.6135129235613116, 0.7726419058258639,
                  -0.3420201433256687, -0.7697511313200571, -0.5389855446957563},
                 {-0.15, 0.05, 1.4},
                 1e-4}),
    [](const ::testing::TestParamInfo<PoseCase>& info) { return std::string(info.param.name); });

// Five valid correspondences, the object seen from the origin.
const std::string fivePoints = "0 0 5 0 0 5\n3 0 4 3 0 4\n0 4 3 0 4 3\n2 3 6 2 3 6\n1 4 8 1 4 8\n";

// n correspondences "i (i*i % 7) 5  0 0 1": object points in general position, never
// all equal, for the cases where only their count matters.
std::string numberedPoints(unsigned n)
{
    std::string text;
    for (unsigned i = 0; i < n; ++i)
        text += std::to_string(i) + " " + std::to_string(i * i % 7) + " 5 0 0 1\n";
    return text;
}

// n points on one line, each seen along itself from the origin.
std::string collinearPoints(unsigned n)
{
    std::string text;
    for (unsigned i = 1; i <= n; ++i) {
        const std::string p = std::to_string(i) + " " + std::to_string(2 * i) + " " + std::to_string(3 * i + 5);
        text += p + " " + p + "\n";
    }
    return text;
}

// The five points with their object coordinates multiplied by 1e-200: their spread's
// square underflows.
const std::string tinyObject =
    "0 0 5e-200 0 0 5\n3e-200 0 4e-200 3 0 4\n0 4e-200 3e-200 0 4 3\n2e-200 3e-200 6e-200 2 3 6\n"
    "1e-200 4e-200 8e-200 1 4 8\n";

const char* const degenerateText =
    "degenerate geometry such as collinear points, a repeated point or the camera centre in the "
    "plane of the points";

// Input the tool refuses: one message naming the input (and its line where there is
// one), the status (2 bad input or usage, 1 no solution) and nothing on stdout.
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string message;
    // Address space of the run, in MB; 0 for no limit.
    unsigned long memoryLimit = 0;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, GivesOneMessageItsStatusAndNoOutput)
{
#ifdef VELTRANE_SANITIZED
    // The sanitizers reserve terabytes of address space for their shadow memory.
    if (GetParam().memoryLimit)
        GTEST_SKIP() << "no address-space limit under the sanitizers";
#endif
    const ToolRun run = runTool(GetParam().arguments, GetParam().input, GetParam().memoryLimit);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Refusal,
    ::testing::Values(
        RefusalCase{"NotANumber", {"distances"}, "# header\n0 0 5 0 0 5\n3 0 four 3 0 4\n", 2,
                    "veltrane: <stdin>:3: column 3: expected a finite number, found 'four'\n"},
        RefusalCase{"NotFinite", {"distances"}, "0 0 5 0 0 nan\n", 2,
                    "veltrane: <stdin>:1: column 6: expected a finite number, found 'nan'\n"},
        RefusalCase{"Overflowing", {"pose"}, "0 0 5 0 0 1e999\n", 2,
                    "veltrane: <stdin>:1: column 6: expected a finite number, found '1e999'\n"},
        RefusalCase{"TooManyFields", {"distances"}, "\n0 0 5 0 0 5 1\n", 2,
                    "veltrane: <stdin>:2: expected 6 numbers (X Y Z u v w), found 7 numbers\n"},
        RefusalCase{"PixelsWithoutIntrinsics", {"pose"}, "# X Y Z px py\n0 0 5 400 400\n", 2,
                    "veltrane: <stdin>:2: expected 6 numbers (X Y Z u v w), found 5 numbers; pixel "
                    "input (X Y Z px py) needs --intrinsics fx,fy,cx,cy\n"},
        RefusalCase{"TooFewFieldsWithIntrinsics", {"distances", "--intrinsics", "800,800,400,400"},
                    "0 0 5 400\n", 2,
                    "veltrane: <stdin>:1: expected 5 numbers (X Y Z px py), found 4 numbers\n"},
        RefusalCase{"FewerThanFivePoints", {"distances"}, "0 0 5 0 0 5\n3 0 4 3 0 4 # two\n", 2,
                    "veltrane: <stdin>: expected at least 5 correspondences, found 2\n"},
        RefusalCase{"ZeroLengthRay", {"distances"}, "0 0 5 0 0 5\n3 0 4 0 0 0\n", 2,
                    "veltrane: <stdin>:2: zero-length image ray: expected a direction (u v w) "
                    "other than 0 0 0\n"},
        RefusalCase{"LineTooLong", {"distances"}, fivePoints + std::string(5000, '1') + "\n", 2,
                    "veltrane: <stdin>:6: line longer than 4096 bytes: expected a text file of "
                    "correspondences\n"},
        // The first line of a PNG file is text to the reader; the second is not.
        RefusalCase{"ImageFile", {"distances"}, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 2,
                    "veltrane: <stdin>:1: column 1: expected a finite number, found '\\x89PNG'\n"},
        RefusalCase{"BinaryData", {"distances"}, fivePoints + std::string("1 2 3\0\0\x01", 8), 2,
                    "veltrane: <stdin>:6: binary data (byte 0x00): expected a text file of "
                    "correspondences\n"},
        // "0 0" in UTF-16, little-endian with its byte-order mark, big-endian without.
        RefusalCase{"Utf16LittleEndian", {"distances"}, std::string("\xff\xfe" "0\0 \0" "0\0", 8), 2,
                    "veltrane: <stdin>: UTF-16 text; save the file as UTF-8\n"},
        RefusalCase{"Utf16BigEndianWithoutMark", {"distances"}, std::string("\0" "0\0 \0" "0", 6), 2,
                    "veltrane: <stdin>: UTF-16 text; save the file as UTF-8\n"},
        RefusalCase{"OneField", {"distances"}, "17\n", 2,
                    "veltrane: <stdin>:1: expected 6 numbers (X Y Z u v w), found 1 number\n"},
        RefusalCase{"MissingFile", {"distances", "/nonexistent/points.txt"}, "", 2,
                    "veltrane: /nonexistent/points.txt: cannot open: No such file or directory\n"},
        RefusalCase{"ZeroFocalLength", {"pose", "--intrinsics", "800,0,400,400"}, fivePoints, 2,
                    "veltrane: --intrinsics: expected fx,fy,cx,cy (four numbers, fx and fy positive) or a 3 x 3 "
                    "camera matrix fx,0,cx,0,fy,cy,0,0,1 (nine numbers, row-major), separated by commas or spaces, found '800,0,400,400'\n"},
        RefusalCase{"NegativeFocalLength", {"pose", "--intrinsics=-800,800,400,400"}, fivePoints, 2,
                    "veltrane: --intrinsics: expected fx,fy,cx,cy (four numbers, fx and fy positive) or a 3 x 3 "
                    "camera matrix fx,0,cx,0,fy,cy,0,0,1 (nine numbers, row-major), separated by commas or spaces, found '-800,800,400,400'\n"},
        RefusalCase{"InfiniteFocalLength", {"distances", "--intrinsics", "inf,800,400,400"}, fivePoints,
                    2,
                    "veltrane: --intrinsics: expected fx,fy,cx,cy (four numbers, fx and fy positive) or a 3 x 3 "
                    "camera matrix fx,0,cx,0,fy,cy,0,0,1 (nine numbers, row-major), separated by commas or spaces, found 'inf'\n"},
        RefusalCase{"UnknownOption", {"distances", "--fast"}, fivePoints, 2,
                    "veltrane: unknown option '--fast' for 'distances'\nTry 'veltrane distances --help'.\n"},
        // Comma-separated: the field is shown whole, with its column.
        RefusalCase{"CommaSeparatedField", {"distances"}, "0,0,5,0,0,5\n3,0,0.000000000000000000000e+00x,3,0,4\n", 2,
                    "veltrane: <stdin>:2: column 3: expected a finite number, found "
                    "'0.000000000000000000000e+00x'\n"},
        RefusalCase{"EmptyCsvField", {"distances"}, "x,y,z,u,v,w\n0,0,5,,0,5\n", 2,
                    "veltrane: <stdin>:2: column 4: expected a finite number, found an empty field\n"},
        // pandas writes its index as a first column without a name; a locale with decimal
        // commas separates by semicolons.
        RefusalCase{"CsvWithTheIndexOfADataFrame", {"pose", "--intrinsics", "800,800,400,400"},
                    ",X,Y,Z,px,py\n0,0,0,5,400,400\n", 2,
                    "veltrane: <stdin>:1: a header whose first column has no name, as pandas writes the index of "
                    "a DataFrame: write it with to_csv(index=False), or drop that column\n"},
        RefusalCase{"CsvSeparatedBySemicolons", {"pose", "--intrinsics", "800,800,400,400"},
                    "X;Y;Z;px;py\n0;0;5;400,5;400\n", 2,
                    "veltrane: <stdin>:1: fields separated by semicolons (as CSV of a locale with decimal commas): "
                    "expected commas or blanks between the fields and a point in the numbers\n"},
        RefusalCase{"HeaderOfPixelColumnsWithoutIntrinsics", {"pose"}, "X,Y,Z,px,py\n0,0,5,400,400\n", 2,
                    "veltrane: <stdin>:1: a header of 5 columns: expected 6 (X Y Z u v w); pixel input "
                    "(X Y Z px py) needs --intrinsics fx,fy,cx,cy\n"},
        // Focal lengths so small that the ray of a pixel off the principal point overflows.
        RefusalCase{"FocalLengthTooSmallForAPixel", {"pose", "--intrinsics", "1e-310,1e-310,400,400"},
                    "# X Y Z px py\n0 0 5 400 400\n1 0 5 500 400\n", 2,
                    "veltrane: --intrinsics: fx is 1e-310: expected a focal length from 1 to 1e8 pixels\n"},
        RefusalCase{"UnknownCommand", {"solve"}, fivePoints, 2,
                    "veltrane: unknown command 'solve'\nTry 'veltrane --help'.\n"},
        RefusalCase{"NoCommand", {}, "", 2,
                    "veltrane: expected a command: distances, pose or demo\nTry 'veltrane "
                    "--help'.\n"},
        // What the solver refuses, with its reason.
        RefusalCase{"FiveCollinearPoints", {"distances"}, collinearPoints(5), 1,
                    std::string("veltrane: <stdin>:3: no solution: the candidates for the distance "
                                "to this point are all negative or infinite (rays that do not fit "
                                "the points, or ") + degenerateText + ")\n"},
        RefusalCase{"CoincidentObjectPoints", {"pose", "--linear"}, "1 2 3 0 0 1\n1 2 3 0 1 1\n1 2 3 1 0 1\n1 2 3 1 1 1\n1 2 3 2 1 1\n", 1,
                    "veltrane: <stdin>: no solution: the object points all coincide, or their "
                    "spread is too small or too large for double precision (its square underflows "
                    "or overflows)\n"},
        RefusalCase{"ObjectScaledBy1e-200", {"distances"}, tinyObject, 1,
                    "veltrane: <stdin>: no solution: the object points all coincide, or their "
                    "spread is too small or too large for double precision (its square underflows "
                    "or overflows)\n"},
        RefusalCase{"MorePointsThanTheSolverTakes", {"distances"}, numberedPoints(41451), 1,
                    "veltrane: <stdin>: no solution: 41451 points are too many for the solver, "
                    "which takes at most 41450 (the coefficient matrix of a point must fit 32-bit "
                    "counts)\n"},
        // The estimate of a long solve is printed even when stderr is not a terminal.
        RefusalCase{"LongSolveRefusedAtItsFirstPoint", {"distances", "--threads", "1"}, collinearPoints(1100), 1,
                    std::string("veltrane: 1100 points take about 66 s to solve (the time grows "
                                "with n^3)\nveltrane: <stdin>:1: no solution: the distance to this "
                                "point is not determined (") + degenerateText + ")\n"},
        // The estimate follows the threads; the first failing point decides as on one.
        RefusalCase{"LongSolveOnTwoThreads", {"distances", "--threads=2"}, collinearPoints(2000), 1,
                    std::string("veltrane: 2000 points take about 4 min to solve on 2 threads (the "
                                "time grows with n^3)\nveltrane: <stdin>:1: no solution: the distance "
                                "to this point is not determined (") + degenerateText + ")\n"},
        RefusalCase{"ThreadCountNotPositive", {"distances", "--threads", "0"}, fivePoints, 2,
                    "veltrane: --threads: expected a positive count or 'all', found '0'\n"},
        // 41450 points are accepted, and their first pass asks for 34 GB.
        RefusalCase{"OutOfMemory", {"distances"}, numberedPoints(41450), 1,
                    "veltrane: 41450 points take about 41 days to solve (the time grows with "
                    "n^3)\nveltrane: <stdin>: out of memory: solving 41450 points needs about 69 "
                    "GB at a time\n",
                    1024}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

// Columns as tools write them: CSV with or without a header (quoted names, blanks after
// the commas, CRLF line ends), tabs, and a mixture of lines.
TEST(Cli, CommasTabsAndSpacesGiveTheSameDistances)
{
    const std::string expected = readFile(examplePath("five_points.expected"));
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"csv", "0,0,5,0,0,5\n3,0,4,3,0,4\n0,4,3,0,4,3\n2,3,6,2,3,6\n1,4,8,1,4,8\n"},
        {"csv with header", "X,Y,Z,u,v,w\n0,0,5,0,0,5\n3,0,4,3,0,4\n0,4,3,0,4,3\n2,3,6,2,3,6\n1,4,8,1,4,8\n"},
        {"quoted header, spaces, CRLF",
         "\"X\", \"Y\", \"Z\", \"u\", \"v\", \"w\"\r\n0, 0, 5, 0, 0, 5\r\n3, 0, 4, 3, 0, 4\r\n0, 4, 3, 0, 4, 3\r\n"
         "2, 3, 6, 2, 3, 6\r\n1, 4, 8, 1, 4, 8\r\n"},
        {"tabs", "0\t0\t5\t0\t0\t5\n3\t0\t4\t3\t0\t4\n0\t4\t3\t0\t4\t3\n2\t3\t6\t2\t3\t6\n1\t4\t8\t1\t4\t8\n"},
        {"header after comments, mixed lines",
         "# made by hand\nX Y Z u v w\n0,0,5,0,0,5 # csv\n3 0 4 3 0 4\n0\t4\t3\t0\t4\t3\n2,3,6, 2,3,6\n1 4 8 1 4 8\n"},
    };
    for (const auto& form : forms) {
        const ToolRun run = runTool({"distances"}, form.second);
        EXPECT_EQ(run.status, 0) << form.first << ": " << run.err;
        EXPECT_EQ(run.out, expected) << form.first;
    }
    // A header is the first line only: column names further down are a bad field.
    const ToolRun late = runTool({"distances"}, fivePoints + "X Y Z u v w\n");
    EXPECT_EQ(late.status, 2);
    EXPECT_EQ(late.err, "veltrane: <stdin>:6: column 1: expected a finite number, found 'X'\n");
}

// A ray of subnormal components is a direction like any other: the solver's exact
// distances, and no warning that they fit poorly.
TEST(Cli, SubnormalRayGivesTheDistancesWithoutAWarning)
{
    const ToolRun run = runTool({"distances"}, "0 0 5 0 0 5e-310\n" + fivePoints.substr(fivePoints.find('\n') + 1));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, readFile(examplePath("five_points.expected")));
    EXPECT_EQ(run.err, "");
}

TEST(Cli, Utf8ByteOrderMarkIsSkipped)
{
    const ToolRun run = runTool({"distances"}, "\xef\xbb\xbf" + readFile(examplePath("five_points.txt")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, readFile(examplePath("five_points.expected")));
}

// A terminal on stderr, through a pseudo-terminal: a solve estimated at more than two
// seconds draws its bar there and clears it before the message, stdout stays clean.
TEST(Cli, ProgressBarOnATerminalOnly)
{
    const ToolRun run = runTool({"distances", "--threads", "1"}, collinearPoints(400), 0, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string bar = "\rveltrane: [------------------------------] 0/400 points, about 3 s left";
    EXPECT_EQ(run.err.rfind(bar, 0), 0u) << run.err;
    const std::string cleared = "\r" + std::string(bar.size() - 1, ' ') + "\r";
    EXPECT_NE(run.err.find(cleared + "veltrane: <stdin>:1: no solution"), std::string::npos) << run.err;

    const ToolRun quiet = runTool({"distances"}, collinearPoints(400));
    EXPECT_EQ(quiet.err.find("points, about"), std::string::npos) << quiet.err;
}

TEST(Cli, MessagesNameTheFileGiven)
{
    const std::string path = ::testing::TempDir() + "veltrane_cli_points_" + std::to_string(getpid()) + ".txt";
    writeFile(path, fivePoints + "1 2\n");
    const ToolRun run = runTool({"distances", path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltrane: " + path + ":6: expected 6 numbers (X Y Z u v w), found 2 numbers\n");
}

// The box example with the pixels of its second and third rows exchanged: no pose
// explains it.
std::string swappedBox()
{
    std::istringstream in(readFile(examplePath("box_pixels.txt")));
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            rows.push_back(line);
    auto split = [](const std::string& row) {
        std::istringstream fields(row);
        std::vector<std::string> values;
        std::string value;
        while (fields >> value)
            values.push_back(value);
        return values;
    };
    std::vector<std::string> a = split(rows[1]), b = split(rows[2]);
    for (int k = 3; k < 5; ++k)
        std::swap(a[std::size_t(k)], b[std::size_t(k)]);
    auto join = [](const std::vector<std::string>& values) {
        std::string row;
        for (const std::string& v : values)
            row += v + " ";
        return row;
    };
    rows[1] = join(a);
    rows[2] = join(b);
    std::string text;
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

TEST(Cli, InconsistentInputGivesStatusOneWithTheFigure)
{
    const ToolRun run = runTool({"pose", "--intrinsics", "800,800,400,400"}, swappedBox());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("veltrane: <stdin>: inconsistent: RMS reprojection error ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("px, above the 5 px"), std::string::npos) << run.err;

    // With --json the rejected fit is printed, with its status, residuals and message.
    const ToolRun json = runTool({"pose", "--json", "--intrinsics", "800,800,400,400"}, swappedBox());
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, run.err);
    for (const char* key : {"\"distances\"", "\"rotation\"", "\"status\": \"inconsistent\"", "\"residuals\"",
                            "\"message\": \"inconsistent: RMS reprojection error "})
        EXPECT_NE(json.out.find(key), std::string::npos) << key << "\n" << json.out;
    const std::vector<double> residuals = numbersAfter(json.out, "residuals", 10);
    ASSERT_EQ(residuals.size(), 10u);
    EXPECT_GT(std::max(residuals[1], residuals[2]), 5.0);  // the exchanged rows fit worst
    const ToolRun refined = runTool({"distances", "--refine", "--json", "--intrinsics", "800,800,400,400"}, swappedBox());
    EXPECT_EQ(refined.status, 1);
    EXPECT_NE(refined.out.find("\"status\": \"inconsistent\""), std::string::npos) << refined.out;

    // A bound of one's own; the plain solver answers but warns.
    const ToolRun loose = runTool({"pose", "--max-rms", "1000", "--intrinsics", "800,800,400,400"}, swappedBox());
    EXPECT_EQ(loose.status, 0) << loose.err;
    const ToolRun plain = runTool({"distances", "--intrinsics", "800,800,400,400"}, swappedBox());
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out, "");
    EXPECT_EQ(plain.err.rfind("veltrane: <stdin>: warning: the distances fit the object poorly", 0), 0u) << plain.err;
    EXPECT_NE(plain.err.find("--refine"), std::string::npos);
}

// Several frames in one input: the box example, a malformed line, too few points, the
// box with two pixels exchanged, and the box again, each started by its separator.
std::string boxFrames()
{
    std::string box;
    std::istringstream in(readFile(examplePath("box_pixels.txt")));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            box += line + "\n";
    return "# a header comment\n# frame first\n" + box + "# frame bad\n0 0 0 1 2 3\n" + box +
           "#frame\n1 2 3 4 5\n# frame swapped\n" + swappedBox() + "# frame   last one  \n" + box;
}

TEST(Cli, FramesAreSolvedEachAsAloneAndBadOnesAreToldByNameAndLine)
{
    const std::vector<std::string> intrinsics = {"--intrinsics", "800,800,400,400"};
    std::vector<std::string> arguments = {"pose"};
    arguments.insert(arguments.end(), intrinsics.begin(), intrinsics.end());
    const std::string alone = readFile(examplePath("box_pixels.expected"));
    const ToolRun swapped = runTool(arguments, swappedBox());
    ASSERT_EQ(swapped.status, 1);
    const std::string swappedWhy = swapped.err.substr(std::string("veltrane: <stdin>: ").size());

    for (const char* threads : {"1", "3"}) {
        std::vector<std::string> threaded = arguments;
        threaded.insert(threaded.end(), {"--threads", threads});
        const ToolRun run = runTool(threaded, boxFrames());
        EXPECT_EQ(run.status, 2) << threads;
        EXPECT_EQ(run.out, "# frame first\n" + alone + "# frame bad\nno pose\n# frame 3\nno pose\n" +
                               "# frame swapped\nno pose\n# frame last one\n" + alone)
            << threads;
        EXPECT_EQ(run.err, "veltrane: <stdin>:14: frame bad: expected 5 numbers (X Y Z px py), found 6 numbers\n"
                           "veltrane: <stdin>:25: frame 3: expected at least 3 correspondences, found 1\n"
                           "veltrane: <stdin>:27: frame swapped: " + swappedWhy)
            << threads;
    }

    // One JSON object a line, each member as in the frame's own JSON.
    std::vector<std::string> json = arguments;
    json.push_back("--json");
    const ToolRun run = runTool(json, boxFrames());
    EXPECT_EQ(run.status, 2);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    // The line of a bad input is the line its message names.
    EXPECT_EQ(lines[1], "{\"frame\": \"bad\", \"line\": 14, \"status\": \"bad input\", \"message\": "
                        "\"<stdin>:14: frame bad: expected 5 numbers (X Y Z px py), found 6 numbers\"}");
    EXPECT_EQ(lines[3].rfind("{\"frame\": \"swapped\", \"line\": 27, \"status\": \"inconsistent\", ", 0), 0u);
    std::istringstream members(readFile(examplePath("box_pixels.json.expected")));
    for (std::string member; std::getline(members, member);) {
        if (member == "{" || member == "}")
            continue;
        member = member.substr(member.find_first_not_of(' '));
        if (member.back() == ',')
            member.pop_back();
        for (std::size_t k : {std::size_t(0), std::size_t(4)})
            EXPECT_NE(lines[k].find(member), std::string::npos) << member;
    }
    EXPECT_EQ(lines[0].rfind("{\"frame\": \"first\", \"distances\": [", 0), 0u) << lines[0];
    EXPECT_EQ(lines[4].rfind("{\"frame\": \"last one\", ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[4].back(), '}');
}

TEST(Cli, OnlyTheRefinedPoseSolvesFrames)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"distances", "--intrinsics", "800,800,400,400"},
          std::vector<std::string>{"pose", "--linear", "--intrinsics", "800,800,400,400"}}) {
        const ToolRun run = runTool(arguments, boxFrames());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "veltrane: <stdin>: several frames ('# frame' lines): only 'veltrane pose' without "
                           "--linear solves them\n");
    }
}

// A separator after correspondences that belong to no frame would leave them to the
// frame before it, or to none: the file is refused with the separator's line.
TEST(Cli, DataBeforeTheFirstFrameLineIsRefused)
{
    std::string input = readFile(examplePath("box_pixels.txt"));
    input.insert(input.find("0.40 0.30 0.20"), "# frame not one\n");
    const std::size_t firstData = std::count(input.begin(), input.begin() + input.find("\n0") + 1, '\n') + 1;
    const std::size_t separator = std::count(input.begin(), input.begin() + input.find("# frame not one"), '\n') + 1;
    const ToolRun run = runTool({"pose", "--intrinsics", "800,800,400,400"}, input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltrane: <stdin>:" + std::to_string(separator) +
                           ": a '# frame' line after correspondences that belong to no frame (from line " +
                           std::to_string(firstData) +
                           "): expected a '# frame' line before the first correspondence too, or none\n");
}

// Frame names are kept whole, byte for byte, in the text output, on stderr and in JSON
// Lines, which stay valid UTF-8: a name that is not UTF-8 has U+FFFD for each bad part.
TEST(Cli, FrameNamesAreKeptWholeAndPrintedAsUtf8)
{
    std::string box;
    std::istringstream in(readFile(examplePath("box_pixels.txt")));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            box += line + "\n";
    const std::string longA = "/data/session-2024-05-17/camera-left/image-000001.png";
    const std::string longB = "/data/session-2024-05-17/camera-left/image-000002.png";
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb7";
    const std::string latin1 = "Gr\xfc\xdf" "e \xed\xa0\x80 \xe2\x80";  // Latin-1, a surrogate, a cut sequence
    const std::string input = "# frame " + longA + "\n" + box + "# frame " + longB + "\n" + box + "# frame " + utf8 +
                              "\n" + box + "# frame " + latin1 + "\n" + box + "# frame " + longA + "x\n1 2 3 4 5\n";
    const ToolRun text = runTool({"pose", "--intrinsics", "800,800,400,400"}, input);
    EXPECT_EQ(text.status, 2);
    for (const std::string& name : {longA, longB, utf8, latin1})
        EXPECT_NE(text.out.find("# frame " + name + "\n"), std::string::npos) << name;
    EXPECT_NE(text.err.find("frame " + longA + "x: expected at least 3"), std::string::npos) << text.err;

    const ToolRun json = runTool({"pose", "--json", "--intrinsics", "800,800,400,400"}, input);
    std::vector<std::string> lines;
    std::istringstream out(json.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << json.out;
    EXPECT_EQ(lines[0].rfind("{\"frame\": \"" + longA + "\", ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"frame\": \"" + longB + "\", ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("{\"frame\": \"" + utf8 + "\", ", 0), 0u) << lines[2];
    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ(lines[3].rfind("{\"frame\": \"Gr" + replacement + replacement + "e " + replacement + replacement +
                                 replacement + " " + replacement + "\", ",
                             0),
              0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind("{\"frame\": \"" + longA + "x\", \"line\": ", 0), 0u) << lines[4];
}

// Lines that end in a CR alone (old Mac files) are lines, as LF and CR LF are.
TEST(Cli, LinesEndingInCarriageReturnsAreLines)
{
    const std::string lf = readFile(examplePath("box_pixels.txt"));
    const std::string frames = "# frame a\n" + lf + "# frame b\n" + lf;
    for (const std::string& input : {lf, frames}) {
        const ToolRun reference = runTool({"pose", "--intrinsics", "800,800,400,400"}, input);
        ASSERT_EQ(reference.status, 0) << reference.err;
        std::string cr = input, crlf;
        std::replace(cr.begin(), cr.end(), '\n', '\r');
        for (const char c : input)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        for (const std::string& ending : {cr, crlf}) {
            const ToolRun run = runTool({"pose", "--intrinsics", "800,800,400,400"}, ending);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, reference.out);
        }
    }
    // The line numbers of messages count CR-ended lines.
    const ToolRun bad = runTool({"pose"}, "0 0 5 0 0 1\r1 0 5 1 0 5\rx 0 5 0 1 5\r");
    EXPECT_EQ(bad.err, "veltrane: <stdin>:3: column 1: expected a finite number, found 'x'\n");
}

TEST(Cli, RefinedPoseJsonCarriesItsUncertainty)
{
    const ToolRun run = runTool({"pose", "--json", "--intrinsics", "800,800,400,400", examplePath("box_pixels.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* key : {"\"distances\"", "\"rotation\"", "\"translation\"", "\"camera_centre\"",
                            "\"status\": \"solved\"", "\"iterations\"", "\"residuals\"", "\"distance_sigma\"",
                            "\"covariance\"", "\"linear_distances\"", "\"planar\": false", "\"alternative\": null"})
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
    EXPECT_EQ(numbersAfter(run.out, "covariance", 36).size(), 36u);
}

TEST(Cli, MaximumRmsNeedsTheRefinedPose)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"pose", "--linear", "--max-rms", "2"}, std::vector<std::string>{"distances", "--max-rms", "2"}}) {
        const ToolRun run = runTool(arguments, fivePoints);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("veltrane: --max-rms applies to the refined pose only", 0), 0u) << run.err;
    }
    const ToolRun bad = runTool({"pose", "--max-rms", "-1"}, fivePoints);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "veltrane: --max-rms: expected a positive number, found '-1'\n");
}

// Every option a command's help lists is one the command takes, and an unknown option
// points to that help.
TEST(Cli, HelpListsTheOptionsTheCommandTakes)
{
    for (const char* command : {"distances", "pose"}) {
        const std::string help = runTool({command, "--help"}).out;
        const std::size_t start = help.find("\noptions:\n");
        ASSERT_NE(start, std::string::npos) << help;
        std::istringstream lines(help.substr(start + 10, help.find("\n\n", start + 1) - start - 10));
        std::string line;
        int listed = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("  --", 0) != 0)
                continue;
            // "--ransac[=T]" is the option --ransac with an optional value.
            const std::string option = line.substr(2, line.find_first_of(" [", 2) - 2);
            const ToolRun run = runTool({command, option, option == "--intrinsics" ? "800,800,400,400" : "1"});
            EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << command << " " << option << ": " << run.err;
            ++listed;
        }
        EXPECT_GE(listed, 5) << help;
    }
}

TEST(Cli, HelpAndVersion)
{
    for (const char* command : {"distances", "pose", "demo"}) {
        const ToolRun run = runTool({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out.rfind(std::string("usage: veltrane ") + command, 0), 0u) << run.out;
    }
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: veltrane <command>", 0), 0u);
    const ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("veltrane ") + VELTRANE_VERSION_TEXT + "\n");
}

TEST(Cli, DemoShowsTheTableAndThePoseError)
{
    const ToolRun run = runTool({"demo"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("true distance"), std::string::npos);
    EXPECT_NE(run.out.find("pose error: rotation"), std::string::npos);
    EXPECT_NE(run.out.find("refined pose error: rotation"), std::string::npos);
    EXPECT_NE(run.out.find("with 1 px of pixel noise"), std::string::npos);
}

// The documentation's examples of the tool: each "$ build/bin/veltrane ..." line of a
// shell block in README.md and docs/reference.md (also fed by "printf '...' |") prints
// the lines shown after it, standard output then standard error.
struct DocumentedRun {
    std::string document;
    std::string command;
    std::string shown;
};

// printf's escapes as the documentation uses them.
std::string printfText(const std::string& format)
{
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '\\' && i + 1 < format.size() && format[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string word; in >> word;)
        all.push_back(word.rfind("examples/", 0) == 0 ? examplePath(word.substr(9)) : word);
    return all;
}

std::vector<DocumentedRun> documentedRuns(const std::string& document)
{
    std::istringstream in(readFile(std::string(VELTRANE_SOURCE) + "/" + document));
    std::vector<DocumentedRun> runs;
    bool inBlock = false, inShell = false, afterPrompt = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            inShell = inBlock && line == "```sh";
            afterPrompt = false;
            continue;
        }
        if (!inShell)
            continue;
        if (line.rfind("$ ", 0) == 0) {
            runs.push_back({document, line.substr(2), ""});
            afterPrompt = true;
        } else if (afterPrompt) {
            runs.back().shown += line + "\n";
        }
    }
    return runs;
}

TEST(Cli, DocumentedExamplesPrintWhatTheDocumentationShows)
{
    int checked = 0;
    for (const char* document : {"README.md", "docs/reference.md"}) {
        for (const DocumentedRun& example : documentedRuns(document)) {
            std::string command = example.command, input;
            const std::size_t pipe = command.find("' | build/bin/veltrane ");
            if (command.rfind("printf '", 0) == 0 && pipe != std::string::npos) {
                input = printfText(command.substr(8, pipe - 8));
                command = command.substr(pipe + 4);
            }
            if (command.rfind("build/bin/veltrane ", 0) != 0)
                continue;  // cat, cmake and the like
            const ToolRun run = runTool(words(command.substr(19)), input);
            EXPECT_EQ(run.out + run.err, example.shown) << example.document << ": " << example.command;
            ++checked;
        }
    }
    EXPECT_GE(checked, 6);
}

// The README's table of exit statuses: every example command of a row ends with that
// row's status, and the table has a row for each status the tool's help names.
TEST(Cli, ReadmeTableOfExitStatusesHolds)
{
    std::istringstream in(readFile(std::string(VELTRANE_SOURCE) + "/README.md"));
    std::vector<int> statuses;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 6 || line.rfind("| ", 0) != 0 || line[2] < '0' || line[2] > '9' || line[3] != ' ')
            continue;
        const int status = line[2] - '0';
        statuses.push_back(status);
        const std::string examples = line.substr(line.rfind(" | ") + 3);
        int runs = 0;
        for (std::size_t at = examples.find("`veltrane "); at != std::string::npos;
             at = examples.find("`veltrane ", at + 1)) {
            const std::string command = examples.substr(at + 10, examples.find('`', at + 1) - at - 10);
            const ToolRun run = runTool(words(command));
            EXPECT_EQ(run.status, status) << command << "\n" << run.err;
            ++runs;
        }
        EXPECT_GT(runs, 0) << line;
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(runTool({"--help"}).out.find("exit status: 0 solved, 1 no solution, 2 bad input or usage"),
              std::string::npos);
}

}  // namespace

namespace {

// Four wrong matches among 24 marks: least squares refuses the fit and names the points
// far off; --ransac leaves exactly the four out, in text and JSON; the threshold option
// is checked like the others.
TEST(Cli, RansacLeavesTheWrongMatchesOut)
{
    const std::string file = examplePath("wrong_matches.txt");
    const ToolRun plain = runTool({"pose", "--intrinsics", "800,800,400,400", file});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("hint: points 5 and 11 fit far worse than the others"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("'veltrane pose --ransac'"), std::string::npos) << plain.err;

    const ToolRun robust = runTool({"pose", "--ransac", "--intrinsics", "800,800,400,400", file});
    ASSERT_EQ(robust.status, 0) << robust.err;
    EXPECT_EQ(robust.err, "");
    EXPECT_NE(robust.out.find("\ninliers: 20 of 24 (outliers: points 5, 11, 18 and 22)\n"), std::string::npos) << robust.out;

    const ToolRun json = runTool({"pose", "--ransac=3", "--json", "--intrinsics", "800,800,400,400", file});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string expected = "\"inliers\": [";
    for (int i = 1; i <= 24; ++i)
        expected += std::string(i > 1 ? ", " : "") + (i == 5 || i == 11 || i == 18 || i == 22 ? "false" : "true");
    EXPECT_NE(json.out.find(expected + "]"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"inlier_count\": 20"), std::string::npos);
    EXPECT_NE(json.out.find("\"status\": \"solved\""), std::string::npos);

    const ToolRun bad = runTool({"pose", "--ransac=0", "--intrinsics", "800,800,400,400", file});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "veltrane: --ransac: expected a positive threshold, found '0'\n");
    const ToolRun both = runTool({"pose", "--ransac", "--linear", file});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.rfind("veltrane: --ransac and --linear exclude each other", 0), 0u) << both.err;
}

// "--ransac 3" is the threshold 3, as "--ransac=3" is, not a file named 3; a number that is
// meant as a file is given as ./3. A threshold for rays is an angle below 1.5 rad, and one
// in pixels is named as such.
TEST(Cli, RansacTakesItsThresholdAfterASpace)
{
    const std::string file = examplePath("wrong_matches.txt");
    const ToolRun equals = runTool({"pose", "--ransac=3", "--json", "--intrinsics", "800,800,400,400", file});
    const ToolRun spaced = runTool({"pose", "--ransac", "3", "--json", "--intrinsics", "800,800,400,400", file});
    ASSERT_EQ(equals.status, 0) << equals.err;
    EXPECT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(spaced.out, equals.out);
    const ToolRun rays = runTool({"pose", "--ransac", "4", examplePath("five_points.txt")});
    EXPECT_EQ(rays.status, 2);
    EXPECT_EQ(rays.err, "veltrane: " + examplePath("five_points.txt") +
                            ": no pose: bad input: the robust option thresholdRadians is 4: expected an inlier threshold for "
                            "rays in radians, above 0 and below 1.5 rad\n");
}

}  // namespace

namespace {

// Exact pixels of the camera R = I, t = (0, 0, 4), f = 800, c = (400, 400), not coplanar.
const std::string fourExactPoints = "0 0 0 400 400\n2 0 0 800 400\n0 1 0 400 600\n1 1 4 500 500\n";

// The translations of the JSON pose and of its alternatives.
std::vector<std::vector<double>> translationsIn(const std::string& json)
{
    std::vector<std::vector<double>> found;
    for (std::size_t at = json.find("\"translation\""); at != std::string::npos;
         at = json.find("\"translation\"", at + 1))
        found.push_back(numbersAfter(json.substr(at), "translation", 3));
    return found;
}

// `pose` takes four points and gives the pose, and three, where it prints every pose that
// fits (the truth among them) with exit status 1; the solver's commands still need five.
TEST(Cli, PoseTakesFourPointsAndPrintsEveryPoseOfThree)
{
    const std::vector<std::string> pinhole = {"--intrinsics", "800,800,400,400"};
    const ToolRun four = runTool({"pose", "--json", pinhole[0], pinhole[1]}, fourExactPoints);
    ASSERT_EQ(four.status, 0) << four.err;
    const std::vector<double> t = numbersAfter(four.out, "translation", 3);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(t[0], 0.0, 1e-9);
    EXPECT_NEAR(t[1], 0.0, 1e-9);
    EXPECT_NEAR(t[2], 4.0, 1e-9);
    EXPECT_EQ(four.out.find("\"alternatives\""), std::string::npos);

    const std::string three = fourExactPoints.substr(0, fourExactPoints.rfind("1 1 4"));
    const ToolRun json = runTool({"pose", "--json", pinhole[0], pinhole[1]}, three);
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"status\": \"underdetermined\""), std::string::npos) << json.out;
    const std::vector<std::vector<double>> poses = translationsIn(json.out);
    ASSERT_GE(poses.size(), 2u) << json.out;
    EXPECT_NE(json.err.find("three points do not determine the pose; " + std::to_string(poses.size()) + " poses fit"),
              std::string::npos)
        << json.err;
    bool truthFound = false;
    for (const std::vector<double>& p : poses)
        truthFound = truthFound || (std::fabs(p[0]) < 1e-9 && std::fabs(p[1]) < 1e-9 && std::fabs(p[2] - 4) < 1e-9);
    EXPECT_TRUE(truthFound) << json.out;
    const ToolRun text = runTool({"pose", pinhole[0], pinhole[1]}, three);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("pose 2 of " + std::to_string(poses.size()) + " that fit"), std::string::npos) << text.out;

    // As frames of a file: the three-point frame's poses on its JSON line, the four-point
    // frame solved; the file's status is that of a frame without one pose.
    const ToolRun frames = runTool({"pose", "--json", pinhole[0], pinhole[1]},
                                   "# frame three\n" + three + "# frame four\n" + fourExactPoints);
    EXPECT_EQ(frames.status, 1);
    const std::size_t secondLine = frames.out.find('\n') + 1;
    EXPECT_EQ(frames.out.rfind("{\"frame\": \"three\", ", 0), 0u) << frames.out;
    EXPECT_LT(frames.out.find("\"alternatives\": [{"), secondLine) << frames.out;
    EXPECT_EQ(frames.out.compare(secondLine, 18, "{\"frame\": \"four\", "), 0) << frames.out;

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"pose", "--linear", pinhole[0], pinhole[1]},
          std::vector<std::string>{"distances", "--refine", pinhole[0], pinhole[1]}}) {
        const ToolRun refused = runTool(arguments, fourExactPoints);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "veltrane: <stdin>: expected at least 5 correspondences, found 4\n");
    }
    const ToolRun robust = runTool({"pose", "--ransac", pinhole[0], pinhole[1]}, three);
    EXPECT_EQ(robust.status, 2);
    EXPECT_NE(robust.err.find("at least 4 needed for the robust pose"), std::string::npos) << robust.err;
}

}  // namespace
