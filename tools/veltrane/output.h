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

// `distances`: one distance per line. `pose`: labelled blocks for the distances,
// R (row by row), t, the camera centre and the RMS residual.
std::string reportAsText(const Report& report);

std::string reportAsJson(const Report& report);

}  // namespace veltrane_cli
