// The points a least-squares fit names as fitting far worse than the others: never the
// largest residuals of clean Gaussian noise, however many points (10⁶ here), nor the
// heavier-tailed errors of real corners within what the fit allows; always points moved
// well beyond both.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pose/fit_verdict.h"
#include "pose_scenes.h"

namespace {

using veltrane::PoseResult;

// A described fit of these residuals, judged against the default limit of 5 px.
PoseResult judged(const std::vector<double>& residuals)
{
    PoseResult result;
    result.pixelUnits = true;
    result.residuals = residuals;
    double sum = 0.0;
    for (double r : residuals)
        sum += r * r;
    result.rms = std::sqrt(sum / double(residuals.size()));
    veltrane::pose_detail::judgeFit(result, veltrane::PoseOptions().maximumRmsPixels);
    return result;
}

// The length of a 2-D Gaussian of σ per axis.
double residualOfNoise(veltrane_scenes::SceneRandom& random, double sigma)
{
    return sigma * std::hypot(random.normal(), random.normal());
}

// 10⁶ residuals of clean noise at 1, 2 and 3 px name nothing (the largest of them is
// about 5.3 σ, beyond the median plus 6 robust deviations); ten of them moved to 10 σ + 5
// px are exactly the ones named, the robust scale taken from a sample of the residuals.
TEST(OutlierHint, MillionsOfCleanResidualsNameNothingAndTheMovedOnesExactly)
{
    for (double sigma : {1.0, 2.0, 3.0}) {
        veltrane_scenes::SceneRandom random(7 + std::uint64_t(sigma));
        std::vector<double> residuals(1000000);
        for (double& r : residuals)
            r = residualOfNoise(random, sigma);
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        EXPECT_TRUE(judged(residuals).suspectedOutliers.empty());
        std::vector<std::size_t> moved;
        for (std::size_t i = 31; i < residuals.size(); i += 99991) {
            residuals[i] = 10.0 * sigma + 5.0;
            moved.push_back(i);
        }
        EXPECT_EQ(judged(residuals).suspectedOutliers, moved);
    }
}

// Chessboard corners as a good calibration leaves them: most within 0.6 px, a few at the
// board's edge out to 4.8 px (the figures of a real photograph). Nothing is named; five
// corners 10 px off are.
TEST(OutlierHint, HeavyTailsWithinTheLimitAreNotWrongCorrespondences)
{
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        veltrane_scenes::SceneRandom random(seed);
        std::vector<double> residuals(54);
        for (double& r : residuals)
            r = residualOfNoise(random, 0.5);
        for (std::size_t i : {0u, 18u, 27u, 45u})
            residuals[i] = random.uniform(1.5, 4.8);
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_TRUE(judged(residuals).suspectedOutliers.empty());
        for (std::size_t i : {3u, 9u, 30u, 40u, 52u})
            residuals[i] = random.uniform(7.0, 12.0);
        EXPECT_EQ(judged(residuals).suspectedOutliers, (std::vector<std::size_t>{3, 9, 30, 40, 52}));
    }
}

// End to end: a chessboard of 54 corners with 0.3 px noise and five corners moved 10 px
// names those five, and the clean board none.
TEST(OutlierHint, FiveCornersMovedOnABoardAreNamed)
{
    using namespace pose_test;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        veltrane_scenes::Scene scene =
            veltrane_scenes::makeScene(seed, veltrane_scenes::SceneOptions{54, veltrane_scenes::SceneKind::planar, 0.3, 1.0});
        const Flat clean = flatten(scene);
        const PoseResult fit = veltrane::estimatePose(54, clean.points.data(), clean.pixels.data(), sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_TRUE(fit.suspectedOutliers.empty());
        veltrane_scenes::SceneRandom random(seed + 77);
        const std::vector<std::size_t> moved = {2, 11, 25, 38, 50};
        for (std::size_t i : moved) {
            const double angle = random.uniform(0, 6.283185307179586);
            scene.pixels[i] = {scene.pixels[i][0] + 10.0 * std::cos(angle), scene.pixels[i][1] + 10.0 * std::sin(angle)};
        }
        const Flat off = flatten(scene);
        const PoseResult named = veltrane::estimatePose(54, off.points.data(), off.pixels.data(), sceneIntrinsics());
        EXPECT_EQ(named.suspectedOutliers, moved) << describe(named);
    }
}

}  // namespace
