// The losses of the refinement: each point's weight in the normal equations is ρ′(s), the
// derivative of its cost in the squared residual s, checked against central differences;
// the squared loss weighs every point exactly 1.
#include <gtest/gtest.h>

#include <cmath>

#include "pose/losses.h"

namespace {

using veltrane::pose_detail::CauchyLoss;
using veltrane::pose_detail::SquaredLoss;

TEST(Losses, SquaredLossIsTheSumOfSquaresWithUnitWeights)
{
    const SquaredLoss loss;
    for (double s : {0.0, 1e-300, 0.25, 3.0, 1e200}) {
        EXPECT_EQ(loss.cost(s), s);
        EXPECT_EQ(loss.weight(s), 1.0);
    }
}

TEST(Losses, CauchyWeightIsTheDerivativeOfItsCost)
{
    for (double scale : {0.004, 1.0, 4.0}) {
        const CauchyLoss loss{scale};
        EXPECT_EQ(loss.cost(0.0), 0.0);
        EXPECT_EQ(loss.weight(0.0), 1.0);
        for (double ratio : {1e-3, 0.5, 1.0, 10.0, 1e4}) {
            const double s = ratio * scale * scale, h = 1e-5 * s;
            const double derivative = (loss.cost(s + h) - loss.cost(s - h)) / (2 * h);
            EXPECT_NEAR(loss.weight(s), derivative, 1e-7 * derivative) << "scale " << scale << ", s/c² " << ratio;
        }
        // Far beyond the scale a point weighs almost nothing; near zero it is least squares.
        EXPECT_LT(loss.weight(1e6 * scale * scale), 1e-5);
        EXPECT_NEAR(loss.cost(1e-8 * scale * scale), 1e-8 * scale * scale, 1e-16 * scale * scale);
    }
}

}  // namespace
