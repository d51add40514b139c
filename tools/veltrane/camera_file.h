// Camera files for `--camera`: OpenCV's calibration files as cv::FileStorage writes them
// (YAML, XML, JSON; the camera matrix under camera_matrix, cameraMatrix or K, the
// distortion under distortion_coefficients, dist_coeffs, distCoeffs, D, or the aliases
// distortion_coeffs, dist and distortion), COLMAP's cameras.txt and a JSON form
// {"model": "OPENCV", "params": [...]}. The YAML, XML and JSON readers need yaml-cpp,
// tinyxml2 and nlohmann-json at build time; without one, that format is refused with the
// package it needs. Every refusal is an InputError naming the file, the key or line, and
// what was expected; a file that could mean two cameras (a key twice, two matrices or two
// distortions that differ, two YAML documents, one COLMAP id twice) is refused, and no
// message quotes more than a short excerpt of the input.
#pragma once

#include <veltrane/camera.h>

#include <cstddef>
#include <string>
#include <vector>

#include "correspondence_reader.h"

namespace veltrane_cli {

// Largest files read: an OpenCV or JSON calibration is a few kilobytes; a COLMAP
// cameras.txt holds a line of some 100 bytes per camera.
constexpr std::size_t largestCalibrationFile = std::size_t(1) << 20;  // 1 MB
constexpr std::size_t largestColmapFile = std::size_t(64) << 20;      // 64 MB
// Deepest nesting of brackets, maps or elements in a YAML, XML or JSON file (an OpenCV
// file nests three deep); deeper input is refused before any parser recurses into it.
constexpr int deepestNesting = 64;

// The file's camera; cameraId (empty for any) chooses among the cameras of a COLMAP file.
// `fisheye` reads four OpenCV coefficients without a distortion_model as cv::fisheye's.
// When the file leaves its model to be assumed (four coefficients, no distortion_model),
// `note` receives a line saying which was taken.
veltrane::Camera readCameraFile(const std::string& path, const std::string& cameraId, bool fisheye = false,
                                std::string* note = nullptr);

// The same from the file's text; `name` is how messages refer to it.
veltrane::Camera parseCameraText(const std::string& text, const std::string& name, const std::string& cameraId,
                                 bool fisheye = false, std::string* note = nullptr);

// Parses --distortion k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (commas or spaces).
std::vector<double> parseDistortion(const std::string& text);

// The camera of --intrinsics with --distortion's coefficients (four of them cv::fisheye's
// with `fisheye`).
veltrane::Camera cameraOfIntrinsics(const Intrinsics& intrinsics, const std::vector<double>& distortion,
                                    bool fisheye = false);

// Refuses --intrinsics that no camera has (cameraProblem: focal lengths from 1 to 1e8 px,
// the principal point within 1e8 px of the origin), naming the parameter.
void refuseBadIntrinsics(const Intrinsics& intrinsics);

// The focal lengths and principal point of a camera model.
Intrinsics pinholeOf(const veltrane::Camera& camera);

// Replaces the rays the reader formed from the pixels by the camera's; an InputError names
// the line of a pixel that has no unique ray.
void raysThroughCamera(Correspondences& input, const veltrane::Camera& camera, const std::string& name);

}  // namespace veltrane_cli
