// veltrane_peers: this library beside the pose solvers in common use, on the same seeded scenes.
// For every method, kind of scene, noise level and point count it writes one line of a
// tab-separated table: median time per call, per-point relative distance error (median, 90th
// percentile), median rotation error and failure rate. bench/peers/report.py turns the table
// into docs/benchmarks.md and its plots.
//
// Every method runs each configuration in a child process: a method that crashes (OpenGV's
// EPnP has died inside Eigen on exactly planar points, where it otherwise returns NaN) or hangs
// loses that scene, counted as a failure, and the comparison goes on with the next one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "peer_methods.h"

#if defined(VELTRANE_PEERS_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#endif

namespace {

using namespace veltrane_peers;
using veltrane_scenes::SceneKind;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Settings {
    std::string output = "peers.tsv";
    unsigned scenes = 200;           // per configuration, for every method
    unsigned repetitions = 5;        // timed calls per scene
    // This library's cost grows like n³, so it runs the first of the scenes only: pairs (n, count)
    // give the count from n on. Fixed counts keep every figure but the times reproducible.
    std::vector<std::pair<unsigned, unsigned>> veltraneScenes{{5, 200}, {100, 100}, {200, 50}};
    unsigned veltraneMaximumPoints = 200;
    // From this point count on, this library runs at one noise level only.
    unsigned veltraneOneNoiseFrom = 200;
    double veltraneNoise = 1.0;
    bool childOutput = false;  // keep what the methods print (to find out why one crashed)
    unsigned sceneTimeout = 300;  // seconds for all calls of one method on one scene

    unsigned veltraneSceneCount(unsigned n) const
    {
        unsigned count = scenes;
        for (const auto& entry : veltraneScenes)
            if (entry.first <= n)
                count = entry.second;
        return std::min(count, scenes);
    }
    std::vector<unsigned> pointCounts{5, 6, 10, 20, 50, 100, 200};
    std::vector<double> noiseLevels{0.0, 0.5, 1.0, 2.0};
};

struct SceneGroup {
    SceneKind kind;
    double units;
};

// A failure is a refusal, an exception, a crash, a non-finite output, or a gross error.
constexpr double grossRotationDegrees = 10;
constexpr double grossDistanceError = 0.25;

struct Row {
    unsigned scenes = 0;
    unsigned refused = 0, threw = 0, crashed = 0, nonFinite = 0, gross = 0;
    unsigned points = 0, grossPoints = 0;  // points of the answered scenes, and those off by > 25 %
    unsigned grossNearest = 0;             // answered scenes whose point nearest the camera is off by > 25 %
    std::vector<double> seconds, distanceErrors, rotationErrors, translationErrors;
};

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    // Linear between neighbouring order statistics: the median of an even count is the mean of the
    // middle two.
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

// Adds the evaluation of one answer to its row.
void evaluate(const Answer& answer, const veltrane_scenes::Scene& scene, Row& row)
{
    ++row.scenes;
    if (answer.outcome == Outcome::refused) {
        ++row.refused;
        return;
    }
    if (answer.outcome == Outcome::threw) {
        ++row.threw;
        return;
    }
    const Estimate& estimate = answer.estimate;
    if (!allFinite(estimate) || estimate.distances.size() != scene.distances.size()) {
        ++row.nonFinite;
        return;
    }
    double largestError = 0;
    const std::size_t nearest =
        std::min_element(scene.distances.begin(), scene.distances.end()) - scene.distances.begin();
    for (std::size_t i = 0; i < estimate.distances.size(); ++i) {
        const double error = std::fabs(estimate.distances[i] - scene.distances[i]) / scene.distances[i];
        row.distanceErrors.push_back(error);
        largestError = std::max(largestError, error);
        ++row.points;
        row.grossPoints += error > grossDistanceError;
        row.grossNearest += i == nearest && error > grossDistanceError;
    }
    double rotationError = 0;
    if (estimate.hasRotation) {
        rotationError = veltrane_scenes::rotationAngleDegrees(estimate.rotation, scene.rotation);
        row.rotationErrors.push_back(rotationError);
        const veltrane_scenes::Vector3 offset = estimate.translation - scene.translation;
        row.translationErrors.push_back(veltrane_scenes::norm(offset) / veltrane_scenes::norm(scene.translation));
    }
    if (largestError > grossDistanceError || rotationError > grossRotationDegrees)
        ++row.gross;
}

// A call taking longer than this is made once per scene; quicker ones are repeated.
constexpr double repeatBelowSeconds = 2e-3;

// The calls of one method on one scene: the answers of the first call, which are evaluated,
// and the times of every call that returned.
struct SceneRun {
    std::vector<Answer> answers;
    std::vector<std::vector<double>> seconds;  // per answer
};

SceneRun runScene(const Method& method, const PreparedScene& input, unsigned repetitions)
{
    SceneRun run;
    run.seconds.resize(method.names.size());
    for (unsigned r = 0; r < repetitions; ++r) {
        std::vector<Answer> answers(method.names.size());
        try {
            method.solve(input, answers);
        } catch (...) {
            // OpenCV throws cv::Exception for inputs it does not take (e.g. too few points);
            // this library throws char* for violated preconditions.
            for (Answer& answer : answers)
                answer.outcome = Outcome::threw;
        }
        for (std::size_t v = 0; v < answers.size(); ++v)
            if (answers[v].outcome != Outcome::threw)
                run.seconds[v].push_back(answers[v].seconds);
        if (r == 0) {
            run.answers = std::move(answers);
            if (run.answers[0].seconds > repeatBelowSeconds)
                break;
        }
    }
    return run;
}

// The records a child process sends its parent through a pipe: per scene its index, then per
// answer the outcome, the times, the rotation and the distances; a last record closes the run.
enum : std::uint32_t { sceneRecord = 1, endRecord = 2 };

void put(std::FILE* file, std::uint32_t value) { std::fwrite(&value, sizeof value, 1, file); }
// Counts of zero are common (no distances from a call that threw); the data pointer of an empty
// vector may be null, which fwrite and fread must not see.
void put(std::FILE* file, const double* values, std::size_t count)
{
    if (count)
        std::fwrite(values, sizeof(double), count, file);
}
void put(std::FILE* file, const std::vector<double>& values)
{
    put(file, static_cast<std::uint32_t>(values.size()));
    put(file, values.data(), values.size());
}
bool get(std::FILE* file, std::uint32_t& value) { return std::fread(&value, sizeof value, 1, file) == 1; }
bool get(std::FILE* file, double* values, std::size_t count)
{
    return count == 0 || std::fread(values, sizeof(double), count, file) == count;
}
bool get(std::FILE* file, std::vector<double>& values)
{
    std::uint32_t count = 0;
    if (!get(file, count))
        return false;
    values.resize(count);
    return get(file, values.data(), count);
}

void writeSceneRun(std::FILE* file, unsigned scene, const SceneRun& run)
{
    put(file, sceneRecord);
    put(file, scene);
    for (std::size_t v = 0; v < run.answers.size(); ++v) {
        const Answer& answer = run.answers[v];
        put(file, static_cast<std::uint32_t>(answer.outcome));
        put(file, run.seconds[v]);
        put(file, answer.estimate.hasRotation ? 1u : 0u);
        put(file, answer.estimate.rotation.m.data(), 9);
        const double translation[3] = {answer.estimate.translation.x, answer.estimate.translation.y,
                                       answer.estimate.translation.z};
        put(file, translation, 3);
        put(file, answer.estimate.distances);
    }
    std::fflush(file);
}

// False at the end of the run; scene is then the closing record's count of scenes.
bool readSceneRun(std::FILE* file, std::size_t answers, unsigned& scene, SceneRun& run, bool& closed)
{
    std::uint32_t tag = 0, index = 0;
    closed = false;
    if (!get(file, tag) || !get(file, index))
        return false;
    if (tag == endRecord) {
        closed = true;
        return false;
    }
    scene = index;
    run.answers.assign(answers, Answer{});
    run.seconds.assign(answers, {});
    for (std::size_t v = 0; v < answers; ++v) {
        std::uint32_t outcome = 0, hasRotation = 0;
        double translation[3];
        Answer& answer = run.answers[v];
        if (!get(file, outcome) || !get(file, run.seconds[v]) || !get(file, hasRotation) ||
            !get(file, answer.estimate.rotation.m.data(), 9) || !get(file, translation, 3) ||
            !get(file, answer.estimate.distances))
            return false;
        answer.estimate.translation = {translation[0], translation[1], translation[2]};
        answer.outcome = static_cast<Outcome>(outcome);
        answer.estimate.hasRotation = hasRotation != 0;
    }
    return true;
}

// One method on one configuration: the first sceneCount of the scenes.
struct Configuration {
    const Method& method;
    const std::vector<PreparedScene>& scenes;
    unsigned sceneCount;
    const PreparedScene& warmUp;
};

// The child's side: a warm-up on a scene of its own, then the scenes from the first one on.
// Never returns.
[[noreturn]] void runChild(const Settings& settings, const Configuration& job, unsigned first, int output)
{
    // OpenGV's EPnP complains on standard error about degenerate input, once per call.
    const int devNull = settings.childOutput ? -1 : open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, STDOUT_FILENO), dup2(devNull, STDERR_FILENO);
    std::FILE* file = fdopen(output, "wb");
    runScene(job.method, job.warmUp, job.method.costsLikeNCubed ? 1 : 20);
    unsigned s = first;
    for (; s < job.sceneCount; ++s) {
        // A method that hangs is stopped by the alarm and counted like one that crashed.
        alarm(settings.sceneTimeout);
        writeSceneRun(file, s, runScene(job.method, job.scenes[s], settings.repetitions));
    }
    alarm(0);
    put(file, endRecord);
    put(file, s);
    std::fflush(file);
    _exit(0);
}

