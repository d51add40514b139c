// The public rotation maps: rotationVector and rotationFromVector invert each other, and
// agree with rotations written out by hand (about an axis, and by π where the skew part
// vanishes).
#include <veltrane/rotation.h>

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(Rotation, VectorOfAHandMadeRotationAndBack)
{
    const double a = 0.3, c = std::cos(a), s = std::sin(a);
    const veltrane::Matrix3 aboutZ = {c, -s, 0, s, c, 0, 0, 0, 1};
    const veltrane::Vector3 w = veltrane::rotationVector(aboutZ);
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[1], 0.0, 1e-15);
    EXPECT_NEAR(w[2], a, 1e-15);
    // A half turn about x: the vector has length π along ±x.
    const double pi = 3.14159265358979323846;
    const veltrane::Vector3 half = veltrane::rotationVector({1, 0, 0, 0, -1, 0, 0, 0, -1});
    EXPECT_NEAR(std::fabs(half[0]), pi, 1e-12);
    EXPECT_NEAR(half[1], 0.0, 1e-12);
    EXPECT_NEAR(half[2], 0.0, 1e-12);

    for (const veltrane::Vector3& v : {veltrane::Vector3{0.1, -0.2, 0.05}, veltrane::Vector3{1e-9, 2e-9, 0},
                                       veltrane::Vector3{-1.5, 2.0, 1.0}}) {
        const veltrane::Vector3 back = veltrane::rotationVector(veltrane::rotationFromVector(v));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], v[k], 1e-12 * (1.0 + std::fabs(v[k])));
    }
}

}  // namespace
