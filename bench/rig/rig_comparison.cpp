// The rig pose beside OpenGV's non-central absolute pose and beside what users do without
// a rig pose (each camera's pose alone, taken into the rig frame and averaged), on the
// seeded vehicle rigs of tools/scenes/rig_scene.h: 2, 4 and 6 pinhole cameras, apart or
// overlapping, n points, 1 px noise, a share of outliers. Methods:
//   rig LS          estimatePose over the rig (no outliers only)
//   rig robust      estimatePoseRobust over the rig
//   rig LS inliers  estimatePose over the rig on the true inliers: the reference
//   gv RANSAC+nl    OpenGV's RANSAC over its generalized P3P (threshold as ours), then its
//                   non-linear refinement on the RANSAC inliers
//   gv gpnp, gv upnp(+nl)  OpenGV's linear solvers (no outliers only), upnp's best
//                   followed by its non-linear refinement
//   cameras averaged  each camera's own pose (robust with outliers), averaged
//   best camera     the camera whose own pose is nearest the truth (an oracle)
// Errors: the rotation angle in degrees and the rig centre's distance in metres; a gross
// failure is a rotation off by more than 2° or a centre by more than 1 m (or no pose).
// Times are medians of single calls on one thread. Prints one markdown table.
// Usage: veltrane_rig_comparison [--trials N] [--quick]
#include <veltrane/pose.h>
#include <veltrane/rig.h>
#include <veltrane/robust.h>

#include <Eigen/Dense>
#include <opengv/absolute_pose/NoncentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#include <opengv/sac/Ransac.hpp>
#include <opengv/sac_problems/absolute_pose/AbsolutePoseSacProblem.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rig_scene.h"

namespace {

using veltrane_scenes::RigScene;
using Clock = std::chrono::steady_clock;

// A point p of the object lies at R·p + t in the rig frame, and every method's result is brought
// to this form before record sees it. When found is false, R and t are placeholders that record
// does not read, while seconds still counts.
struct Outcome {
    bool found = false;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();  // rig from object
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    double seconds = 0.0;
};

// Each recorded outcome adds to trials and time, but rotation and position grow only when a pose
// was found, so they can be shorter than trials. A missing pose shows in gross alone.
struct Errors {
    std::vector<double> rotation, position, time;
    int gross = 0, trials = 0;
};

// The array is stored by rows and Eigen's comma initialiser fills by rows. Eigen's own storage is
// by columns, so copying the memory straight across would give the transpose.
Eigen::Matrix3d matrixOf(const std::array<double, 9>& m)
{
    Eigen::Matrix3d R;
    R << m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8];
    return R;
}

Eigen::Vector3d vectorOf(const veltrane_scenes::Vector3& v) { return {v.x, v.y, v.z}; }

// The angle of a·bᵀ is zero for equal rotations and does not depend on the order of the arguments.
double degrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
{
    const Eigen::AngleAxisd d(a * b.transpose());
    return std::fabs(d.angle()) * 180.0 / 3.14159265358979323846;
}

// Cameras are added in the scene's order, because cameraOfPoint refers to them by index.
veltrane::Rig rigOf(const RigScene& scene)
{
    veltrane::Rig rig;
    for (std::size_t k = 0; k < scene.cameraRotations.size(); ++k) {
        veltrane::RigCamera camera;
        // All cameras of a scene share one focal length and principal point; they differ in where
        // they sit.
        camera.camera = {veltrane::CameraModel::pinhole, {scene.focal, scene.focal, scene.cx, scene.cy}};
        camera.rotation = scene.cameraRotations[k].m;
        const auto& t = scene.cameraTranslations[k];
        camera.translation = {t.x, t.y, t.z};
        rig.cameras.push_back(camera);
    }
    return rig;
}

// A template because the plain and the robust rig poses have different result types; it needs
// status, rotation and translation. An unsolved result keeps its time but not its pose.
template <class Result>
Outcome outcomeOf(const Result& result, double seconds)
{
    Outcome outcome;
    outcome.seconds = seconds;
    outcome.found = result.status == veltrane::PoseStatus::solved;
    if (outcome.found) {
        outcome.R = matrixOf(result.rotation);
        outcome.t = {result.translation[0], result.translation[1], result.translation[2]};
    }
    return outcome;
}

