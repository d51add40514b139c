// The methods compared side by side, each behind one signature: a solve on one prepared scene
// that times only its own solver calls and reports the distances it implies (‖R X + t‖ for a
// pose) and, when it has one, the rotation. Convention as in the scenes: X_camera = R X + t.
#pragma once

#include <string>
#include <vector>

#include <Veltrane.h>

#include "scene_generator.h"

#if defined(VELTRANE_PEERS_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif
#if defined(VELTRANE_PEERS_HAVE_OPENGV)
#include <opengv/types.hpp>
#endif

namespace veltrane_peers {

// One scene in the input form of every method, converted before any clock runs.
struct PreparedScene {
    explicit PreparedScene(const veltrane_scenes::Scene& scene);

    const veltrane_scenes::Scene& scene;
    std::vector<CVeltrane::point3d> objectPoints;
    std::vector<CVeltrane::point3d> rays;
    std::vector<double> flatPoints;  // n × 3 and n × 2, for the pose library
    std::vector<double> flatPixels;
#if defined(VELTRANE_PEERS_HAVE_OPENCV)
    std::vector<cv::Point3d> cvObjectPoints;
    std::vector<cv::Point2d> cvPixels;
    cv::Mat cameraMatrix;
#endif
#if defined(VELTRANE_PEERS_HAVE_OPENGV)
    opengv::points_t gvPoints;
    opengv::bearingVectors_t gvBearings;  // unit rays
#endif
};

struct Estimate {
    std::vector<double> distances;
    bool hasRotation = false;
    veltrane_scenes::Rotation rotation{};
    veltrane_scenes::Vector3 translation{};  // with the rotation
};

// Outcome of one call: solved, refused (the method said false or returned nothing), or threw.
enum class Outcome { solved, refused, threw };

// One answer of a call with the time of the solver calls that led to it.
struct Answer {
    Outcome outcome = Outcome::refused;
    Estimate estimate;
    double seconds = 0;
};

// Runs the method once on the scene and fills one answer per name of the method.
using SolveFunction = void (*)(const PreparedScene& input, std::vector<Answer>& answers);

struct Method {
    // A method may give several answers from one run, each reported as a method of its own:
    // this library's distances, and the pose recovered from the same distances.
    std::vector<std::string> names;
    SolveFunction solve;
    bool costsLikeNCubed;  // this library's solver: fewer scenes and repetitions at large n
};

// Every method available in this build, peers first.
std::vector<Method> availableMethods();

}  // namespace veltrane_peers
