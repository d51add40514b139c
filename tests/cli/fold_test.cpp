// Pixels beyond the fold of the distortion's polynomial (k1 < 0) with exact projections:
// the tool hands them to the library, which fits them where the residual is formed, in
// the raw image; only a refusal of the library is named by the line, as before.
#include <string>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// Five points 72 to 74 degrees off the axis, beyond the fold of k1 = -0.1 (61 degrees),
// and five ordinary ones, seen from R = I, t = (0.1, 0.05, 0).
const std::string beyondTheFold =
    "2.7092616696890124 0.1501803196701072 4.952487411415408 594.44902997846498 259.55648886218626\n"
    "0.17694295473642799 0.17130634225285962 3.7529731687545453 356.86355265741207 269.45782826944202\n"
    "-1.1614211591299282 -2.1232541504950722 4.743270548375313 210.81082964964224 26.722830357405797\n"
    "-1.227189119505059 0.74738507036200219 3.9543070476784123 179.21090257976314 339.5956423017393\n"
    "-0.44391432807014786 1.3326456390611279 4.9683059998622427 285.67381110931308 378.00226248676745\n"
    "-15.273896080476408 2.9737132515417399 4.8580527755308385 342.387604866613 235.5388057789221\n"
    "10.460499955417239 8.5527230567954344 4.4097294911294851 374.96449722533509 284.77480702445371\n"
    "5.637499104171015 9.731848128028286 3.2667915109033863 139.92282110702479 -67.013139919151911\n"
    "12.88677348547019 -0.57062543705178292 4.0004523786974922 229.82179166038532 243.61514499208644\n"
    "6.9513076770787778 -9.753564593702631 3.4475422935564319 104.68292255073879 536.30577260837276\n";

TEST(PixelsBeyondTheFold, AreFittedByProjection)
{
    const ToolRun run = runTool({"pose", "--intrinsics", "500,500,320,240", "--distortion", "-0.1,0,0,0"}, beyondTheFold);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("translation:\n  0.1000000000000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("rms residual: "), std::string::npos);
    const ToolRun robust =
        runTool({"pose", "--ransac", "--intrinsics", "500,500,320,240", "--distortion", "-0.1,0,0,0"}, beyondTheFold);
    EXPECT_EQ(robust.status, 0) << robust.err;
    EXPECT_NE(robust.out.find("inliers: 10 of 10"), std::string::npos) << robust.out;
}

}  // namespace
