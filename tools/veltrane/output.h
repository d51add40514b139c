// What the tool prints: the distances alone, or with a recovered pose, as plain text
// or as one JSON object. Every number is written with %.17g, enough to read the
// same double back.
#pragma once

#include <string>
#include <vector>

#include "linear_pose.h"

namespace veltrane_cli {

struct Report {
    std::vector<double> distances;
    const CameraPose* pose = nullptr;  // only for `pose`
    double residual = 0.0;
    std::string residualUnit;
};

// %.17g of a finite double.
std::string formatNumber(double value);

// A JSON string literal of text given as bytes: quotes, backslashes and control
// characters escaped, UTF-8 kept as it is, and each byte sequence that is not UTF-8 (its
// maximal ill-formed part, as Unicode's §3.9 counts it) written as U+FFFD, so that the
// output is valid UTF-8 JSON whatever the input was.
std::string jsonString(const std::string& text);

// `distances`: one distance per line. `pose`: labelled blocks for the distances,
// R (row by row), t, the camera centre and the RMS residual.
std::string reportAsText(const Report& report);

std::string reportAsJson(const Report& report);

}  // namespace veltrane_cli
