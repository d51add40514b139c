// One call of veltrane::estimatePose beside OpenCV's SQPnP, EPnP + LM and IPPE, timed in
// one run on the same seeded scenes: for each scene kind, noise level and point count, the
// median over the scenes of each method's median time over a few repetitions, the methods
// taking turns on every scene. Also the share of a call that the camera-misfit test takes
// (the same call with PoseOptions::checkCamera off), the allocations of one call, and a
// square's four corners beside IPPE_SQUARE. One thread; the figures of docs/performance.md.
#include <veltrane/pose.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "allocation_counter.h"
#include "scene_generator.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrane_scenes::SceneKind;

// The same correspondences in two layouts: flat coordinate arrays for estimatePose and OpenCV
// point vectors for solvePnP. Both are filled before any clock starts, so no method's time
// includes a conversion.
struct Input {
    std::vector<double> points, pixels;
    std::vector<cv::Point3d> cvPoints;
    std::vector<cv::Point2d> cvPixels;
};

// Keeps all four containers in the same order and walks them by the index of points, so pixels
// needs at least as many entries.
Input inputOf(const std::vector<veltrane_scenes::Vector3>& points, const std::vector<std::array<double, 2>>& pixels)
{
    Input input;
    for (std::size_t i = 0; i < points.size(); ++i) {
        input.points.insert(input.points.end(), {points[i].x, points[i].y, points[i].z});
        input.pixels.insert(input.pixels.end(), {pixels[i][0], pixels[i][1]});
        input.cvPoints.emplace_back(points[i].x, points[i].y, points[i].z);
        input.cvPixels.emplace_back(pixels[i][0], pixels[i][1]);
    }
    return input;
}

// A square of side 0.2 centred at the object origin, seen from a planar scene's pose.
Input squareOf(const veltrane_scenes::Scene& scene, std::uint64_t seed, double noise)
{
    const double h = 0.1;
    // IPPE_SQUARE prescribes this corner order (top left, top right, bottom right, bottom left, in
    // the plane z = 0); reordering the corners would break its input contract.
    const std::vector<veltrane_scenes::Vector3> corners = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    veltrane_scenes::SceneRandom random(seed);
    std::vector<std::array<double, 2>> pixels;
    for (const auto& c : corners) {
        // The rotation is stored row by row, so each line below is one row of R X + t.
        const auto& R = scene.rotation.m;
        const double x = R[0] * c.x + R[1] * c.y + R[2] * c.z + scene.translation.x;
        const double y = R[3] * c.x + R[4] * c.y + R[5] * c.z + scene.translation.y;
        const double z = R[6] * c.x + R[7] * c.y + R[8] * c.z + scene.translation.z;
        // Elements of a braced list are evaluated left to right, so the horizontal noise is drawn
        // before the vertical one and a seed reproduces the same pixels.
        pixels.push_back({veltrane_scenes::focalLength * x / z + veltrane_scenes::principalX + noise * random.normal(),
                          veltrane_scenes::focalLength * y / z + veltrane_scenes::principalY + noise * random.normal()});
    }
    return inputOf(corners, pixels);
}

// Has to describe the same camera as cameraMatrix(), since the methods are compared on identical
// pixels.
const veltrane::CameraIntrinsics intrinsics{veltrane_scenes::focalLength, veltrane_scenes::focalLength,
                                            veltrane_scenes::principalX, veltrane_scenes::principalY};

cv::Mat cameraMatrix()
{
    return (cv::Mat_<double>(3, 3) << veltrane_scenes::focalLength, 0, veltrane_scenes::principalX, 0,
            veltrane_scenes::focalLength, veltrane_scenes::principalY, 0, 0, 1);
}

// The values index methodNames and the per-method arrays in Row and timeScenes, so methodCount
// stays last and a new method needs its name at the same position.
enum Method { ours, oursWithoutCheck, sqpnp, epnpLm, ippe, ippeSquare, methodCount };
const char* const methodNames[methodCount] = {"ours", "ours, no camera check", "SQPnP", "EPnP+LM", "IPPE",
                                              "IPPE_SQUARE"};

// Writing a result to a volatile is an observable effect, which keeps the optimiser from
// discarding the solve being timed.
volatile double sink;

