// A count of points whose arrays no memory could hold is "out of memory" for every entry,
// with the count in the message, before any point is read.
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using veltrane::PoseStatus;

TEST(CountBeyondMemory, RobustPoseSaysOutOfMemory)
{
    const double point[3] = {0, 0, 1}, pixel[2] = {0, 0};
    for (std::size_t n : {std::size_t(1) << 60, std::numeric_limits<std::size_t>::max() / 8}) {
        const veltrane::RobustPoseResult rays = veltrane::estimatePoseRobust(n, point, point);
        const veltrane::RobustPoseResult pixels =
            veltrane::estimatePoseRobust(n, point, pixel, veltrane::CameraIntrinsics{800, 800, 400, 400});
        for (const veltrane::RobustPoseResult* result : {&rays, &pixels}) {
            EXPECT_EQ(result->status, PoseStatus::outOfMemory) << result->message;
            EXPECT_EQ(result->message, "out of memory for " + std::to_string(n) + " points");
        }
    }
}

}  // namespace
