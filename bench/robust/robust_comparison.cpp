// The robust pose beside OpenCV's RANSAC variants on seeded outlier scenes: general,
// near-planar and planar objects, n = 20 … 1000, outlier shares 10–80 %, 1 px of noise on
// the inliers, outliers as uniform random pixels ("far") or moved 10–30 px ("near").
// Every method ends with Levenberg–Marquardt on its own inliers (solvePnPRefineLM for
// OpenCV's); least squares on the true inliers is the reference row. Per method and
// configuration: the median and 90th percentile over scenes of the median relative
// distance error ‖d − d_true‖ / d_true, gross failures (no pose, or an error above 5 %),
// inlier recall and precision against the truth, and the median time per call (one
// thread, steady clock). Writes one tab-separated row per method and configuration; make
// peers runs it beside veltrane_peers and bench/peers/report.py turns the rows into the
// outlier part of docs/benchmarks.md.
//
// usage: veltrane_robust_comparison [--scenes S] [--sizes N,N,...] [--shares PERCENT,...]
//                                   [--kind KIND] [--method TEXT] [--output FILE]
//   KIND: general, near-planar or planar (default all three);
//   TEXT: only the methods whose name contains it, or one of its comma-separated parts
//   (e.g. "veltrane,MAGSAC", to time two in one run); FILE: default standard output
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "scene_generator.h"

namespace {

using namespace veltrane_scenes;
using Clock = std::chrono::steady_clock;

const double threshold = 4.0;  // px, for every method

// Whether name contains one of the comma-separated parts of wanted (an empty one: any).
bool nameMatches(const std::string& name, const std::string& wanted)
{
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = wanted.find(',', begin);
        if (name.find(wanted.substr(begin, end == std::string::npos ? end : end - begin)) != std::string::npos)
            return true;
        if (end == std::string::npos)
            return false;
        begin = end + 1;
    }
}

struct OutlierScene {
    Scene scene;
    std::vector<bool> outlier;
    std::vector<double> points, pixels;  // flat, n × 3 and n × 2
};

OutlierScene makeOutlierScene(std::uint64_t seed, unsigned n, SceneKind kind, double share, bool near)
{
    OutlierScene s;
    s.scene = makeScene(seed, SceneOptions{n, kind, 1.0, 1.0});
    s.outlier = addOutliers(s.scene, seed * 7919 + 13, share, near ? OutlierKind::near : OutlierKind::far);
    for (unsigned i = 0; i < n; ++i) {
        const Vector3& p = s.scene.objectPoints[i];
        s.points.insert(s.points.end(), {p.x, p.y, p.z});
        s.pixels.insert(s.pixels.end(), {s.scene.pixels[i][0], s.scene.pixels[i][1]});
    }
    return s;
}

struct Answer {
    bool solved = false;
    std::array<double, 9> rotation{};
    std::array<double, 3> translation{};
    std::vector<bool> inliers;
    double seconds = 0.0;
};

