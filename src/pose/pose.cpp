// The pose pipeline behind include/veltrane/pose.h (being built).
#include <veltrane/pose.h>

namespace veltrane {

const char* statusName(PoseStatus status)
{
    switch (status) {
    case PoseStatus::solved: return "solved";
    case PoseStatus::tooFewPoints: return "too few points";
    case PoseStatus::badInput: return "bad input";
    case PoseStatus::degenerateGeometry: return "degenerate geometry";
    case PoseStatus::notConverged: return "not converged";
    case PoseStatus::inconsistent: return "inconsistent";
    }
    return "unknown";
}

PoseResult estimatePose(std::size_t, const double*, const double*, const PoseOptions&)
{
    PoseResult result;
    result.status = PoseStatus::notConverged;
    result.message = "not built yet";
    return result;
}

PoseResult estimatePose(std::size_t, const double*, const double*, const CameraIntrinsics&,
                        const PoseOptions&)
{
    PoseResult result;
    result.status = PoseStatus::notConverged;
    result.message = "not built yet";
    return result;
}

PoseResult estimatePose(const std::vector<Vector3>&, const std::vector<Vector3>&, const PoseOptions&)
{
    return PoseResult();
}

PoseResult estimatePose(const std::vector<Vector3>&, const std::vector<std::array<double, 2>>&,
                        const CameraIntrinsics&, const PoseOptions&)
{
    return PoseResult();
}

bool alignToDistances(std::size_t, const double*, const double*, const double*, Matrix3&, Vector3&)
{
    return false;
}

double distanceFitResidual(std::size_t, const double*, const double*, const double*)
{
    return 0.0;
}

}  // namespace veltrane
