// `veltrane pose --rig FILE`: the stereo pair of examples/stereo_rig/ (OpenCV's sample
// photographs, corners and calibration stored), its cameras named or by index, frames and
// --ransac; and the refusals of a rig file or a camera column, each naming its line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// Runs the pose command with a rig file and checks that poses come out alike for cameras given by
// name or by index, for one frame or many, and that refusals point at the right line. The refusal
// tests build their input from short pieces, each a whole number of lines, so the expected line
// numbers can be counted from how the pieces are joined. Files made here go through temporary,
// whose path is also needed to spell out the expected message.
const std::string rigFile = examplePath("stereo_rig/rig.json");
const std::string pair = examplePath("stereo_rig/pair01.txt");

// The process id keeps test processes that run at the same time from overwriting each other's
// files. Within one process the caller must choose distinct names.
std::string temporary(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "veltrane_rig_" + std::to_string(getpid()) + "_" + name;
    writeFile(path, text);
    return path;
}

// The pair's lines with each camera's index in place of its name.
std::string byIndex(std::string text)
{
    for (const auto& [name, index] : {std::pair<std::string, std::string>{" left", " 0"}, {" right", " 1"}}) {
        // Looking for the name together with the newline limits the change to the last column:
        // "320 240 left\n" becomes "320 240 0\n". The newline is not replaced, and searching again
        // from the same position ends because the index never contains the name.
        for (std::size_t at = text.find(name + "\n"); at != std::string::npos; at = text.find(name + "\n", at))
            text.replace(at, name.size(), index);
    }
    return text;
}

TEST(RigOption, CamerasByNameOrIndexGiveTheSamePose)
{
    const ToolRun named = runTool({"pose", "--rig", rigFile, "--json", pair});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("\"rotation\""), std::string::npos);
    const ToolRun indexed = runTool({"pose", "--rig", rigFile, "--json", temporary("indexed.txt", byIndex(readFile(pair)))});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    // The outputs must agree to the last character, so neither the spelling of the cameras nor the
    // input's path may show in the JSON.
    EXPECT_EQ(indexed.out, named.out);
}

TEST(RigOption, FramesAndRansacWorkWithARig)
{
    const ToolRun run = runTool({"pose", "--rig", rigFile, "--json", "--ransac", examplePath("stereo_rig/pairs.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    // With frames, each result takes one line of JSON, so counting newlines counts the results.
    std::size_t lines = 0;
    for (char c : run.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 13u);
    EXPECT_NE(run.out.find("\"inliers\""), std::string::npos);
}

// A camera column that names no camera of the rig, or is missing, is refused by its line;
// in a file of frames only that frame is.
TEST(RigOption, CameraColumnRefusalsNameTheLine)
{
    const std::string line = "0 0 0 320 240 ";
    // Four valid lines that alternate between cameras 0 and 1. The line appended in each case is
    // therefore the fifth, hence ":5:". Index 2 is the first one beyond a rig of two cameras.
    const std::string good = line + "0\n" + "1 0 0 330 240 1\n" + "0 1 0 320 250 0\n" + "1 1 0 330 250 1\n";
    const struct {
        std::string name, text, expected;
    } cases[] = {
        {"index.txt", good + "2 2 0 340 260 2\n",
         ":5: camera '2': expected the index (0 to 1) or the name of a camera of the rig\n"},
        {"name.txt", good + "2 2 0 340 260 middle\n",
         ":5: camera 'middle': expected the index (0 to 1) or the name of a camera of the rig\n"},
        {"missing.txt", good + "2 2 0 340 260\n",
         ":5: expected 6 numbers (X Y Z px py CAMERA), found 5 numbers\n"},
    };
    for (const auto& c : cases) {
        const std::string path = temporary(c.name, c.text);
        const ToolRun run = runTool({"pose", "--rig", rigFile, path});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err, "veltrane: " + path + c.expected);
        EXPECT_EQ(run.out, "");
    }
    const std::string frames = temporary("frames.txt", "# frame a\n" + byIndex(readFile(pair)) + "# frame b\n" + good +
                                                           "2 2 0 340 260 7\n");
    const ToolRun run = runTool({"pose", "--rig", rigFile, "--json", frames});
    EXPECT_EQ(run.status, 2);
    // The key right after the frame's name tells the outcome: a solved frame goes on with its
    // distances. Status 2 comes from frame b alone, and frame a's pose is still printed.
    EXPECT_NE(run.out.find("{\"frame\": \"a\", \"distances\""), std::string::npos) << run.out;
    // The number counts through the whole input, not within the frame: one separator, the 109
    // lines of the pair, another separator, four good lines, then the bad one, 1 + 109 + 1 + 4 + 1
    // = 116. It changes if the pair's file gains or loses a line.
    EXPECT_NE(run.err.find(frames + ":116: camera '7'"), std::string::npos) << run.err;
}

// What is wrong with a rig file, said at the line of the value.
TEST(RigOption, RigFileRefusalsNameTheLine)
{
    const std::string camera = "    {\"model\": \"PINHOLE\", \"params\": [800, 800, 320, 240],\n";
    const std::string identity = "     \"cam_from_rig\": {\"R\": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], \"t\": [0, 0, 0]}}";
    const struct {
        std::string name, text, expected;
    } cases[] = {
        {"short_matrix.json",
         "{\"cameras\": [\n" + camera + identity + ",\n" + camera +
             "     \"cam_from_rig\": [[1, 0, 0, 0], [0, 1, 0, 0]]}\n]}\n",
         ":5: camera 1: cam_from_rig: expected {\"R\": 3 x 3 numbers, \"t\": 3 numbers} or a 3 x 4 matrix [R | t] "
         "(rows of numbers)"},
        {"not_rotation.json",
         "{\"cameras\": [\n" + camera + "     \"cam_from_rig\": {\"R\": [[2, 0, 0], [0, 1, 0], [0, 0, 1]], \"t\": [0, 0, 0]}}\n]}\n",
         ":3: camera 0: its cam_from_rig rotation is not a rotation (orthonormal, determinant +1, to 1e-6)"},
        {"no_pose.json", "{\"cameras\": [\n" + camera.substr(0, camera.size() - 2) + "}\n]}\n",
         ":2: camera 0: no cam_from_rig: expected the camera's pose on the rig"},
        {"unknown_key.json", "{\"cameras\": [\n" + camera + "     \"pose\": 1,\n" + identity + "\n]}\n",
         ":3: camera 0: unknown key \"pose\": expected name, model, params, calibration, camera_id, cam_from_rig"},
        {"bad_camera.json", "{\"cameras\": [\n    {\"model\": \"PINHOLE\", \"params\": [800, 320, 240],\n" + identity + "\n]}\n",
         ":2: camera 0: "},
        {"syntax.json", "{\"cameras\": [\n" + camera + identity + "\n\n]\n", ":6: an object not closed by '}': expected a JSON rig file"},
    };
    for (const auto& c : cases) {
        const std::string path = temporary(c.name, c.text);
        const ToolRun run = runTool({"pose", "--rig", path, pair});
        EXPECT_EQ(run.status, 2) << c.name;
        // Only the beginning is compared, since some expected texts stop early: the one for a bad
        // camera ends after "camera 0: " and leaves the wording of the reason open.
        EXPECT_EQ(run.err.rfind("veltrane: " + path + c.expected, 0), 0u) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "");
    }
    const ToolRun both = runTool({"pose", "--rig", rigFile, "--intrinsics", "800,800,320,240", pair});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.rfind("veltrane: --rig and --intrinsics exclude each other", 0), 0u) << both.err;
}

}  // namespace
