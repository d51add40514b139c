// Camera files for `--camera`: OpenCV's calibration files as cv::FileStorage writes them
// (YAML, XML; the camera matrix under camera_matrix, cameraMatrix or K, the distortion
// under distortion_coefficients, dist_coeffs, distCoeffs or D), COLMAP's cameras.txt and
// a JSON form {"model": "OPENCV", "params": [...]}. The YAML, XML and JSON readers need
// yaml-cpp, tinyxml2 and nlohmann-json at build time; without one, that format is refused
// with the package it needs. Every refusal is an InputError naming the file, the key or
// line, and what was expected.
#pragma once

#include <veltrane/camera.h>

#include <string>
#include <vector>

#include "correspondence_reader.h"

namespace veltrane_cli {

// The file's camera; cameraId (empty for any) chooses among the cameras of a COLMAP file.
veltrane::Camera readCameraFile(const std::string& path, const std::string& cameraId);

// The same from the file's text; `name` is how messages refer to it.
veltrane::Camera parseCameraText(const std::string& text, const std::string& name, const std::string& cameraId);

// Parses --distortion k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (commas or spaces).
std::vector<double> parseDistortion(const std::string& text);

// The camera of --intrinsics with --distortion's coefficients.
veltrane::Camera cameraOfIntrinsics(const Intrinsics& intrinsics, const std::vector<double>& distortion);

// The focal lengths and principal point of a camera model.
Intrinsics pinholeOf(const veltrane::Camera& camera);

// Replaces the rays the reader formed from the pixels by the camera's; an InputError names
// the line of a pixel that has no unique ray.
void raysThroughCamera(Correspondences& input, const veltrane::Camera& camera, const std::string& name);

}  // namespace veltrane_cli
