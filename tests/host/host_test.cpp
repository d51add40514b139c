// The library as a host sees it: this program links only the shared library and
// includes only its exported header.
#include <cstddef>

#include <gtest/gtest.h>

#include <Veltrane.h>

namespace {

TEST(HostInterface, FewerThanFivePointsAreRefusedWithoutTouchingTheArrays)
{
    // Null arrays: any read or write would fault.
    for (unsigned n = 0; n < 5; ++n)
        EXPECT_FALSE(CVeltrane::findDistances(n, nullptr, nullptr, nullptr)) << "n = " << n;
}

TEST(HostInterface, ExportedFunctionAndVariable)
{
    EXPECT_EQ(fnVeltrane(), 42);
    EXPECT_EQ(fnVeltrane(), 42);
    EXPECT_EQ(nVeltrane, 0);
}

TEST(HostInterface, AssignmentReturnsTheLeftOperand)
{
    CVeltrane left;
    const CVeltrane right;
    CVeltrane& result = (left = right);
    EXPECT_EQ(&result, &left);
}

TEST(HostInterface, PointArraysAreConsecutiveTriplesOfDoubles)
{
    EXPECT_EQ(sizeof(CVeltrane::point3d), 24u);
    EXPECT_EQ(offsetof(CVeltrane::point3d, x), 0u);
    EXPECT_EQ(offsetof(CVeltrane::point3d, y), 8u);
    EXPECT_EQ(offsetof(CVeltrane::point3d, z), 16u);
    EXPECT_EQ(sizeof(CVeltrane::point3d[5]), 15 * sizeof(double));
}

}  // namespace
