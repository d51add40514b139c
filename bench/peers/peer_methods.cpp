// Adapters from the prepared scenes to each method's own interface. Only the solver calls
// are timed (steady clock); conversions of input and output stay outside the clock.
#include "peer_methods.h"

#include <chrono>
#include <cmath>
#include <exception>

#include <veltrane/pose.h>

#include "linear_pose.h"

#if defined(VELTRANE_PEERS_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#endif
#if defined(VELTRANE_PEERS_HAVE_OPENGV)
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#endif

namespace veltrane_peers {

using veltrane_scenes::Rotation;
using veltrane_scenes::Vector3;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Distances ‖R X + t‖ implied by a pose.
void distancesFromPose(const PreparedScene& input, const Rotation& rotation, const Vector3& translation,
                       Estimate& estimate)
{
    // Each pose solver ends here, so distances derived from a pose are computed the same way
    // whatever the library. The pose must map object to camera coordinates; distances follow the
    // order of objectPoints, and clearing first lets an estimate be filled again.
    estimate.hasRotation = true;
    estimate.rotation = rotation;
    estimate.translation = translation;
    estimate.distances.clear();
    for (const Vector3& point : input.scene.objectPoints)
        estimate.distances.push_back(veltrane_scenes::norm(rotation.apply(point) + translation));
}

#if defined(VELTRANE_PEERS_HAVE_OPENCV)

void poseFromRodrigues(const PreparedScene& input, const cv::Mat& rvec, const cv::Mat& tvec, Estimate& estimate)
{
    cv::Mat rotationMatrix;
    cv::Rodrigues(rvec, rotationMatrix);
    Rotation rotation;
    // Index k runs through the matrix row by row: k = 5 is row 1, column 2.
    for (int k = 0; k < 9; ++k)
        rotation.m[k] = rotationMatrix.at<double>(k / 3, k % 3);
    // OpenCV's pose already maps object to camera coordinates, so unlike OpenGV's it needs no
    // inversion.
    distancesFromPose(input, rotation, {tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)}, estimate);
}

// The method flag is a template argument so that each instantiation is a plain function with the
// signature that availableMethods stores.
template <int flags>
void solveOpenCv(const PreparedScene& input, std::vector<Answer>& answers)
{
    // The caller must supply answers with at least one element. On failure the solver returns with
    // the time set and the outcome as the caller left it.
    Answer& answer = answers[0];
    cv::Mat rvec, tvec;
    const Clock::time_point start = Clock::now();
    // noArray means no lens distortion, and false means that rvec and tvec are outputs only, not a
    // starting guess.
    const bool solved = cv::solvePnP(input.cvObjectPoints, input.cvPixels, input.cameraMatrix, cv::noArray(),
                                     rvec, tvec, false, flags);
    answer.seconds = secondsSince(start);
    if (!solved || rvec.empty())
        return;
    poseFromRodrigues(input, rvec, tvec, answer.estimate);
    answer.outcome = Outcome::solved;
}

// EPnP, then OpenCV's Levenberg–Marquardt refinement of the reprojection error (its default
// stopping rule: 20 iterations or a step below FLT_EPSILON).
void solveOpenCvEpnpRefined(const PreparedScene& input, std::vector<Answer>& answers)
{
    Answer& answer = answers[0];
    cv::Mat rvec, tvec;
    const Clock::time_point start = Clock::now();
    bool solved = cv::solvePnP(input.cvObjectPoints, input.cvPixels, input.cameraMatrix, cv::noArray(), rvec,
                               tvec, false, cv::SOLVEPNP_EPNP);
    // The refinement reads rvec and tvec as its start and writes the result back into them, so it
    // may run only after EPnP has filled them. The time covers both steps.
    if (solved)
        cv::solvePnPRefineLM(input.cvObjectPoints, input.cvPixels, input.cameraMatrix, cv::noArray(), rvec, tvec);
    answer.seconds = secondsSince(start);
    if (!solved || rvec.empty())
        return;
    poseFromRodrigues(input, rvec, tvec, answer.estimate);
    answer.outcome = Outcome::solved;
}

#endif

#if defined(VELTRANE_PEERS_HAVE_OPENGV)

// OpenGV's pose maps camera to object frame (R_c, camera centre c): X_camera = R_cᵀ (X − c).
void poseFromOpenGv(const PreparedScene& input, const opengv::transformation_t& pose, Estimate& estimate)
{
    // Reading pose with row and column exchanged transposes it, which inverts a rotation: k = 1,
    // row 0 and column 1 here, takes pose(1, 0).
    Rotation rotation;
    for (int k = 0; k < 9; ++k)
        rotation.m[k] = pose(k % 3, k / 3);
    // The fourth column is the camera centre c in the object frame, and the translation wanted is
    // −R c with the transposed rotation. With no rotation and c = (0, 0, 5) it is (0, 0, −5).
    const Vector3 centre{pose(0, 3), pose(1, 3), pose(2, 3)};
    distancesFromPose(input, rotation, -1.0 * rotation.apply(centre), estimate);
}

