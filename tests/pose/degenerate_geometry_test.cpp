// Points that determine no pose: on a line (exactly, or within the noise of their image),
// and an image a fraction of a pixel across, as a file with its pixel and object columns
// swapped gives. Least squares and the robust pose say "degenerate geometry", never
// "solved", whichever pose they might have fitted.
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseStatus;
using veltrane_scenes::SceneRandom;
using V = veltrane_scenes::Vector3;

struct Correspondences {
    std::vector<double> points;  // n × 3
    std::vector<double> pixels;  // n × 2
};

// Object points seen by the camera at a random pose, 6 units away, imaged with the
// scene intrinsics and Gaussian noise of `noise` px.
Correspondences imaged(SceneRandom& random, const std::vector<V>& object, double noise)
{
    const veltrane_scenes::Rotation rotation = random.rotation();
    const V translation = {random.uniform(-0.5, 0.5), random.uniform(-0.5, 0.5), 6.0};
    Correspondences c;
    for (const V& X : object) {
        const V x = rotation.apply(X) + translation;
        c.points.insert(c.points.end(), {X.x, X.y, X.z});
        c.pixels.push_back(veltrane_scenes::focalLength * x.x / x.z + veltrane_scenes::principalX + noise * random.normal());
        c.pixels.push_back(veltrane_scenes::focalLength * x.y / x.z + veltrane_scenes::principalY + noise * random.normal());
    }
    return c;
}

// n points on a line through a random point along a random direction, each moved off it
// by `offset` (units) along a random perpendicular: 0 is a line to rounding.
std::vector<V> nearlyOnALine(SceneRandom& random, std::size_t n, double offset)
{
    const V origin = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
    const V direction = random.unitVector();
    std::vector<V> object;
    for (std::size_t i = 0; i < n; ++i) {
        const V aside = veltrane_scenes::cross(direction, random.unitVector());
        object.push_back(origin + random.uniform(-1.5, 1.5) * direction + (offset / norm(aside)) * aside);
    }
    return object;
}

// A chessboard of 9 × 6 corners `square` apart, 6 units away, written `u v X Y Z` and read
// as `X Y Z u v`: object points (u, v, X) in pixels, and "pixels" (Y, 0): a line, and in
// metres (25 mm squares) all within 0.2 of each other.
Correspondences swappedColumns(SceneRandom& random, double square)
{
    std::vector<V> board;
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 9; ++column)
            board.push_back({square * (column - 4), square * (row - 2.5), 0.0});
    const Correspondences written = imaged(random, board, 0.2);
    Correspondences read;
    for (std::size_t i = 0; i < board.size(); ++i) {
        read.points.insert(read.points.end(), {written.pixels[2 * i], written.pixels[2 * i + 1], board[i].x});
        read.pixels.insert(read.pixels.end(), {board[i].y + 2.5 * square, board[i].z});
    }
    return read;
}

struct DegenerateCase {
    const char* name;
    Correspondences (*make)(SceneRandom&);
};

class Undetermined : public ::testing::TestWithParam<DegenerateCase> {};

// Over 100 scenes: neither fit is "solved"; least squares says the geometry is degenerate
// (its other honest answers: "inconsistent" or "not converged" when no pose fits), and the
// robust pose never calls what its inliers do not determine a pose.
TEST_P(Undetermined, IsNeverSolved)
{
    const DegenerateCase& c = GetParam();
    int degenerate = 0;
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        SceneRandom random(seed);
        const Correspondences data = c.make(random);
        const std::size_t n = data.points.size() / 3;
        const veltrane::PoseResult fit =
            veltrane::estimatePose(n, data.points.data(), data.pixels.data(), sceneIntrinsics());
        const veltrane::RobustPoseResult robust =
            veltrane::estimatePoseRobust(n, data.points.data(), data.pixels.data(), sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_NE(fit.status, PoseStatus::solved) << describe(fit);
        EXPECT_NE(robust.status, PoseStatus::solved) << describe(robust);
        degenerate += fit.status == PoseStatus::degenerateGeometry;
    }
    EXPECT_GE(degenerate, 90);
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, Undetermined,
    ::testing::Values(
        DegenerateCase{"lineExactPixels",
                       [](SceneRandom& random) { return imaged(random, nearlyOnALine(random, 20, 0.0), 0.0); }},
        DegenerateCase{"lineNoisyPixels",
                       [](SceneRandom& random) { return imaged(random, nearlyOnALine(random, 20, 0.0), 0.5); }},
        // 0.1 mm off a 3 m line, 6 m away: 0.013 px in the image under 0.5 px of noise.
        DegenerateCase{"nearlyALineForTheNoise",
                       [](SceneRandom& random) { return imaged(random, nearlyOnALine(random, 20, 1e-4), 0.5); }},
        DegenerateCase{"pixelAndObjectColumnsSwappedInMetres",
                       [](SceneRandom& random) { return swappedColumns(random, 0.025); }},
        DegenerateCase{"pixelAndObjectColumnsSwappedInSquares",
                       [](SceneRandom& random) { return swappedColumns(random, 1.0); }}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) { return std::string(info.param.name); });

// What the check must not take for degenerate: points 1 cm off the same line (1.3 px in the
// image) under 0.1 px of noise determine the rotation about it.
TEST(Undetermined, ThinObjectAboveTheNoiseIsSolved)
{
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        SceneRandom random(seed);
        const Correspondences data = imaged(random, nearlyOnALine(random, 20, 1e-2), 0.1);
        const veltrane::PoseResult fit = veltrane::estimatePose(20, data.points.data(), data.pixels.data(), sceneIntrinsics());
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(fit.status, PoseStatus::solved) << describe(fit);
    }
}

}  // namespace
