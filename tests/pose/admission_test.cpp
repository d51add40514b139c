// What the pose library makes of counts no array can hold, and the law-of-cosines figure
// at extreme scales: a count beyond memory is bad input that names the count; the figure
// is the same for inputs that differ only by powers of two, however small or large.
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "pose_scenes.h"

namespace {

using namespace pose_test;
using veltrane::PoseResult;
using veltrane::PoseStatus;
using veltrane_scenes::SceneKind;
using veltrane_scenes::SceneOptions;

struct CountCase {
    const char* name;
    std::size_t n;
};

class CountBeyondMemory : public ::testing::TestWithParam<CountCase> {};

// The arrays passed are tiny: a count this large must be refused before one is read.
TEST_P(CountBeyondMemory, IsBadInputNamingTheCount)
{
    const Flat flat = flatten(veltrane_scenes::makeScene(1, SceneOptions{5, SceneKind::general, 0.0, 1.0}));
    const std::size_t n = GetParam().n;
    const std::string count = std::to_string(n);
    const PoseResult fromRays = veltrane::estimatePose(n, flat.points.data(), flat.rays.data());
    const PoseResult fromPixels = veltrane::estimatePose(n, flat.points.data(), flat.pixels.data(), sceneIntrinsics());
    for (const PoseResult* result : {&fromRays, &fromPixels}) {
        EXPECT_EQ(result->status, PoseStatus::badInput) << result->message;
        EXPECT_EQ(result->message, "bad input: " + count + " points are more than memory can hold");
    }
}

// n·3 doubles beyond PTRDIFF_MAX bytes: the first such count, 2^61 (where 3·n·8 wraps),
// and SIZE_MAX (where 3·n itself wraps).
INSTANTIATE_TEST_SUITE_P(
    Counts, CountBeyondMemory,
    ::testing::Values(CountCase{"firstBeyond", std::size_t(PTRDIFF_MAX) / 24 + 1},
                      CountCase{"twoToThe61", std::size_t(1) << 61},
                      CountCase{"sizeMax", std::numeric_limits<std::size_t>::max()}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

struct ScaleCase {
    const char* name;
    int rayExponent;     // one ray scaled by 2^this
    int objectExponent;  // the object and the distances scaled by 2^this
};

class FitResidualScale : public ::testing::TestWithParam<ScaleCase> {};

// The figure is relative and ignores ray lengths, so scaling by powers of two must give
// the same bits. The rays are rounded to 20 significant bits first, so that even a
// subnormal copy (34 bits of room at 2^-1040) holds them exactly.
TEST_P(FitResidualScale, IsTheSameAtAnyScale)
{
    const std::size_t n = 8;
    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(7, SceneOptions{n, SceneKind::general, 1.0, 1.0});
    Flat flat = flatten(scene);
    for (double& r : flat.rays) {
        int exponent = 0;
        const double mantissa = std::frexp(r, &exponent);
        r = std::ldexp(std::round(std::ldexp(mantissa, 20)), exponent - 20);
    }
    const std::vector<double>& distances = scene.distances;
    const double reference = veltrane::distanceFitResidual(n, flat.points.data(), flat.rays.data(), distances.data());
    ASSERT_TRUE(std::isfinite(reference));
    ASSERT_GT(reference, 0.0);  // noisy rays: a figure whose bits say something

    const ScaleCase& c = GetParam();
    for (int a = 0; a < 3; ++a)
        flat.rays[std::size_t(3 + a)] = std::ldexp(flat.rays[std::size_t(3 + a)], c.rayExponent);
    for (double& x : flat.points)
        x = std::ldexp(x, c.objectExponent);
    std::vector<double> scaled = distances;
    for (double& d : scaled)
        d = std::ldexp(d, c.objectExponent);
    EXPECT_EQ(veltrane::distanceFitResidual(n, flat.points.data(), flat.rays.data(), scaled.data()), reference);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, FitResidualScale,
    ::testing::Values(ScaleCase{"subnormalRay", -1040, 0}, ScaleCase{"tinyRay", -700, 0},
                      ScaleCase{"hugeRay", 1000, 0}, ScaleCase{"hugeObject", 0, 900},
                      ScaleCase{"tinyObject", 0, -900}, ScaleCase{"subnormalRayHugeObject", -1040, 900}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