// One complete call of one method, exactly what timeScenes puts between two clock readings;
// anything added here is added to the measured time.
bool run(Method method, const Input& input)
{
    const std::size_t n = input.cvPoints.size();
    if (method == ours || method == oursWithoutCheck) {
        veltrane::PoseOptions options;
        // The only difference between the two variants, so the gap between their times is the cost
        // of the check.
        options.checkCamera = method == ours;
        const veltrane::PoseResult result =
            veltrane::estimatePose(n, input.points.data(), input.pixels.data(), intrinsics, options);
        sink = result.translation[0];
        return result.status == veltrane::PoseStatus::solved;
    }
    // Built on the first OpenCV call and then reused; timeScenes makes an untimed round first, so
    // its construction is not in the figures.
    static const cv::Mat K = cameraMatrix();
    cv::Mat rvec, tvec;
    const int flag = method == sqpnp ? cv::SOLVEPNP_SQPNP
                     : method == epnpLm ? cv::SOLVEPNP_EPNP
                     : method == ippe   ? cv::SOLVEPNP_IPPE
                                        : cv::SOLVEPNP_IPPE_SQUARE;
    bool ok = cv::solvePnP(input.cvPoints, input.cvPixels, K, cv::noArray(), rvec, tvec, false, flag);
    // The refinement starts from the EPnP pose and updates rvec and tvec in place, so it needs a
    // successful solve. The time reported for EPnP+LM covers both steps.
    if (ok && method == epnpLm)
        cv::solvePnPRefineLM(input.cvPoints, input.cvPixels, K, cv::noArray(), rvec, tvec);
    // After a failed solve tvec may still be empty, and reading an element would be out of bounds.
    if (ok)
        sink = tvec.at<double>(0);
    return ok;
}

// Takes a copy because it sorts. An even count averages the middle two: for {4, 1, 3, 2}, m is 2
// and the result is 0.5 * (2 + 3) = 2.5. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

// seconds is indexed by Method and gets one entry per scene; a method that was not run keeps an
// empty vector. allocations also has one entry per scene, for the full estimatePose call only.
struct Row {
    std::vector<double> seconds[methodCount];
    std::vector<double> allocations;
};