// Runs the configuration in child processes, a new one after each crash, and fills the rows.
void runConfiguration(const Settings& settings, const Configuration& job, std::vector<Row>& rows)
{
    unsigned next = 0;
    while (next < job.sceneCount) {
        int channel[2];
        if (pipe(channel) != 0) {
            std::perror("veltrane_peers: pipe");
            std::exit(1);
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("veltrane_peers: fork");
            std::exit(1);
        }
        if (child == 0) {
            close(channel[0]);
            runChild(settings, job, next, channel[1]);
        }
        close(channel[1]);
        std::FILE* file = fdopen(channel[0], "rb");
        unsigned scene = next;
        SceneRun run;
        bool closed = false;
        while (readSceneRun(file, rows.size(), scene, run, closed)) {
            for (std::size_t v = 0; v < rows.size(); ++v) {
                evaluate(run.answers[v], job.scenes[scene].scene, rows[v]);
                rows[v].seconds.insert(rows[v].seconds.end(), run.seconds[v].begin(), run.seconds[v].end());
            }
            next = scene + 1;
        }
        std::fclose(file);
        int status = 0;
        waitpid(child, &status, 0);
        if (closed && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return;
        // The child died inside scene `next`.
        for (Row& row : rows) {
            ++row.scenes;
            ++row.crashed;
        }
        std::cerr << "veltrane_peers: " << job.method.names[0] << " crashed on scene " << next << " of n = "
                  << job.scenes[next].objectPoints.size() << " ("
                  << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit status ")
                  << (WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : std::string()) << ")\n";
        ++next;
    }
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
    out << "# veltrane_scenes\t";
    for (std::size_t k = 0; k < settings.veltraneScenes.size(); ++k)
        out << (k ? "," : "") << settings.veltraneScenes[k].first << ":" << settings.veltraneScenes[k].second;
    out << "\n";
    out << "# veltrane_maximum_points\t" << settings.veltraneMaximumPoints << "\n";
    out << "# veltrane_one_noise_from\t" << settings.veltraneOneNoiseFrom << "\n";
    out << "method\tkind\tunits\tnoise_px\tn\tscenes\ttimed_calls\ttime_median_us\tdistance_error_median\t"
           "distance_error_p90\trotation_error_median_deg\tfailure_rate\trefused\tthrew\tcrashed\tnon_finite\tgross\t"
           "gross_points_share\tgross_nearest_share\tdistance_error_max\trotation_error_max_deg\t"
           "translation_error_max\n";
}

void writeRow(std::ostream& out, const std::string& method, const SceneGroup& group, double noise, unsigned n,
              const Row& row)
{
    const unsigned failures = row.refused + row.threw + row.crashed + row.nonFinite + row.gross;
    const unsigned answerless = row.refused + row.threw + row.crashed + row.nonFinite;
    char line[512];
    std::snprintf(line, sizeof line, "%s\t%s\t%g\t%g\t%u\t%u\t%u\t%.4g\t%.3e\t%.3e\t%.3e\t%.4f\t%u\t%u\t%u\t%u\t%u\t%.4f\t%.4f\t%.3e\t%.3e\t%.3e\n",
                  method.c_str(), veltrane_scenes::sceneKindName(group.kind), group.units, noise, n,
                  row.scenes, static_cast<unsigned>(row.seconds.size()), 1e6 * quantile(row.seconds, 0.5), quantile(row.distanceErrors, 0.5),
                  quantile(row.distanceErrors, 0.9), quantile(row.rotationErrors, 0.5),
                  row.scenes ? double(failures) / row.scenes : NAN, row.refused, row.threw, row.crashed, row.nonFinite,
                  row.gross, row.points ? double(row.grossPoints) / row.points : NAN,
                  row.points ? double(row.grossNearest) / (row.scenes - answerless) : NAN,
                  quantile(row.distanceErrors, 1.0), quantile(row.rotationErrors, 1.0),
                  quantile(row.translationErrors, 1.0));
    out << line << std::flush;
}

// Numbers separated by ',' or ':'; empty when the text is anything else.
std::vector<unsigned> parseList(const char* text)
{
    std::vector<unsigned> values;
    for (const char* p = text;;) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 10);
        if (end == p || value > 1000000)
            return {};
        values.push_back(static_cast<unsigned>(value));
        if (*end == '\0')
            return values;
        if (*end != ',' && *end != ':')
            return {};
        p = end + 1;
    }
}