void solveOpenGvEpnp(const PreparedScene& input, std::vector<Answer>& answers)
{
    Answer& answer = answers[0];
    const Clock::time_point start = Clock::now();
    // Building the adapter is part of the timed span, since OpenGV's solvers cannot be called
    // without one.
    const opengv::absolute_pose::CentralAbsoluteAdapter adapter(input.gvBearings, input.gvPoints);
    const opengv::transformation_t pose = opengv::absolute_pose::epnp(adapter);
    answer.seconds = secondsSince(start);
    poseFromOpenGv(input, pose, answer.estimate);
    // epnp returns a pose with no success flag, so the outcome is solved whatever the pose is
    // worth; its quality shows only in the estimate.
    answer.outcome = Outcome::solved;
}

// UPnP returns up to eight poses; the one whose predicted bearings are closest to the measured
// ones (largest sum of cosines) is the answer, a choice any user has to make without ground truth.
void solveOpenGvUpnp(const PreparedScene& input, std::vector<Answer>& answers)
{
    Answer& answer = answers[0];
    const Clock::time_point start = Clock::now();
    const opengv::absolute_pose::CentralAbsoluteAdapter adapter(input.gvBearings, input.gvPoints);
    const opengv::transformations_t poses = opengv::absolute_pose::upnp(adapter);
    // An index one past the end stands for no choice yet. It survives if upnp returns nothing, or
    // if every agreement is NaN, since NaN is never greater than the best so far.
    std::size_t best = poses.size();
    double bestAgreement = -HUGE_VAL;
    for (std::size_t s = 0; s < poses.size(); ++s) {
        double agreement = 0;
        for (std::size_t i = 0; i < input.gvPoints.size(); ++i) {
            const opengv::point_t inCamera =
                poses[s].block<3, 3>(0, 0).transpose() * (input.gvPoints[i] - poses[s].col(3));
            // Both vectors have unit length, so each term is the cosine of the angle between them.
            // A perfect pose of 10 points scores 10, and a point placed behind the camera counts
            // against its pose with a negative term.
            agreement += inCamera.normalized().dot(input.gvBearings[i]);
        }
        if (agreement > bestAgreement) {
            bestAgreement = agreement;
            best = s;
        }
    }
    // The clock stops after the selection, because without it the list of candidates is not yet an
    // answer.
    answer.seconds = secondsSince(start);
    if (best == poses.size())
        return;
    poseFromOpenGv(input, poses[best], answer.estimate);
    answer.outcome = Outcome::solved;
}

#endif

// findDistances, and the command-line tool's pose from the same distances: the least-squares
// alignment of the points along the rays with the object points. The pose's time is that of
// both steps.
void solveVeltrane(const PreparedScene& input, std::vector<Answer>& answers)
{
    // This solver fills two answers, so the caller must provide two elements, in the order of the
    // two names in availableMethods.
    Answer& distances = answers[0];
    Answer& pose = answers[1];
    const unsigned n = static_cast<unsigned>(input.objectPoints.size());
    // findDistances writes through a raw pointer, so the vector needs its n elements beforehand;
    // doing it here also keeps the allocation outside the clock.
    distances.estimate.distances.assign(n, 0.0);
    const Clock::time_point start = Clock::now();
    const bool solved = CVeltrane::findDistances(n, input.objectPoints.data(), input.rays.data(),
                                                 distances.estimate.distances.data());
    distances.seconds = secondsSince(start);
    // Set before the test for failure, so that a refused scene still has a time in both answers.
    pose.seconds = distances.seconds;
    if (!solved)
        return;
    distances.outcome = Outcome::solved;

    veltrane_cli::CameraPose camera;
    const Clock::time_point alignment = Clock::now();
    const bool aligned = veltrane_cli::recoverPose(n, input.objectPoints.data(), input.rays.data(),
                                                   distances.estimate.distances.data(), camera);
    pose.seconds += secondsSince(alignment);
    // A failed alignment affects only the pose; the distances have already been marked solved and
    // stay so.
    if (!aligned)
        return;
    Rotation rotation;
    for (int k = 0; k < 9; ++k)
        rotation.m[k] = camera.rotation[k / 3][k % 3];
    // The pose's distances are computed anew from rotation and translation. With noisy input they
    // can differ from those of findDistances, which need not fit one rigid pose exactly.
    distancesFromPose(input, rotation, {camera.translation[0], camera.translation[1], camera.translation[2]},
                      pose.estimate);
    pose.outcome = Outcome::solved;
}