double medianDistanceError(const OutlierScene& s, const Answer& a)
{
    std::vector<double> errors;
    for (std::size_t i = 0; i < s.outlier.size(); ++i) {
        const Vector3& X = s.scene.objectPoints[i];
        const Rotation R{a.rotation};
        const Vector3 x = R.apply(X) + Vector3{a.translation[0], a.translation[1], a.translation[2]};
        errors.push_back(std::fabs(norm(x) - s.scene.distances[i]) / s.scene.distances[i]);
    }
    std::nth_element(errors.begin(), errors.begin() + std::ptrdiff_t(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
}

const veltrane::CameraIntrinsics intrinsics{focalLength, focalLength, principalX, principalY};

Answer ours(const OutlierScene& s)
{
    Answer a;
    const auto start = Clock::now();
    const veltrane::RobustPoseResult r =
        veltrane::estimatePoseRobust(s.outlier.size(), s.points.data(), s.pixels.data(), intrinsics);
    a.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    a.solved = r.status == veltrane::PoseStatus::solved;
    a.rotation = r.rotation;
    a.translation = r.translation;
    a.inliers = r.inliers;
    return a;
}

Answer leastSquaresOnTrueInliers(const OutlierScene& s)
{
    std::vector<double> points, pixels;
    for (std::size_t i = 0; i < s.outlier.size(); ++i)
        if (!s.outlier[i]) {
            points.insert(points.end(), s.points.begin() + 3 * i, s.points.begin() + 3 * i + 3);
            pixels.insert(pixels.end(), s.pixels.begin() + 2 * i, s.pixels.begin() + 2 * i + 2);
        }
    Answer a;
    const auto start = Clock::now();
    const veltrane::PoseResult r = veltrane::estimatePose(points.size() / 3, points.data(), pixels.data(), intrinsics);
    a.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    a.solved = r.status == veltrane::PoseStatus::solved;
    a.rotation = r.rotation;
    a.translation = r.translation;
    for (std::size_t i = 0; i < s.outlier.size(); ++i)
        a.inliers.push_back(!s.outlier[i]);
    return a;
}

// solvePnPRansac with the given flags (a SOLVEPNP_ method, or a USAC_ one), then
// solvePnPRefineLM on its inliers.
Answer openCv(const OutlierScene& s, int flags)
{
    std::vector<cv::Point3d> points;
    std::vector<cv::Point2d> pixels;
    for (std::size_t i = 0; i < s.outlier.size(); ++i) {
        points.emplace_back(s.points[3 * i], s.points[3 * i + 1], s.points[3 * i + 2]);
        pixels.emplace_back(s.pixels[2 * i], s.pixels[2 * i + 1]);
    }
    const cv::Mat K = (cv::Mat_<double>(3, 3) << focalLength, 0, principalX, 0, focalLength, principalY, 0, 0, 1);
    Answer a;
    cv::Mat rvec, tvec;
    std::vector<int> inliers;
    const auto start = Clock::now();
    try {
        cv::setRNGSeed(1);
        a.solved = cv::solvePnPRansac(points, pixels, K, cv::noArray(), rvec, tvec, false, 10000, float(threshold),
                                      0.9999, inliers, flags);
        if (a.solved && inliers.size() >= 4) {
            std::vector<cv::Point3d> inPoints;
            std::vector<cv::Point2d> inPixels;
            for (int i : inliers)
                inPoints.push_back(points[std::size_t(i)]), inPixels.push_back(pixels[std::size_t(i)]);
            cv::solvePnPRefineLM(inPoints, inPixels, K, cv::noArray(), rvec, tvec);
        }
    } catch (const cv::Exception&) {
        a.solved = false;
    }
    a.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!a.solved || rvec.empty())
        return a;
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    for (int k = 0; k < 9; ++k)
        a.rotation[std::size_t(k)] = R.at<double>(k / 3, k % 3);
    for (int k = 0; k < 3; ++k)
        a.translation[std::size_t(k)] = tvec.at<double>(k);
    a.inliers.assign(s.outlier.size(), false);
    for (int i : inliers)
        a.inliers[std::size_t(i)] = true;
    return a;
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

std::vector<double> parseList(const char* text, double scale)
{
    std::vector<double> values;
    std::string item;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!item.empty())
                values.push_back(std::atof(item.c_str()) * scale);
            item.clear();
            if (*c == '\0')
                break;
        } else {
            item += *c;
        }
    }
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned scenes = 10;
    std::vector<double> sizes = parseList("20,50,100,500,1000", 1.0);
    std::vector<double> shares = parseList("10,30,50,70,80", 0.01);
    std::string only, onlyMethod, output;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        if (k + 1 == argc) {
            std::fprintf(stderr, "veltrane_robust_comparison: %s needs a value\n", option.c_str());
            return 2;
        }
        const char* value = argv[++k];
        if (option == "--scenes")
            scenes = unsigned(std::atoi(value));
        else if (option == "--sizes")
            sizes = parseList(value, 1.0);
        else if (option == "--shares")
            shares = parseList(value, 0.01);
        else if (option == "--kind")
            only = value;
        else if (option == "--method")
            onlyMethod = value;
        else if (option == "--output")
            output = value;
        else {
            std::fprintf(stderr, "veltrane_robust_comparison: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (scenes == 0 || sizes.empty() || shares.empty()) {
        std::fprintf(stderr, "veltrane_robust_comparison: no scenes to run\n");
        return 2;
    }
    cv::setNumThreads(1);  // every method on one thread, as the times are compared per call
    if (!output.empty() && !std::freopen(output.c_str(), "w", stdout)) {
        std::fprintf(stderr, "veltrane_robust_comparison: cannot write %s\n", output.c_str());
        return 1;
    }
    struct Named {
        const char* name;
        std::function<Answer(const OutlierScene&)> solve;
    };
    const std::vector<Named> methods = {
        {"least squares, true inliers", leastSquaresOnTrueInliers},
        {"veltrane robust", ours},
        {"OpenCV RANSAC EPnP + LM", [](const OutlierScene& s) { return openCv(s, cv::SOLVEPNP_EPNP); }},
        {"OpenCV RANSAC P3P + LM", [](const OutlierScene& s) { return openCv(s, cv::SOLVEPNP_P3P); }},
        {"OpenCV RANSAC SQPnP + LM", [](const OutlierScene& s) { return openCv(s, cv::SOLVEPNP_SQPNP); }},
        {"OpenCV USAC_MAGSAC + LM", [](const OutlierScene& s) { return openCv(s, cv::USAC_MAGSAC); }},
        {"OpenCV USAC_ACCURATE + LM", [](const OutlierScene& s) { return openCv(s, cv::USAC_ACCURATE); }},
    };
    std::printf("kind\toutliers\tn\tshare\tmethod\tmedian_error\tp90_error\tgross_failures\trecall\tprecision\tmedian_ms\tscenes\n");
    for (SceneKind kind : {SceneKind::general, SceneKind::nearPlanar, SceneKind::planar})
        for (bool near : {false, true}) {
            if (!only.empty() && only != sceneKindName(kind))
                continue;
            for (double n : sizes)
                for (double share : shares) {
                    std::vector<OutlierScene> prepared;
                    for (unsigned k = 0; k < scenes; ++k)
                        prepared.push_back(makeOutlierScene(100000 + 1000 * std::uint64_t(n) + k, unsigned(n), kind, share, near));
                    for (const Named& method : methods) {
                        if (!nameMatches(method.name, onlyMethod))
                            continue;
                        std::vector<double> errors, times;
                        double truePositives = 0, found = 0, trueInliers = 0;
                        unsigned gross = 0;
                        for (const OutlierScene& s : prepared) {
                            const Answer a = method.solve(s);
                            times.push_back(a.seconds * 1e3);
                            const double error = a.solved ? medianDistanceError(s, a) : INFINITY;
                            errors.push_back(error);
                            if (!(error <= 0.05))
                                ++gross;
                            for (std::size_t i = 0; i < s.outlier.size(); ++i) {
                                const bool in = a.solved && i < a.inliers.size() && a.inliers[i];
                                truePositives += in && !s.outlier[i];
                                found += in;
                                trueInliers += !s.outlier[i];
                            }
                        }
                        std::printf("%s\t%s\t%d\t%.0f%%\t%s\t%.3g\t%.3g\t%.1f%%\t%.4f\t%.4f\t%.3g\t%u\n", sceneKindName(kind),
                                    near ? "near" : "far", int(n), 100 * share, method.name, quantile(errors, 0.5),
                                    quantile(errors, 0.9), 100.0 * gross / double(scenes),
                                    truePositives / trueInliers, found > 0 ? truePositives / found : 0.0,
                                    quantile(times, 0.5), scenes);
                        std::fflush(stdout);
                    }
                }
        }
    return 0;
}