int usage()
{
    std::cerr << "usage: veltrane_peers [--output FILE] [--scenes N] [--repetitions N] [--points 5,6,10,...]\n"
                 "                      [--veltrane-scenes N:COUNT,...] [--veltrane-maximum-points N]\n"
                 "                      [--veltrane-one-noise-from N] [--child-output yes|no]\n"
                 "                      [--scene-timeout SECONDS]\n";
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
        else if (option == "--veltrane-scenes") {
            const std::vector<unsigned> values = parseList(value);
            if (values.empty() || values.size() % 2)
                return usage();
            settings.veltraneScenes.clear();
            for (std::size_t k = 0; k < values.size(); k += 2)
                settings.veltraneScenes.emplace_back(values[k], values[k + 1]);
        }
        else if (option == "--veltrane-maximum-points")
            settings.veltraneMaximumPoints = static_cast<unsigned>(std::atoi(value));
        else if (option == "--scene-timeout")
            settings.sceneTimeout = static_cast<unsigned>(std::atoi(value));
        else if (option == "--child-output")
            settings.childOutput = std::string(value) == "yes";
        else if (option == "--veltrane-one-noise-from")
            settings.veltraneOneNoiseFrom = static_cast<unsigned>(std::atoi(value));
        else if (option == "--points") {
            settings.pointCounts = parseList(value);
            if (settings.pointCounts.empty())
                return usage();
        }
        else
            return usage();
    }
    if (settings.scenes == 0 || settings.repetitions == 0 || settings.sceneTimeout == 0)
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
    const Clock::time_point runStart = Clock::now();
    const veltrane_scenes::Scene warmUpScene = veltrane_scenes::makeScene(1, {10, SceneKind::general, 1.0, 1.0});
    const PreparedScene warmUp(warmUpScene);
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
                const std::vector<PreparedScene> prepared(scenes.begin(), scenes.end());
                for (const Method& method : methods) {
                    std::vector<Row> rows(method.names.size());
                    const bool skipped = method.costsLikeNCubed &&
                                         (n > settings.veltraneMaximumPoints ||
                                          (n >= settings.veltraneOneNoiseFrom && noise != settings.veltraneNoise));
                    const Configuration job{method, prepared,
                                            method.costsLikeNCubed ? settings.veltraneSceneCount(n)
                                                                   : settings.scenes,
                                            warmUp};
                    const Clock::time_point start = Clock::now();
                    if (!skipped)
                        runConfiguration(settings, job, rows);
                    for (std::size_t v = 0; v < rows.size(); ++v)
                        writeRow(out, method.names[v], group, noise, n, rows[v]);
                    if (method.costsLikeNCubed)
                        std::cerr << method.names[0] << "  " << veltrane_scenes::sceneKindName(group.kind) << " x"
                                  << group.units << "  " << noise << " px  n=" << n << "  " << rows[0].scenes
                                  << " scenes  " << secondsSince(start) << " s\n";
                }
            }
        }
    }
    out << "# run_seconds\t" << secondsSince(runStart) << "\n";
    return 0;
}