// The pose library on the pixels and intrinsics (the linear stage on a spread subset, then
// refinement of the reprojection error over every point); an answer that the library
// itself calls inconsistent or leaves unsolved is a refusal.
void solveVeltraneRefined(const PreparedScene& input, std::vector<Answer>& answers)
{
    Answer& answer = answers[0];
    // These are the same constants that fill OpenCV's cameraMatrix, so both libraries work with
    // one camera.
    const veltrane::CameraIntrinsics intrinsics{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                                                veltrane_scenes::principalX, veltrane_scenes::principalY};
    const Clock::time_point start = Clock::now();
    const veltrane::PoseResult result = veltrane::estimatePose(input.objectPoints.size(), input.flatPoints.data(),
                                                               input.flatPixels.data(), intrinsics);
    answer.seconds = secondsSince(start);
    // Any status but solved counts as a refusal, even if the result carries a pose.
    if (result.status != veltrane::PoseStatus::solved)
        return;
    Rotation rotation;
    rotation.m = result.rotation;
    distancesFromPose(input, rotation, {result.translation[0], result.translation[1], result.translation[2]},
                      answer.estimate);
    answer.outcome = Outcome::solved;
}

}  // namespace

// Converts a scene once into the form each library takes, so that the solvers can be timed without
// conversions. All arrays keep the order of the source points, and entry i of each belongs to the
// same point.
PreparedScene::PreparedScene(const veltrane_scenes::Scene& source)
    : scene(source),
      objectPoints(veltrane_scenes::convertPoints<CVeltrane::point3d>(source.objectPoints)),
      rays(veltrane_scenes::convertPoints<CVeltrane::point3d>(source.rays))
{
    for (std::size_t i = 0; i < source.objectPoints.size(); ++i) {
        const Vector3& p = source.objectPoints[i];
        flatPoints.insert(flatPoints.end(), {p.x, p.y, p.z});
        flatPixels.insert(flatPixels.end(), {source.pixels[i][0], source.pixels[i][1]});
    }
#if defined(VELTRANE_PEERS_HAVE_OPENCV)
    cvObjectPoints = veltrane_scenes::convertPoints<cv::Point3d>(source.objectPoints);
    for (const auto& pixel : source.pixels)
        cvPixels.emplace_back(pixel[0], pixel[1]);
    cameraMatrix = (cv::Mat_<double>(3, 3) << veltrane_scenes::focalLength, 0, veltrane_scenes::principalX, 0,
                    veltrane_scenes::focalLength, veltrane_scenes::principalY, 0, 0, 1);
#endif
#if defined(VELTRANE_PEERS_HAVE_OPENGV)
    for (std::size_t i = 0; i < source.objectPoints.size(); ++i) {
        const Vector3& p = source.objectPoints[i];
        const Vector3& r = source.rays[i];
        gvPoints.emplace_back(p.x, p.y, p.z);
        // Normalised here because solveOpenGvUpnp takes dot products with these vectors as
        // cosines.
        gvBearings.push_back(opengv::bearingVector_t(r.x, r.y, r.z).normalized());
    }
#endif
}

// Lists the methods that this build can run; a library that was not found simply adds no entries.
// Each entry has one name for each answer its solver writes, and the solvers index answers without
// checking its size.
std::vector<Method> availableMethods()
{
    std::vector<Method> methods;
#if defined(VELTRANE_PEERS_HAVE_OPENCV)
    methods.push_back({{"OpenCV EPnP"}, solveOpenCv<cv::SOLVEPNP_EPNP>, false});
    methods.push_back({{"OpenCV SQPnP"}, solveOpenCv<cv::SOLVEPNP_SQPNP>, false});
    methods.push_back({{"OpenCV iterative"}, solveOpenCv<cv::SOLVEPNP_ITERATIVE>, false});
    methods.push_back({{"OpenCV EPnP + LM"}, solveOpenCvEpnpRefined, false});
#endif
#if defined(VELTRANE_PEERS_HAVE_OPENGV)
    methods.push_back({{"OpenGV EPnP"}, solveOpenGvEpnp, false});
    methods.push_back({{"OpenGV UPnP"}, solveOpenGvUpnp, false});
#endif
    // Named as the command-line tool names them.
    methods.push_back({{"veltrane distances", "veltrane pose --linear"}, solveVeltrane, true});
    methods.push_back({{"veltrane pose"}, solveVeltraneRefined, false});
    return methods;
}

}  // namespace veltrane_peers