// The clock covers the call alone: arguments are prepared before it and the result is converted by
// the caller afterwards.
template <class Call>
auto timed(Call call, double& seconds)
{
    const auto start = Clock::now();
    auto result = call();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

// OpenGV's view of the scene: unit bearings in each camera, each camera's centre and
// rotation (camera to rig) in the rig frame.
struct GvScene {
    // bearings, cameraOf and points run in parallel, one entry per observation, while offsets and
    // rotations have one per camera. OpenGV's adapter keeps references to these vectors, so the
    // GvScene must outlive any adapter built on it.
    opengv::bearingVectors_t bearings;
    std::vector<int> cameraOf;
    opengv::points_t points;
    opengv::translations_t offsets;
    opengv::rotations_t rotations;

    explicit GvScene(const RigScene& scene)
    {
        for (std::size_t k = 0; k < scene.cameraRotations.size(); ++k) {
            const Eigen::Matrix3d Rc = matrixOf(scene.cameraRotations[k].m);
            // The scene stores rig to camera, x = Rc·p + tc. Its inverse has rotation Rcᵀ and puts
            // the camera's centre at −Rcᵀ·tc in the rig frame.
            rotations.push_back(Rc.transpose());
            offsets.push_back(-Rc.transpose() * vectorOf(scene.cameraTranslations[k]));
        }
        for (std::size_t i = 0; i < scene.cameraOfPoint.size(); ++i) {
            // Undoes the pinhole projection: a pixel one focal length to the right of the
            // principal point gives (1, 0, 1), which is then scaled to unit length.
            bearings.push_back(Eigen::Vector3d((scene.pixels[2 * i] - scene.cx) / scene.focal,
                                               (scene.pixels[2 * i + 1] - scene.cy) / scene.focal, 1.0)
                                   .normalized());
            cameraOf.push_back(int(scene.cameraOfPoint[i]));
            points.emplace_back(scene.objectPoints[3 * i], scene.objectPoints[3 * i + 1], scene.objectPoints[3 * i + 2]);
        }
    }
};

// OpenGV's [R | t] (object from rig) as the rig pose.
Outcome outcomeOfGv(const opengv::transformation_t& T, double seconds)
{
    Outcome outcome;
    outcome.seconds = seconds;
    // A pose with NaN entries counts as not found, which gvLinear relies on when no candidate
    // qualifies.
    outcome.found = T.allFinite();
    // Inverts the transform: with p = R·x + t, x = Rᵀ·p − Rᵀ·t. The rotation has to be set first
    // because the translation is computed from it.
    outcome.R = T.block<3, 3>(0, 0).transpose();
    outcome.t = -outcome.R * T.col(3);
    return outcome;
}

Outcome gvRansac(const GvScene& gv, double thresholdPixels, double focal)
{
    // Started before the adapter and the problem are built, so OpenGV's setup is part of its time.
    const auto start = Clock::now();
    opengv::absolute_pose::NoncentralAbsoluteAdapter adapter(gv.bearings, gv.cameraOf, gv.points, gv.offsets,
                                                             gv.rotations);
    opengv::sac::Ransac<opengv::sac_problems::absolute_pose::AbsolutePoseSacProblem> ransac;
    // The closing false turns off clock-based seeding, so the sampling repeats from run to run.
    auto problem = std::make_shared<opengv::sac_problems::absolute_pose::AbsolutePoseSacProblem>(
        adapter, opengv::sac_problems::absolute_pose::AbsolutePoseSacProblem::GP3P, false);
    ransac.sac_model_ = problem;
    // OpenGV measures a bearing's error as 1 − cos of the angle, so the pixel threshold is
    // converted to that scale. For a focal length of 800 px, say, 4 px is an angle of 0.005 rad
    // and a threshold of about 1.25e-5.
    ransac.threshold_ = 1.0 - std::cos(std::atan(thresholdPixels / focal));
    ransac.max_iterations_ = 10000;
    ransac.probability_ = 0.9999;
    Outcome outcome;
    // No model is recorded as a pose not found, but with the time spent looking for it.
    if (!ransac.computeModel()) {
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return outcome;
    }
    // The refinement starts from the pose held by the adapter, so both parts of the RANSAC model
    // must be stored there first. It then uses the RANSAC inliers alone.
    adapter.sett(ransac.model_coefficients_.col(3));
    adapter.setR(ransac.model_coefficients_.block<3, 3>(0, 0));
    const opengv::transformation_t refined = opengv::absolute_pose::optimize_nonlinear(adapter, ransac.inliers_);
    return outcomeOfGv(refined, std::chrono::duration<double>(Clock::now() - start).count());
}

// gpnp, or upnp's best (by reprojection of the bearings) with the non-linear refinement.
Outcome gvLinear(const GvScene& gv, bool universal)
{
    const auto start = Clock::now();
    opengv::absolute_pose::NoncentralAbsoluteAdapter adapter(gv.bearings, gv.cameraOf, gv.points, gv.offsets,
                                                             gv.rotations);
    // gpnp returns a single pose, so there is nothing to choose from, and it is recorded without
    // refinement.
    if (!universal) {
        const opengv::transformation_t pose = opengv::absolute_pose::gpnp(adapter);
        return outcomeOfGv(pose, std::chrono::duration<double>(Clock::now() - start).count());
    }
    const opengv::transformations_t poses = opengv::absolute_pose::upnp(adapter);
    double bestCost = HUGE_VAL;
    // Starts as NaN so that an empty list, or one whose costs are all NaN, leaves a pose that
    // outcomeOfGv reports as not found.
    opengv::transformation_t best = opengv::transformation_t::Constant(NAN);
    for (const opengv::transformation_t& T : poses) {
        double cost = 0.0;
        for (std::size_t i = 0; i < gv.points.size(); ++i) {
            // Takes the point from the object into the rig with the inverse of T, then into its
            // camera by removing that camera's centre and undoing its camera-to-rig rotation.
            const Eigen::Vector3d inRig = T.block<3, 3>(0, 0).transpose() * (gv.points[i] - T.col(3));
            const Eigen::Vector3d inCamera =
                gv.rotations[std::size_t(gv.cameraOf[i])].transpose() * (inRig - gv.offsets[std::size_t(gv.cameraOf[i])]);
            // Each point adds 0 when its direction matches the bearing and up to 2 when it points
            // the opposite way, so candidates that put points behind the cameras come out dear.
            cost += 1.0 - inCamera.normalized().dot(gv.bearings[i]);
        }
        if (cost < bestCost)
            bestCost = cost, best = T;
    }
    // Refines only a real candidate, here over all the points, since this path runs on scenes
    // without outliers.
    if (best.allFinite()) {
        adapter.sett(best.col(3));
        adapter.setR(best.block<3, 3>(0, 0));
        best = opengv::absolute_pose::optimize_nonlinear(adapter);
    }
    return outcomeOfGv(best, std::chrono::duration<double>(Clock::now() - start).count());
}

// Each camera's own pose in the rig frame, and their average (the chordal mean of the
// rotations, the mean of the rig centres); `best` gets the camera pose nearest the truth.
Outcome camerasAveraged(const RigScene& scene, bool robust, Outcome& best)
{
    const auto start = Clock::now();
    const veltrane::CameraIntrinsics K{scene.focal, scene.focal, scene.cx, scene.cy};
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    Eigen::Vector3d centres = Eigen::Vector3d::Zero();
    int count = 0;
    std::vector<Outcome> each;
    for (std::size_t k = 0; k < scene.cameraRotations.size(); ++k) {
        std::vector<double> points, pixels;
        // Gathers this camera's observations; points and pixels are appended together so that they
        // stay paired.
        for (std::size_t i = 0; i < scene.cameraOfPoint.size(); ++i)
            if (scene.cameraOfPoint[i] == k) {
                points.insert(points.end(), scene.objectPoints.begin() + long(3 * i), scene.objectPoints.begin() + long(3 * i + 3));
                pixels.insert(pixels.end(), scene.pixels.begin() + long(2 * i), scene.pixels.begin() + long(2 * i + 2));
            }
        const std::size_t n = pixels.size() / 2;
        // Three points can leave up to four poses, so a camera with fewer than four is passed over
        // and adds nothing to the average.
        if (n < 4)
            continue;
        // The two branches of the conditional need one type, so the robust result is converted to
        // a PoseResult.
        veltrane::PoseResult result = robust ? veltrane::PoseResult(veltrane::estimatePoseRobust(n, points.data(), pixels.data(), K))
                                             : veltrane::estimatePose(n, points.data(), pixels.data(), K);
        if (result.status != veltrane::PoseStatus::solved)
            continue;
        const Eigen::Matrix3d Rc = matrixOf(scene.cameraRotations[k].m);
        Outcome o;
        o.found = true;
        // The camera sees Rc·x + tc for a rig point x, and its own pose gives R·p + t for the same
        // point. Solving for x gives x = Rcᵀ·(R·p + t − tc), hence this rotation and the
        // translation below.
        o.R = Rc.transpose() * matrixOf(result.rotation);
        o.t = Rc.transpose() * (Eigen::Vector3d(result.translation[0], result.translation[1], result.translation[2]) -
                                vectorOf(scene.cameraTranslations[k]));
        each.push_back(o);
        sum += o.R;
        // The mean is taken over the rig's centre in the object frame, −Rᵀ·t. Averaging t itself
        // would mix in the rotation errors, because t depends on R.
        centres += -o.R.transpose() * o.t;
        ++count;
    }
    Outcome average;
    // The clock stops before the mean rotation is extracted and before the search for the best
    // camera, which needs the truth.
    average.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With no camera solved, best is left as the caller passed it; main passes a fresh Outcome, so
    // both methods are recorded as failures.
    if (count == 0)
        return average;
    // A sum of rotations is in general not a rotation. U·D·Vᵀ is the rotation nearest to it.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
    // If U·Vᵀ is a reflection, the sign of the third direction is flipped, the one with the
    // smallest singular value, so that the determinant is +1 at the least cost.
    D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
    average.found = true;
    average.R = svd.matrixU() * D * svd.matrixV().transpose();
    // Rebuilds the translation from the mean centre and the averaged rotation, so that the average
    // pose has exactly that centre.
    average.t = -average.R * (centres / count);
    const Eigen::Matrix3d truth = matrixOf(scene.rotation.m);
    // The list cannot be empty here, since count grew with it. Nearness is judged by rotation
    // alone, and best keeps seconds at 0, a time the table leaves blank.
    best = each.front();
    for (const Outcome& o : each)
        if (degrees(o.R, truth) < degrees(best.R, truth))
            best = o;
    return average;
}

void record(const Outcome& o, const RigScene& scene, Errors& errors)
{
    ++errors.trials;
    errors.time.push_back(o.seconds);
    // A missing pose has no angle or distance to add, so the medians describe found poses only and
    // must be read together with the gross count.
    if (!o.found) {
        ++errors.gross;
        return;
    }
    const Eigen::Matrix3d R = matrixOf(scene.rotation.m);
    // Positions are compared as the rig's centre in the object frame, −Rᵀ·t, for the estimate and
    // the truth alike.
    const Eigen::Vector3d truthCentre = -R.transpose() * vectorOf(scene.translation);
    const double rotation = degrees(o.R, R), position = (-o.R.transpose() * o.t - truthCentre).norm();
    errors.rotation.push_back(rotation);
    errors.position.push_back(position);
    // The condition adds 0 or 1, so a pose that misses both limits is still one failure.
    errors.gross += rotation > 2.0 || position > 1.0;
}

// Picks an element without interpolating: of ten values, q = 0.5 takes index 5 and q = 0.9 index
// 9. The min keeps q = 1 inside the vector, and an empty one gives NaN.
double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// One line of the summary: the robust pose's errors over the reference's, its gross
// failures, and the time ratios.
std::string summaryOf(unsigned cameras, bool overlapping, unsigned n, double share, std::map<std::string, Errors>& e)
{
    // Both methods are recorded in every trial, so their entries exist. Entries of a std::map stay
    // in place, so these references survive later insertions.
    const Errors& robust = e["rig robust"];
    const Errors& reference = e["rig LS inliers"];
    char line[400];
    // Tests with count first because operator[] would insert an empty "rig LS", which main would
    // then find and print. The entry exists only without outliers; otherwise the NaN becomes an
    // empty cell.
    const double ls = e.count("rig LS") ? quantile(e["rig LS"].time, 0.5) / quantile(e["single camera LS"].time, 0.5) : NAN;
    std::snprintf(line, sizeof line, "| %u | %s | %u | %.0f %% | %.3f, %.3f | %.3f, %.3f | %d/%d | %.1f | %s |\n", cameras,
                  overlapping ? "overlapping" : "apart", n, 100 * share,
                  quantile(robust.rotation, 0.5) / quantile(reference.rotation, 0.5),
                  quantile(robust.rotation, 0.9) / quantile(reference.rotation, 0.9),
                  quantile(robust.position, 0.5) / quantile(reference.position, 0.5),
                  quantile(robust.position, 0.9) / quantile(reference.position, 0.9), robust.gross, robust.trials,
                  quantile(e["gv RANSAC+nl"].time, 0.5) / quantile(robust.time, 0.5),
                  std::isnan(ls) ? "" : std::to_string(ls).substr(0, 4).c_str());
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    int trials = 100;
    bool quick = false;
    for (int a = 1; a < argc; ++a) {
        // The value is consumed by the ++a, so a trailing --trials without one is ignored, as are
        // unknown arguments.
        if (!std::strcmp(argv[a], "--trials") && a + 1 < argc)
            trials = std::atoi(argv[++a]);
        else if (!std::strcmp(argv[a], "--quick"))
            quick = true;
    }
    std::vector<std::string> summary;
    std::printf("| cameras | views | n | outliers | method | rotation median (°) | p90 | centre median (m) | p90 | gross | time median (µs) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Of the 60 configurations of a full run, the quick one keeps the 24 with n = 100.
    const std::vector<unsigned> counts = quick ? std::vector<unsigned>{100} : std::vector<unsigned>{12, 100, 1000};
    for (unsigned cameras : {2u, 4u, 6u})
        for (bool overlapping : {false, true})
            for (unsigned n : counts)
                for (double share : {0.0, 0.3, 0.5, 0.7}) {
                    // At half outliers, 12 points would leave about six good ones for as many as
                    // six cameras.
                    if (n == 12 && share > 0.3)
                        continue;
                    // Fresh for each configuration. The keys are repeated in summaryOf and in the
                    // list of methods below; a name spelt differently there would be skipped or
                    // read as empty.
                    std::map<std::string, Errors> errors;
                    // Large scenes run a fifth of the trials, 20 instead of 100 by default, but at
                    // least one.
                    const int runs = n >= 1000 ? std::max(1, trials / 5) : trials;
                    for (int trial = 0; trial < runs; ++trial) {
                        veltrane_scenes::RigSceneOptions options;
                        options.cameras = cameras;
                        options.overlapping = overlapping;
                        options.pointCount = n;
                        options.noisePixels = 1.0;
                        options.outlierShare = share;
                        // The seed depends on cameras, n, share and trial but not on overlapping,
                        // so the two kinds of rig start from the same seeds. For 2 cameras, n =
                        // 100 and a share of 0.3, the bracket is 2000 + 700 + 30 = 2730.
                        const RigScene scene = makeRigScene(std::uint64_t(1000 * cameras + 7 * n + 100 * share) * 7919 + std::uint64_t(trial), options);
                        const veltrane::Rig rig = rigOf(scene);
                        double seconds = 0.0;
                        if (share == 0.0) {
                            // The single camera's pose of as many points, for the time.
                            veltrane_scenes::RigSceneOptions alone = options;
                            alone.cameras = 1;
                            const RigScene single = makeRigScene(std::uint64_t(trial) + 77, alone);
                            const veltrane::CameraIntrinsics K{single.focal, single.focal, single.cx, single.cy};
                            // The pose is dropped and just the time is stored, which leaves an
                            // entry with no errors and no failures; the printing loop recognises
                            // it by that.
                            timed([&] { return veltrane::estimatePose(n, single.objectPoints.data(), single.pixels.data(), K); }, seconds);
                            errors["single camera LS"].time.push_back(seconds);
                            const auto ls = timed([&] { return veltrane::estimatePose(n, scene.objectPoints.data(), scene.pixels.data(), scene.cameraOfPoint.data(), rig); }, seconds);
                            record(outcomeOf(ls, seconds), scene, errors["rig LS"]);
                        }
                        const auto robust = timed([&] { return veltrane::estimatePoseRobust(n, scene.objectPoints.data(), scene.pixels.data(), scene.cameraOfPoint.data(), rig); }, seconds);
                        record(outcomeOf(robust, seconds), scene, errors["rig robust"]);
                        std::vector<double> points, pixels;
                        std::vector<std::uint32_t> cameraOf;
                        // Keeps the points the generator did not mark as outliers, in order. The
                        // three arrays grow together so that each point keeps its pixel and its
                        // camera.
                        for (std::size_t i = 0; i < n; ++i)
                            if (!scene.outlier[i]) {
                                points.insert(points.end(), scene.objectPoints.begin() + long(3 * i), scene.objectPoints.begin() + long(3 * i + 3));
                                pixels.insert(pixels.end(), scene.pixels.begin() + long(2 * i), scene.pixels.begin() + long(2 * i + 2));
                                cameraOf.push_back(scene.cameraOfPoint[i]);
                            }
                        const auto oracle = veltrane::estimatePose(cameraOf.size(), points.data(), pixels.data(), cameraOf.data(), rig);
                        // The zero stands in for a time, since picking the true inliers is not
                        // something a user could do; the table leaves the cell blank.
                        record(outcomeOf(oracle, 0.0), scene, errors["rig LS inliers"]);
                        const GvScene gv(scene);
                        record(gvRansac(gv, 4.0, scene.focal), scene, errors["gv RANSAC+nl"]);
                        if (share == 0.0) {
                            record(gvLinear(gv, false), scene, errors["gv gpnp"]);
                            record(gvLinear(gv, true), scene, errors["gv upnp+nl"]);
                        }
                        Outcome best;
                        // Must run before best is recorded, because this call fills it. The
                        // cameras use the robust pose only when the scene has outliers.
                        record(camerasAveraged(scene, share > 0.0, best), scene, errors["cameras averaged"]);
                        record(best, scene, errors["best camera"]);
                    }
                    // Taken while errors still holds this configuration; the lines are kept for
                    // the second table so that the two do not interleave.
                    summary.push_back(summaryOf(cameras, overlapping, n, share, errors));
                    for (const char* method : {"single camera LS", "rig LS", "rig robust", "rig LS inliers", "gv RANSAC+nl", "gv gpnp",
                                               "gv upnp+nl", "cameras averaged", "best camera"}) {
                        // Some methods run only without outliers. Asking count first avoids
                        // creating an empty entry through operator[].
                        if (!errors.count(method))
                            continue;
                        const Errors& e = errors[method];
                        if (e.rotation.empty() && e.gross == 0) {  // timed only
                            std::printf("| %u | %s | %u | %.0f %% | %s (one camera, n points) | | | | | | %d |\n", cameras,
                                        overlapping ? "overlapping" : "apart", n, 100 * share, method,
                                        int(std::lround(1e6 * quantile(e.time, 0.5))));
                            continue;
                        }
                        // strcmp returns nonzero for different strings, so this is true for all
                        // methods but the two that have no meaningful time.
                        const bool timedMethod = std::strcmp(method, "rig LS inliers") && std::strcmp(method, "best camera");
                        std::printf("| %u | %s | %u | %.0f %% | %s | %.4f | %.4f | %.4f | %.4f | %d/%d | %s |\n", cameras,
                                    overlapping ? "overlapping" : "apart", n, 100 * share, method,
                                    quantile(e.rotation, 0.5), quantile(e.rotation, 0.9), quantile(e.position, 0.5),
                                    quantile(e.position, 0.9), e.gross, e.trials,
                                    timedMethod ? std::to_string(int(std::lround(1e6 * quantile(e.time, 0.5)))).c_str() : "");
                    }
                    // Makes the finished rows visible at once when the output goes to a file or a
                    // pipe, where stdout is buffered in blocks.
                    std::fflush(stdout);
                }
    std::printf("\n| cameras | views | n | outliers | robust / LS on inliers: rotation median, p90 | centre median, p90 | gross (robust) | OpenGV RANSAC time / ours | rig LS time / single camera's |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& line : summary)
        std::fputs(line.c_str(), stdout);
    return 0;
}
