// veltrane_peers: this library beside the pose solvers in common use, on the same seeded scenes.
// For every method, kind of scene, noise level and point count it writes one line of a
// tab-separated table: median time per call, per-point relative distance error (median, 90th
// percentile), median rotation error and failure rate. bench/peers/report.py turns the table
// into docs/benchmarks.md and its plots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "peer_methods.h"

#if defined(VELTRANE_PEERS_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#endif

namespace {

using namespace veltrane_peers;
using veltrane_scenes::SceneKind;

struct Settings {
    std::string output = "peers.tsv";
    unsigned scenes = 200;           // per configuration, for every method
    unsigned repetitions = 5;        // timed calls per scene
    double veltraneBudget = 8.0;     // seconds per configuration for this library's solver
    unsigned veltraneMinimumScenes = 3;
    unsigned veltraneMaximumPoints = 100;
    std::vector<unsigned> pointCounts{5, 6, 10, 20, 50, 100};
    std::vector<double> noiseLevels{0.0, 0.5, 1.0, 2.0};
};

struct SceneGroup {
    SceneKind kind;
    double units;
};

// A failure is a refusal, an exception, a non-finite output, or a gross error.
constexpr double grossRotationDegrees = 10;
constexpr double grossDistanceError = 0.25;

struct Row {
    unsigned scenes = 0, timedCalls = 0;
    unsigned refused = 0, threw = 0, nonFinite = 0, gross = 0;
    std::vector<double> seconds, distanceErrors, rotationErrors;
};

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    // Nearest rank on the sorted sample; the median of an even count is the mean of the middle two.
    std::sort(values.begin(), values.end());
    const double position = q * double(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double fraction = position - double(below);
    return values[below] + fraction * (values[above] - values[below]);
}

// Seeds depend on the kind, noise level and point count but not on the units, so the scenes in
// other units are the general scenes scaled, with the same rays.
std::uint64_t sceneSeed(SceneKind kind, unsigned noiseIndex, unsigned n, unsigned index)
{
    return 0x5ce0e5ull * 1000003ull + static_cast<std::uint64_t>(kind) * 100000000ull +
           noiseIndex * 10000000ull + n * 10000ull + index;
}

bool allFinite(const Estimate& estimate)
{
    for (double d : estimate.distances)
        if (!std::isfinite(d))
            return false;
    if (estimate.hasRotation)
        for (double r : estimate.rotation.m)
            if (!std::isfinite(r))
                return false;
    return true;
}

// Runs one scene through a method: the first call is evaluated, all calls are timed.
void runScene(const Method& method, const PreparedScene& input, unsigned repetitions, Row& row)
{
    ++row.scenes;
    Estimate estimate;
    Outcome outcome = Outcome::threw;
    for (unsigned r = 0; r < repetitions; ++r) {
        double seconds = 0;
        Estimate attempt;
        Outcome result;
        try {
            result = method.solve(input, attempt, seconds);
        } catch (...) {
            // OpenCV throws cv::Exception for inputs it does not take (e.g. too few points);
            // this library throws char* for violated preconditions.
            result = Outcome::threw;
        }
        if (result != Outcome::threw) {
            row.seconds.push_back(seconds);
            ++row.timedCalls;
        }
        if (r == 0) {
            outcome = result;
            estimate = std::move(attempt);
        }
    }
    if (outcome == Outcome::refused) {
        ++row.refused;
        return;
    }
    if (outcome == Outcome::threw) {
        ++row.threw;
        return;
    }
    if (!allFinite(estimate) || estimate.distances.size() != input.scene.distances.size()) {
        ++row.nonFinite;
        return;
    }
    double largestError = 0;
    for (std::size_t i = 0; i < estimate.distances.size(); ++i) {
        const double error = std::fabs(estimate.distances[i] - input.scene.distances[i]) / input.scene.distances[i];
        row.distanceErrors.push_back(error);
        largestError = std::max(largestError, error);
    }
    double rotationError = 0;
    if (estimate.hasRotation) {
        rotationError = veltrane_scenes::rotationAngleDegrees(estimate.rotation, input.scene.rotation);
        row.rotationErrors.push_back(rotationError);
    }
    if (largestError > grossDistanceError || rotationError > grossRotationDegrees)
        ++row.gross;
}

void writeHeader(std::ostream& out, const Settings& settings)
{
    out << "# veltrane_peers results\n";
#if defined(__clang__)
    out << "# compiler\tclang " << __clang_version__ << "\n";
#elif defined(__GNUC__)
    out << "# compiler\tg++ " << __VERSION__ << "\n";
#endif
#if defined(VELTRANE_PEERS_HAVE_OPENCV)
    out << "# opencv\t" << CV_VERSION << "\n";
#endif
    out << "# scenes\t" << settings.scenes << "\n";
    out << "# repetitions\t" << settings.repetitions << "\n";
    out << "# veltrane_budget_seconds\t" << settings.veltraneBudget << "\n";
    out << "# veltrane_minimum_scenes\t" << settings.veltraneMinimumScenes << "\n";
    out << "# veltrane_maximum_points\t" << settings.veltraneMaximumPoints << "\n";
    out << "method\tkind\tunits\tnoise_px\tn\tscenes\ttimed_calls\ttime_median_us\tdistance_error_median\t"
           "distance_error_p90\trotation_error_median_deg\tfailure_rate\trefused\tthrew\tnon_finite\tgross\n";
}

void writeRow(std::ostream& out, const Method& method, const SceneGroup& group, double noise, unsigned n,
              const Row& row)
{
    const unsigned failures = row.refused + row.threw + row.nonFinite + row.gross;
    char line[512];
    std::snprintf(line, sizeof line, "%s\t%s\t%g\t%g\t%u\t%u\t%u\t%.4g\t%.3e\t%.3e\t%.3e\t%.4f\t%u\t%u\t%u\t%u\n",
                  method.name.c_str(), veltrane_scenes::sceneKindName(group.kind), group.units, noise, n,
                  row.scenes, row.timedCalls, 1e6 * quantile(row.seconds, 0.5), quantile(row.distanceErrors, 0.5),
                  quantile(row.distanceErrors, 0.9), quantile(row.rotationErrors, 0.5),
                  row.scenes ? double(failures) / row.scenes : NAN, row.refused, row.threw, row.nonFinite, row.gross);
    out << line << std::flush;
}

std::vector<unsigned> parseList(const char* text)
{
    std::vector<unsigned> values;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        values.push_back(static_cast<unsigned>(std::strtoul(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p)
            break;
    }
    return values;
}

int usage()
{
    std::cerr << "usage: veltrane_peers [--output FILE] [--scenes N] [--repetitions N] [--veltrane-budget SECONDS]\n"
                 "                      [--veltrane-minimum-scenes N] [--veltrane-maximum-points N]\n"
                 "                      [--points 5,6,10,...]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int a = 1; a < argc; ++a) {
        const std::string option = argv[a];
        if (a + 1 >= argc)
            return usage();
        const char* value = argv[++a];
        if (option == "--output")
            settings.output = value;
        else if (option == "--scenes")
            settings.scenes = static_cast<unsigned>(std::atoi(value));
        else if (option == "--repetitions")
            settings.repetitions = static_cast<unsigned>(std::atoi(value));
        else if (option == "--veltrane-budget")
            settings.veltraneBudget = std::atof(value);
        else if (option == "--veltrane-minimum-scenes")
            settings.veltraneMinimumScenes = static_cast<unsigned>(std::atoi(value));
        else if (option == "--veltrane-maximum-points")
            settings.veltraneMaximumPoints = static_cast<unsigned>(std::atoi(value));
        else if (option == "--points")
            settings.pointCounts = parseList(value);
        else
            return usage();
    }
    if (settings.scenes == 0 || settings.repetitions == 0)
        return usage();

    std::ofstream out(settings.output);
    if (!out) {
        std::cerr << "veltrane_peers: cannot write " << settings.output << "\n";
        return 1;
    }
    writeHeader(out, settings);

#if defined(VELTRANE_PEERS_HAVE_OPENCV)
    cv::setNumThreads(1);  // every method on the caller's thread only
#endif
    const std::vector<Method> methods = availableMethods();
    // Warm-up, not recorded: the first calls of a method pay for page faults and cold caches.
    {
        const veltrane_scenes::Scene warmUp = veltrane_scenes::makeScene(1, {10, SceneKind::general, 1.0, 1.0});
        const PreparedScene input(warmUp);
        for (const Method& method : methods) {
            Row discarded;
            runScene(method, input, 50, discarded);
        }
    }
    const SceneGroup groups[] = {{SceneKind::general, 1}, {SceneKind::nearPlanar, 1}, {SceneKind::planar, 1},
                                 {SceneKind::general, 1000}};
    for (const SceneGroup& group : groups) {
        for (unsigned noiseIndex = 0; noiseIndex < settings.noiseLevels.size(); ++noiseIndex) {
            const double noise = settings.noiseLevels[noiseIndex];
            for (unsigned n : settings.pointCounts) {
                std::vector<veltrane_scenes::Scene> scenes;
                for (unsigned s = 0; s < settings.scenes; ++s)
                    scenes.push_back(veltrane_scenes::makeScene(sceneSeed(group.kind, noiseIndex, n, s),
                                                                {n, group.kind, noise, group.units}));
                std::vector<PreparedScene> prepared(scenes.begin(), scenes.end());
                for (const Method& method : methods) {
                    Row row;
                    if (method.costsLikeNCubed && n > settings.veltraneMaximumPoints) {
                        writeRow(out, method, group, noise, n, row);
                        continue;
                    }
                    // This library's cost grows like n³: after the first scene, as many scenes
                    // as fit the budget (at least the minimum), one timed call each when a
                    // call takes over 2 ms.
                    unsigned sceneCount = settings.scenes;
                    unsigned repetitions = settings.repetitions;
                    double elapsed = 0;
                    for (unsigned s = 0; s < sceneCount; ++s) {
                        const std::size_t before = row.seconds.size();
                        runScene(method, prepared[s], s == 0 && method.costsLikeNCubed ? 1 : repetitions, row);
                        for (std::size_t k = before; k < row.seconds.size(); ++k)
                            elapsed += row.seconds[k];
                        if (s == 0 && method.costsLikeNCubed && !row.seconds.empty()) {
                            const double perCall = row.seconds[0];
                            if (perCall > 2e-3)
                                repetitions = 1;
                            const double affordable = settings.veltraneBudget / (perCall * repetitions);
                            sceneCount = static_cast<unsigned>(std::min<double>(
                                settings.scenes, std::max<double>(settings.veltraneMinimumScenes, affordable)));
                        }
                    }
                    writeRow(out, method, group, noise, n, row);
                    std::cerr << method.name << "  " << veltrane_scenes::sceneKindName(group.kind) << " x"
                              << group.units << "  " << noise << " px  n=" << n << "  " << row.scenes
                              << " scenes  " << elapsed << " s\n";
                }
            }
        }
    }
    return 0;
}
