// What --json says beside the pose: the camera warnings and the points that fit far worse,
// as stderr has them, and the robust answer without a pose, whose JSON is printed too.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// The hint on stderr names points 5 and 11; the JSON has them under "suspected_outliers",
// numbered alike, and its camera warnings (none here) under "warnings".
TEST(JsonAnswers, SuspectedOutliersAndWarningsAreKeys)
{
    const ToolRun wrong = runTool({"pose", "--json", "--intrinsics", "800,800,400,400", examplePath("wrong_matches.txt")});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("hint: points 5 and 11"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.out.find("\n  \"suspected_outliers\": [5, 11]"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("\n  \"warnings\": []"), std::string::npos) << wrong.out;

    // Raw pixels through a pinhole: the warning of stderr, in the JSON.
    const ToolRun raw = runTool({"pose", "--json", "--intrinsics", "536.07,536.02,342.37,235.54", examplePath("raw_pixels.txt")});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_NE(raw.out.find("\n  \"warnings\": [\"the residuals grow towards the image corners: is the image "
                           "undistorted, or the distortion given?\"]"),
              std::string::npos)
        << raw.out;
    EXPECT_NE(raw.out.find("\n  \"suspected_outliers\": []"), std::string::npos) << raw.out;
}

// Rays that are all one direction give no sample a pose: the robust answer has no inliers,
// exit status 1, and its JSON still says so on stdout.
TEST(JsonAnswers, RobustAnswerWithoutInliersIsPrinted)
{
    const std::string sameRay = "0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n1 1 1 0 0 1\n2 0 1 0 0 1\n";
    const ToolRun run = runTool({"pose", "--ransac", "--json"}, sameRay);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\"status\": \"inconsistent\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"inlier_count\": 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"inliers\": [false, false, false, false, false]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"message\": \"inconsistent: 0 of 5 points are inliers"), std::string::npos) << run.out;
}

}  // namespace
