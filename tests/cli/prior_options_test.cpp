// The pose command's options of what the caller knows: a start that cannot be refined
// leaves the output as without it, the priors reach the fit, and a malformed value is a
// usage error naming the option.
#include <gtest/gtest.h>

#include <string>

#include "tool_run.h"

namespace {


TEST(CliPriors, StartsAndPriorsReachTheFitAndBadValuesAreNamed)
{
    const std::string file = examplePath("box_pixels.txt");
    const ToolRun plain = runTool({"pose", "--intrinsics", "800,800,400,400", file});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Behind the camera: no refinement from there, the pose solved from nothing.
    const ToolRun behind = runTool({"pose", "--intrinsics", "800,800,400,400", "--initial-pose=0,0,0,0,0,-50", file});
    EXPECT_EQ(behind.out, plain.out);
    // A gravity prior of 1e-6 rad along the optical axis is far from this pose: it moves it.
    const ToolRun pulled = runTool({"pose", "--json", "--intrinsics", "800,800,400,400", "--gravity", "0,0,1,1e-6", file});
    EXPECT_NE(pulled.out, runTool({"pose", "--json", "--intrinsics", "800,800,400,400", file}).out);
    const ToolRun position =
        runTool({"pose", "--intrinsics", "800,800,400,400", "--position-prior=0,0,0,1e9", file});
    EXPECT_EQ(position.status, 0) << position.err;
    for (const char* bad : {"--gravity=0,0,0,1", "--gravity=0,1,0", "--initial-pose=1,2", "--position-prior=1,2,3,-1"}) {
        const ToolRun refused = runTool({"pose", "--intrinsics", "800,800,400,400", bad, file});
        EXPECT_EQ(refused.status, 2) << bad;
        const std::string name = std::string(bad).substr(0, std::string(bad).find('='));
        EXPECT_EQ(refused.err.rfind("veltrane: " + name, 0), 0u) << refused.err;
    }
}

// --point-sigma reads one more column; a file without it is refused naming the layout.
TEST(CliPriors, PointSigmaIsAColumnOfTheInput)
{
    const std::string plain = readFile(examplePath("box_pixels.txt"));
    std::string withSigmas;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find('\n', start);
        if (end == std::string::npos)
            end = plain.size();
        const std::string line = plain.substr(start, end - start);
        withSigmas += line + (line.empty() || line[0] == '#' ? "" : " 0.5") + "\n";
        start = end + 1;
    }
    const ToolRun weighted = runTool({"pose", "--intrinsics", "800,800,400,400", "--point-sigma", "-"}, withSigmas);
    EXPECT_EQ(weighted.status, 0) << weighted.err;
    const ToolRun missing = runTool({"pose", "--intrinsics", "800,800,400,400", "--point-sigma", "-"}, plain);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("expected 6 numbers (X Y Z px py sigma), found 5"), std::string::npos) << missing.err;
}

}  // namespace
