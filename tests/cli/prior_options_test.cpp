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

}  // namespace
