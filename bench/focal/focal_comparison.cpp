// The pose with unknown focal length on seeded scenes beside OpenCV's single-image
// calibrateCamera (principal point fixed at the image's centre, aspect 1, no distortion:
// what an OpenCV user does with one view) and, as the reference, least squares with the
// focal length free on the true inliers. General and planar objects (planes tilted
// 15°–60°), f = 300 … 5,000 px (an image of f × f px, a 53° field of view), n = 6 … 1,000,
// 0.5, 1 or 2 px of noise, 0–70 % outliers (uniform pixels; shares that leave fewer than 12
// inliers are skipped). The least-squares entry runs where there are no outliers, the
// robust one (four-point hypotheses) otherwise. Per kind, share and n: the median relative
// focal error and rotation error of each method, gross failures (no pose, a rotation more
// than 5° off or f more than 25 % off), fits that call f undetermined, the RMS of the
// standardised focal error (f̂ − f)/σ_f, and the median time per call beside the known-focal
// entry on the same scenes (one thread, steady clock). Markdown on standard output.
//
// usage: veltrane_focal_comparison [--scenes S] [--sizes N,...] [--shares PERCENT,...]
#include <veltrane/focal.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "focal_scene.h"

namespace {

using namespace veltrane_scenes;
using Clock = std::chrono::steady_clock;

// Reads integers separated by commas: strtol leaves end on the first character it did not take,
// and a comma there is stepped over. "6,10" gives {6, 10}, a trailing comma adds nothing, and an
// empty text gives an empty list.
std::vector<int> listOf(const char* text)
{
    std::vector<int> values;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        values.push_back(int(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

// Takes its argument by value because nth_element reorders it. For an even count the result is the
// upper of the two middle values, not their mean: {1, 2, 3, 4} gives 3. An empty list, as when
// every scene of a row failed, gives NaN, which is printed as such.
double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(half), values.end());
    return values[half];
}

double rotationDegrees(const std::array<double, 9>& R, const Rotation& truth)
{
    Rotation r;
    r.m = R;
    return rotationAngleDegrees(r, truth);
}

// Times one call. The solvers passed in are lambdas that assign their result to a variable
// outside, so that assignment is inside the measured span too.
template <class Solve>
double microseconds(Solve solve)
{
    const auto start = Clock::now();
    solve();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The NaN defaults matter: a method that yields no pose leaves them in place, and Method::add then
// counts the scene as a gross failure.
struct Outcome {
    bool solved = false;
    bool undetermined = false;
    double focal = NAN, sigma = NAN, degrees = NAN;
};

// Empty distances are taken to mean that there is no pose to compare, so focal and degrees stay
// NaN. An underdetermined fit that does carry distances keeps its values and can still enter the
// medians.
Outcome outcomeOf(const veltrane::PoseResult& result, const Rotation& truth)
{
    Outcome o;
    o.solved = result.status == veltrane::PoseStatus::solved;
    o.undetermined = result.status == veltrane::PoseStatus::underdetermined;
    if (result.distances.empty())
        return o;
    o.focal = result.focal;
    o.sigma = result.focalSigma;
    o.degrees = rotationDegrees(result.rotation, truth);
    return o;
}

// Tallies of one method over the scenes of one table row. Times are kept for every scene, but
// errors only for those that are not gross failures, so the medians of error must be read beside
// the gross count.
struct Method {
    std::vector<double> focalErrors, degrees, times;
    int gross = 0, undetermined = 0, scenes = 0;
    std::vector<double> standardised;

    void add(const Outcome& o, double focal, double time)
    {
        ++scenes;
        times.push_back(time);
        // Counted before the gross test, so one scene can raise both undetermined and gross.
        undetermined += o.undetermined;
        const double error = std::fabs(o.focal - focal) / focal;
        // The comparisons are written as negated passes so that NaN, which fails every comparison,
        // ends up as gross. For a true focal of 800, an estimate of 1000 has error 0.25 and is
        // still accepted, while 1001 is gross.
        if (!(o.solved || o.undetermined) || !(o.degrees <= 5.0) || !(error <= 0.25)) {
            ++gross;
            return;
        }
        focalErrors.push_back(error);
        degrees.push_back(o.degrees);
        // Only solved fits with a positive sigma can be standardised. OpenCV's outcomes never set
        // sigma, so its NaN keeps them out.
        if (o.solved && o.sigma > 0.0)
            standardised.push_back((o.focal - focal) / o.sigma);
    }

    // Root mean square about zero, not about the mean, so a bias in the focal length raises it as
    // well as scatter does. It is near 1 when sigma matches the real error; values of 3 and 4 give
    // √12.5 ≈ 3.54.
    double standardisedRms() const
    {
        double sum = 0.0;
        for (double z : standardised)
            sum += z * z;
        return standardised.empty() ? NAN : std::sqrt(sum / double(standardised.size()));
    }
};

// calibrateCamera on one view: K's principal point fixed at the image's centre, fx = fy
// from a start of the image's side, no distortion.
Outcome opencvCalibration(const FocalScene& made, const std::vector<std::size_t>& inliers)
{
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (std::size_t i : inliers) {
        const Vector3& X = made.scene.objectPoints[i];
        object.emplace_back(float(X.x), float(X.y), float(X.z));
        image.emplace_back(float(made.scene.pixels[i][0]), float(made.scene.pixels[i][1]));
    }
    // With CALIB_USE_INTRINSIC_GUESS this matrix is the starting point, and OpenCV needs one for
    // object points that are not on a plane. CALIB_FIX_ASPECT_RATIO holds fx/fy at the ratio given
    // here, which is 1, so a single focal length is estimated.
    cv::Mat K = (cv::Mat_<double>(3, 3) << made.width, 0, made.cx, 0, made.width, made.cy, 0, 0, 1);
    cv::Mat distortion = cv::Mat::zeros(5, 1, CV_64F);
    std::vector<cv::Mat> rvecs, tvecs;
    // The fixed radial terms and the zeroed tangential ones keep distortion at its initial zeros,
    // leaving the focal length and the pose as the unknowns.
    const int flags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_PRINCIPAL_POINT | cv::CALIB_FIX_ASPECT_RATIO |
                      cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3 |
                      cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5 | cv::CALIB_FIX_K6;
    Outcome o;
    // An exception from OpenCV is a failed scene, not the end of the run: the default outcome goes
    // back and is counted as gross, with its time.
    try {
        cv::calibrateCamera(std::vector<std::vector<cv::Point3f>>{object}, std::vector<std::vector<cv::Point2f>>{image},
                            cv::Size(int(made.width), int(made.height)), K, distortion, rvecs, tvecs, flags);
    } catch (const cv::Exception&) {
        return o;
    }
    cv::Mat R;
    cv::Rodrigues(rvecs[0], R);
    std::array<double, 9> rotation;
    for (int k = 0; k < 9; ++k)
        rotation[std::size_t(k)] = R.at<double>(k / 3, k % 3);
    o.solved = true;
    // calibrateCamera overwrites K with its estimate, so this is the fitted focal length and no
    // longer the start.
    o.focal = K.at<double>(0, 0);
    o.degrees = rotationDegrees(rotation, made.scene.rotation);
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    int scenes = 12;
    std::vector<int> sizes = {6, 10, 30, 100, 1000}, shares = {0, 30, 50, 70};
    // Options are read as name and value pairs. An unknown name is passed over together with its
    // value, and a last name without a value is ignored.
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string option = argv[a];
        if (option == "--scenes")
            scenes = std::atoi(argv[a + 1]);
        else if (option == "--sizes")
            sizes = listOf(argv[a + 1]);
        else if (option == "--shares")
            shares = listOf(argv[a + 1]);
    }
    const double focals[] = {300, 800, 2000, 5000}, noises[] = {0.5, 1.0, 2.0};
    std::printf("| kind | outliers | n | scenes | focal error (veltrane / reference / OpenCV) | rotation error ° "
                "(veltrane / reference / OpenCV) | gross (veltrane / OpenCV) | f undetermined | RMS (f̂−f)/σ_f | "
                "time µs (veltrane / known f / OpenCV) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (SceneKind kind : {SceneKind::general, SceneKind::planar}) {
        for (int share : shares) {
            for (int n : sizes) {
                // Without outliers 6 points are enough; with them at least 12 inliers must be
                // expected. n = 30 runs at 50 % (15 inliers) but is skipped at 70 % (9).
                const double inlierCount = double(n) * (1.0 - share / 100.0);
                if (inlierCount < (share > 0 ? 12.0 : 6.0))
                    continue;
                Method ours, reference, opencv;
                std::vector<double> knownTimes;
                for (int s = 0; s < scenes; ++s) {
                    for (double focal : focals) {
                        FocalSceneOptions options;
                        options.scene.pointCount = unsigned(n);
                        options.scene.kind = kind;
                        // The noise level cycles with s, so the default 12 scenes use each level
                        // four times for each focal length. A row mixes all three levels.
                        options.scene.noisePixels = noises[s % 3];
                        options.focal = focal;
                        options.outlierShare = share / 100.0;
                        // The seed is built from the scene's own settings, not from its place in
                        // the run, so narrowing --sizes or --shares leaves the remaining rows'
                        // scenes unchanged. For s = 0, n = 6, f = 300 and share 0 it is 1000003 +
                        // 47514 + 9300 = 1056817 plus the kind.
                        const std::uint64_t seed = std::uint64_t(1000003) * std::uint64_t(s + 1) +
                                                   std::uint64_t(n) * 7919 + std::uint64_t(focal) * 31 +
                                                   std::uint64_t(share) * 17 + std::uint64_t(kind);
                        const FocalScene made = makeFocalScene(seed, options);
                        std::vector<double> points, pixels, inlierPoints, inlierPixels;
                        std::vector<std::size_t> inliers;
                        for (std::size_t i = 0; i < made.scene.objectPoints.size(); ++i) {
                            const Vector3& X = made.scene.objectPoints[i];
                            points.insert(points.end(), {X.x, X.y, X.z});
                            pixels.insert(pixels.end(), {made.scene.pixels[i][0], made.scene.pixels[i][1]});
                            // Outliers stay in points and pixels, which the robust solver gets,
                            // but are left out of the inlier arrays used by the reference and by
                            // OpenCV.
                            if (made.outlier[i])
                                continue;
                            inliers.push_back(i);
                            inlierPoints.insert(inlierPoints.end(), {X.x, X.y, X.z});
                            inlierPixels.insert(inlierPixels.end(), {made.scene.pixels[i][0], made.scene.pixels[i][1]});
                        }
                        // The type of the last argument picks the problem: an ImageSize leaves the
                        // focal length to be estimated, CameraIntrinsics fixes it at the truth.
                        const veltrane::ImageSize size = {made.width, made.height};
                        const veltrane::CameraIntrinsics truth = {focal, focal, made.cx, made.cy};
                        veltrane::PoseResult referenceFit;
                        const double referenceTime = microseconds([&] {
                            referenceFit = veltrane::estimatePose(inliers.size(), inlierPoints.data(),
                                                                  inlierPixels.data(), size);
                        });
                        reference.add(outcomeOf(referenceFit, made.scene.rotation), focal, referenceTime);
                        // Without outliers the reference is the very fit under test, so one call
                        // and one time are entered for both and their columns agree.
                        if (share == 0) {
                            ours.add(outcomeOf(referenceFit, made.scene.rotation), focal, referenceTime);
                            // Only the time of the known-focal call is kept; its pose is
                            // discarded.
                            knownTimes.push_back(microseconds([&] {
                                veltrane::estimatePose(std::size_t(n), points.data(), pixels.data(), truth);
                            }));
                        } else {
                            veltrane::RobustPoseResult robust;
                            const double time = microseconds([&] {
                                robust = veltrane::estimatePoseRobust(std::size_t(n), points.data(), pixels.data(), size);
                            });
                            ours.add(outcomeOf(robust, made.scene.rotation), focal, time);
                            knownTimes.push_back(microseconds([&] {
                                veltrane::estimatePoseRobust(std::size_t(n), points.data(), pixels.data(), truth);
                            }));
                        }
                        Outcome calibrated;
                        // OpenCV is handed the true inliers even when the robust solver has to
                        // find them. Its time covers the whole of opencvCalibration, including the
                        // conversion of the points and of the rotation.
                        const double opencvTime = microseconds([&] { calibrated = opencvCalibration(made, inliers); });
                        opencv.add(calibrated, focal, opencvTime);
                    }
                }
                // The scenes column counts solver runs, that is scenes times focal lengths: 12 × 4
                // = 48 by default. Relative focal errors are scaled to percent here.
                std::printf("| %s | %d %% | %d | %d | %.3g %% / %.3g %% / %.3g %% | %.3g / %.3g / %.3g | %d / %d | %d | "
                            "%.3f | %.0f / %.0f / %.0f |\n",
                            sceneKindName(kind), share, n, ours.scenes, 100 * median(ours.focalErrors),
                            100 * median(reference.focalErrors), 100 * median(opencv.focalErrors), median(ours.degrees),
                            median(reference.degrees), median(opencv.degrees), ours.gross, opencv.gross,
                            ours.undetermined, ours.standardisedRms(), median(ours.times), median(knownTimes),
                            median(opencv.times));
                // Large n can take long, so each row is pushed out as soon as it is complete, even
                // when the output goes to a pipe or file.
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
