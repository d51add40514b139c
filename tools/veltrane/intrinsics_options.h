// `veltrane pose`'s options of an unknown or free camera: --image-size W,H (the focal length
// unknown, the principal point at the image's centre) and --refine focal[,principal-point][,k1]
// (those intrinsics fitted from the camera given); and the fitted camera as printed, in the
// JSON form {"model": ..., "params": [...]} that --camera reads back.
#pragma once

#include <veltrane/focal.h>
#include <veltrane/pose.h>

#include <string>

namespace veltrane_cli {

// "W,H" (or "WxH"): two positive numbers; throws InputError otherwise.
veltrane::ImageSize parseImageSize(const std::string& text);

// A comma-separated list of focal, principal-point and k1; throws InputError otherwise.
veltrane::FreeIntrinsics parseFreeIntrinsics(const std::string& text);

// The fitted camera's lines of the text output ("camera: MODEL p1 p2 ...", the focal length
// with its standard deviation), or nothing when no intrinsics were fitted.
std::string fittedCameraText(const veltrane::PoseResult& result);

// The fitted camera's keys for the JSON output (",\n  \"camera\": {...}", "focal",
// "focal_sigma", "intrinsics", "intrinsics_covariance"), or nothing.
std::string fittedCameraJson(const veltrane::PoseResult& result);

}  // namespace veltrane_cli