// Each scene: the methods in turn, `repetitions` rounds; a method's time on the scene is
// its median round.
void timeScenes(const std::vector<Input>& inputs, const std::vector<Method>& methods, unsigned repetitions, Row& row)
{
    for (const Input& input : inputs) {
        std::vector<double> times[methodCount];
        for (Method m : methods)
            run(m, input);  // warm
        // Counted after the warm round, so allocations made only on first use are left out, and
        // outside the timed rounds below.
        const std::uint64_t before = veltrane_allocations::allocationCount();
        run(ours, input);
        row.allocations.push_back(double(veltrane_allocations::allocationCount() - before));
        // Rounds are the outer loop so that a slow spell of the machine falls on neighbouring
        // calls of all methods instead of on one method's whole series.
        for (unsigned r = 0; r < repetitions; ++r)
            for (Method m : methods) {
                const Clock::time_point start = Clock::now();
                run(m, input);
                times[m].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
        // The median drops a stray slow round: times of 10, 10, 11, 10 and 90 give 10.
        for (Method m : methods)
            row.seconds[m].push_back(median(times[m]));
    }
}

// Any single character separates two numbers. For "5,10" the first pass stops at the comma and
// steps over it, the second stops at the terminator, which ends the loop.
std::vector<unsigned> listOf(const char* text)
{
    std::vector<unsigned> values;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        values.push_back(unsigned(std::strtoul(p, &end, 10)));
        p = *end ? end + 1 : end;
    }
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned scenes = 16, repetitions = 5;
    std::vector<unsigned> counts = {5, 10, 20, 50, 100, 200, 1000};
    std::vector<double> noises = {1.0, 2.0};
    std::vector<SceneKind> kinds = {SceneKind::general, SceneKind::nearPlanar, SceneKind::planar};
    for (int a = 1; a + 1 < argc; a += 2) {
        if (!std::strcmp(argv[a], "--scenes"))
            scenes = unsigned(std::atoi(argv[a + 1]));
        else if (!std::strcmp(argv[a], "--repetitions"))
            repetitions = unsigned(std::atoi(argv[a + 1]));
        else if (!std::strcmp(argv[a], "--points"))
            counts = listOf(argv[a + 1]);
        else if (!std::strcmp(argv[a], "--kinds")) {
            kinds.clear();
            // Kinds are given by their numeric enumerator values and cast without a range check.
            for (unsigned k : listOf(argv[a + 1]))
                kinds.push_back(SceneKind(k));
        } else {
            std::fprintf(stderr, "usage: veltrane_pose_speed [--scenes N] [--repetitions N] [--points 5,10,...] "
                                 "[--kinds 0,1,2]\n");
            return 2;
        }
    }
    cv::setNumThreads(1);
    std::printf("kind\tnoise_px\tn\tours_us\tsqpnp_us\tepnp_lm_us\tippe_us\tours/sqpnp\tours/epnp_lm\t"
                "camera_check_share\tallocations_median\tallocations_max\n");
    for (SceneKind kind : kinds)
        for (double noise : noises)
            for (unsigned n : counts) {
                std::vector<Input> inputs;
                for (unsigned s = 0; s < scenes; ++s) {
                    // The seed is built from the configuration, so a rerun sees the same scenes: n
                    // = 5, kind value 0, noise 1.0 and s = 3 give 905013. The cast drops any
                    // fraction of the noise level.
                    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(
                        900000u + 1000u * n + 100u * unsigned(kind) + 10u * unsigned(noise) + s,
                        {n, kind, noise, 1.0});
                    inputs.push_back(inputOf(scene.objectPoints, scene.pixels));
                }
                std::vector<Method> methods = {ours, oursWithoutCheck, sqpnp, epnpLm};
                // IPPE is a solver for planar targets, so general scenes leave it out and print 0
                // in its column.
                if (kind != SceneKind::general)
                    methods.push_back(ippe);
                Row row;
                timeScenes(inputs, methods, repetitions, row);
                const double t = median(row.seconds[ours]), q = median(row.seconds[sqpnp]),
                             e = median(row.seconds[epnpLm]);
                const double i = kind != SceneKind::general ? median(row.seconds[ippe]) : 0.0;
                // The part of the full call that disappears without the check: 10 µs with it and 8
                // µs without give 0.2. Timing jitter can push a small share below zero.
                const double share = 1.0 - median(row.seconds[oursWithoutCheck]) / t;
                std::printf("%s\t%g\t%u\t%.2f\t%.2f\t%.2f\t%.2f\t%.3f\t%.3f\t%.3f\t%g\t%g\n",
                            veltrane_scenes::sceneKindName(kind), noise, n, 1e6 * t, 1e6 * q, 1e6 * e, 1e6 * i, t / q,
                            t / e, share, median(row.allocations),
                            *std::max_element(row.allocations.begin(), row.allocations.end()));
                std::fflush(stdout);
            }
    for (double noise : noises) {
        std::vector<Input> inputs;
        for (unsigned s = 0; s < scenes; ++s) {
            // Only the pose of this scene is used; squareOf projects its own four corners with it.
            const veltrane_scenes::Scene scene =
                veltrane_scenes::makeScene(950000u + 10u * unsigned(noise) + s, {4, SceneKind::planar, noise, 1.0});
            // The pixel noise seed does not depend on the noise level, so each level scales the
            // same normal draws.
            inputs.push_back(squareOf(scene, 970000u + s, noise));
        }
        Row row;
        timeScenes(inputs, {ours, oursWithoutCheck, ippeSquare, sqpnp}, repetitions, row);
        const double t = median(row.seconds[ours]), s = median(row.seconds[ippeSquare]);
        // Shares the header of the rows above, with some columns used differently: the EPnP+LM
        // time is left blank, the IPPE column holds IPPE_SQUARE, and the first ratio is against
        // IPPE_SQUARE, as the label in the next column says.
        std::printf("square\t%g\t4\t%.2f\t%.2f\t\t%.2f\t%.3f\t(ours/%s)\t%.3f\t%g\t%g\n", noise, 1e6 * t,
                    1e6 * median(row.seconds[sqpnp]), 1e6 * s, t / s, methodNames[ippeSquare],
                    1.0 - median(row.seconds[oursWithoutCheck]) / t, median(row.allocations),
                    *std::max_element(row.allocations.begin(), row.allocations.end()));
    }
    return 0;
}
