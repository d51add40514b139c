/*
 * Estimates camera poses for named images against a sparse COLMAP model and prints them as text or
 * JSON. The options are parsed first and decide between two paths once the model is read: one
 * re-estimates an image the model already holds, the other matches images from a database against
 * an index built from the model's points. Both paths hand each result to one formatter, which also
 * yields the exit status and the text for stderr. Bad usage and bad input travel as exceptions to
 * the command's entry point and become exit status 2. Results go to stdout only after the last
 * step that can refuse the input.
 */
#include "localize_command.h"

#include <veltrane/colmap.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "correspondence_reader.h"
#include "output.h"
#include "pose_command.h"
#include "threads_option.h"

namespace veltrane_cli {

namespace {

namespace colmap = veltrane::colmap;

// These values must agree with the status that describePose returns, since resultOf compares it
// with exitSolved. They also rise with severity, which localizeQueries relies on when it keeps the
// largest.
const int exitSolved = 0;
const int exitNoSolution = 1;
const int exitBadInput = 2;

const char* const localizeHelp =
    "usage: veltrane localize --model DIR --database FILE (--image NAME ... | --images FILE)\n"
    "                         [--ratio R] [--ransac=T] [--min-inliers N] [--every-track-descriptor]\n"
    "                         [--json] [--threads N]\n"
    "       veltrane localize --model DIR --registered NAME [--ransac=T] [--json]\n"
    "\n"
    "The pose of a photograph in a COLMAP reconstruction. DIR is a sparse model (cameras,\n"
    "images, points3D as .bin or .txt); FILE is COLMAP's database.db, which holds the\n"
    "photograph's SIFT features (COLMAP's feature_extractor) and those of the model's\n"
    "images. Each keypoint's descriptor is matched to the nearest descriptor of the model's\n"
    "3D points (exact nearest neighbours, Lowe's ratio test), and the pose is the robust\n"
    "pose of the matches through the photograph's camera, printed as 'veltrane pose\n"
    "--ransac' prints it (x_camera = R X + t: COLMAP's cam_from_world), after the image's\n"
    "name and its match count. A photograph of another scene gets no pose: its status is\n"
    "\"inconsistent\" (exit status 1). Several images are posed at once on every core,\n"
    "each result after a line '# image NAME' (JSON: an array of objects).\n"
    "--registered NAME re-estimates a registered image's pose from its own keypoints' 3D\n"
    "points and prints its difference from the model's pose: a check of the model.\n"
    "Pixels are the library's: COLMAP's keypoints and principal points (top-left pixel's\n"
    "centre at 0.5, 0.5) are moved by -0.5 as they are read.\n"
    "\n"
    "options:\n"
    "  --model DIR                the sparse model\n"
    "  --database FILE            COLMAP's database.db\n"
    "  --image NAME               the photograph's name in the database (repeatable)\n"
    "  --images FILE              the names, one a line\n"
    "  --registered NAME          a registered image of the model, re-estimated\n"
    "  --ratio R                  Lowe's ratio (default 0.8)\n"
    "  --ransac=T                 the inlier threshold in pixels (default 4)\n"
    "  --min-inliers N            fewer inliers are no pose (default 15)\n"
    "  --every-track-descriptor   match every descriptor of each point's track, not its\n"
    "                             medoid alone (slower on long tracks)\n"
    "  --json                     print JSON\n"
    "  --threads N|all            threads for several images (default all)\n"
    "  --help                     show this help\n"
    "\n"
    "exit status: 0 solved, 1 no pose, 2 bad input or usage\n";

// Kept apart from InputError so that runLocalizeCommand can add the pointer to --help for a wrong
// command line and leave it out for a bad value or file. Both end in the same exit status.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LocalizeOptions {
    std::string model;
    std::string database;
    // In command-line order, with --image names and the lines of --images files mixed as given; a
    // name given twice stays twice and is posed twice.
    std::vector<std::string> images;
    // Empty selects the database path; a name here selects the re-estimate and excludes images and
    // database.
    std::string registered;
    bool json = false;
    // Stays 0 unless --threads is given, and goes to localizeAll as it is.
    unsigned threads = 0;
    colmap::LocalizationOptions localization;
};

double positiveNumber(const std::string& text, const char* option)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must have reached the terminator, so "4px" is refused. Writing !(value >
    // 0.0) rather than value <= 0.0 also catches NaN, for which every ordering comparison is
    // false; isfinite then refuses "inf" and numbers that overflow.
    if (text.empty() || *end != '\0' || !(value > 0.0) || !std::isfinite(value))
        throw InputError(std::string(option) + ": expected a positive number, found '" + text + "'");
    return value;
}

// A count of one or more in digits: a fraction or an exponent is no count, and a count
// beyond any the model could hold stands for "more than there are".
std::size_t positiveCount(const std::string& text, const char* option)
{
    // Checked before strtoull because that function accepts a sign and would turn "-1" into a huge
    // value.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise make a small count read as SIZE_MAX.
    errno = 0;
    const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || value == 0)
        throw InputError(std::string(option) + ": expected a positive whole number, found '" + text + "'");
    // Both ways of being too large saturate: beyond unsigned long long by ERANGE, and beyond
    // size_t by the comparison where size_t is the narrower type.
    return errno == ERANGE || value > SIZE_MAX ? SIZE_MAX : std::size_t(value);
}

// Gives one name a line, skipping empty lines and lines that start with '#'. Spaces are kept as
// part of the name, and a file with no names gives an empty list, which parseOptions then treats
// like no image at all.
std::vector<std::string> readNames(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);) {
        // A file with CRLF line ends leaves the '\r' on the line after getline; kept, it would
        // become part of the name, and a blank line would not look empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    }
    return names;
}

// Reads everything after the command word, then checks which options go together. The combination
// checks wait until the loop is done, so the order of options does not matter. When a
// single-valued option is repeated, the last one wins.
LocalizeOptions parseOptions(int argc, char** argv, bool& help)
{
    LocalizeOptions options;
    for (int a = 2; a < argc; ++a) {
        const std::string argument = argv[a];
        // "--name VALUE" or "--name=VALUE".
        auto value = [&](const char* name, std::string& out) {
            // The '=' belongs to the prefix, so "--images=list.txt" is not taken for --image: its
            // start is compared with "--image=".
            const std::string prefix = std::string(name) + "=";
            if (argument == name) {
                if (a + 1 == argc)
                    throw UsageError(std::string(name) + " needs a value");
                // Advances the loop's own index, captured by reference, so the value is not read
                // again as an option.
                out = argv[++a];
                return true;
            }
            if (argument.rfind(prefix, 0) == 0) {
                out = argument.substr(prefix.size());
                return true;
            }
            return false;
        };
        std::string text;
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--every-track-descriptor") {
            // The next branch has an empty body on purpose: each call to value stores its result
            // as a side effect, and the || stops at the first option that matches.
            options.localization.everyTrackDescriptor = true;
        } else if (value("--model", options.model) || value("--database", options.database) ||
                   value("--registered", options.registered)) {
        } else if (value("--image", text)) {
            options.images.push_back(text);
        } else if (value("--images", text)) {
            const std::vector<std::string> names = readNames(text);
            options.images.insert(options.images.end(), names.begin(), names.end());
        } else if (value("--ratio", text)) {
            options.localization.ratio = positiveNumber(text, "--ratio");
            if (options.localization.ratio > 1.0)
                throw InputError("--ratio: expected at most 1, found '" + text + "'");
        } else if (argument.rfind("--ransac=", 0) == 0) {
            // 9 is the length of "--ransac=". The value is accepted only in this joined form; a
            // bare "--ransac" falls through to the unknown-option error.
            options.localization.robust.thresholdPixels = parseRansacThreshold(argument.substr(9));
        } else if (value("--min-inliers", text)) {
            options.localization.minimumInliers = positiveCount(text, "--min-inliers");
        } else if (value("--threads", text)) {
            options.threads = parseThreadCount(text);
        } else {
            throw UsageError("unknown option or argument '" + argument + "' for 'localize'");
        }
    }
    // Returns ahead of the checks for required options, so that --help works without a model.
    if (help)
        return options;
    if (options.model.empty())
        throw UsageError("localize needs --model DIR");
    if (!options.registered.empty()) {
        if (!options.images.empty() || !options.database.empty())
            throw UsageError("--registered takes the model alone: not with --image, --images or --database");
        return options;
    }
    if (options.database.empty() || options.images.empty())
        throw UsageError("localize needs --database FILE and --image NAME (or --images FILE), or --registered NAME");
    return options;
}

// The result as `pose --ransac` prints it, after the image's name and match count; for a
// registered image also its difference from the model's pose. Sets `status` to the exit
// status and `message` to what stderr gets when there is no pose.
std::string resultOf(const colmap::Localization& result, const veltrane::Camera& camera, bool json,
                     const colmap::PoseDifference* difference, int& status, std::string& message)
{
    PoseCommandOptions poseOptions;
    poseOptions.json = json;
    poseOptions.camera = &camera;
    poseOptions.ransac = true;
    // Formats a pose already computed; the status comes back with it, and everything below
    // branches on that status.
    const PoseCommandOutcome outcome = describePose(result.pose, poseOptions, &result.pose);
    status = outcome.status;
    message = status == exitSolved ? std::string() : outcome.text;
    const bool posed = status == exitSolved;
    std::string body = posed ? outcome.text : outcome.unsolvedOutput;
    if (!json) {
        std::string text = "image: " + result.name + "\nmatches: " + std::to_string(result.matches) + "\n";
        if (!posed)
            return text + "status: " + veltrane::statusName(result.pose.status) + "\n" + "message: " + message + "\n";
        text += body;
        if (difference)
            text += "difference from the model's pose: rotation " + formatNumber(difference->rotationDegrees) +
                    " degrees, position " + formatNumber(difference->position) + "\n";
        return text;
    }
    if (body.empty())
        body = "{\n  \"status\": " + jsonString(veltrane::statusName(result.pose.status)) +
               ",\n  \"message\": " + jsonString(message) + "\n}\n";
    std::string text = "{\n  \"image\": " + jsonString(result.name) + ",\n  \"matches\": " +
                       std::to_string(result.matches) + ",\n  \"point_ids\": [";
    for (std::size_t k = 0; k < result.pointIds.size(); ++k)
        text += (k > 0 ? ", " : "") + std::to_string(result.pointIds[k]);
    // The trailing comma is valid because at least one member of body always follows.
    text += "],";
    if (difference)
        text += "\n  \"rotation_difference_degrees\": " + formatNumber(difference->rotationDegrees) +
                ",\n  \"position_difference\": " + formatNumber(difference->position) + ",";
    // Drops the body's opening brace, as text has already opened the object. A body of "{\n
    // \"status\": ..." continues after "\"point_ids\": [4, 9]," as "\n  \"status\": ...", and the
    // body's closing brace ends the whole.
    return text + body.substr(1);
}

// Takes the pose estimated from the image's own keypoints and measures it against the pose stored
// in the model. The error test comes before the lookups, which search the model by the registered
// name and then by that image's camera id.
int localizeRegistered(const LocalizeOptions& options, const colmap::Model& model)
{
    const colmap::Localization result = colmap::relocalizeRegistered(model, options.registered, options.localization);
    if (!result.error.empty())
        throw InputError(options.model + ": " + result.error);
    const colmap::ModelImage* image = nullptr;
    const veltrane::Camera* camera = nullptr;
    for (const colmap::ModelImage& candidate : model.images)
        if (candidate.name == options.registered)
            image = &candidate;
    for (const colmap::ModelCamera& candidate : model.cameras)
        if (candidate.id == image->cameraId)
            camera = &candidate.camera;
    // The model stores a quaternion while the estimate holds a rotation, so the quaternion is
    // converted first. The difference is passed on for printing only when the pose was solved.
    const colmap::PoseDifference difference =
        colmap::poseDifference(result.pose.rotation, result.pose.translation,
                               colmap::rotationOfQuaternion(image->quaternion), image->translation);
    int status = 0;
    std::string message;
    const std::string text = resultOf(result, *camera, options.json,
                                      result.pose.status == veltrane::PoseStatus::solved ? &difference : nullptr,
                                      status, message);
    std::fputs(text.c_str(), stdout);
    if (status != exitSolved)
        std::fprintf(stderr, "veltrane: %s: %s\n", result.name.c_str(), message.c_str());
    return status;
}

// Opens the database, builds the index, loads the features of every query, and only then
// localizes. A single name whose features cannot be read therefore ends the run with no results
// printed, whereas an image that merely gets no pose is reported beside the others.
int localizeQueries(const LocalizeOptions& options, const colmap::Model& model)
{
    colmap::Database database;
    std::string error;
    if (!database.open(options.database, error))
        throw InputError(error);
    colmap::PointIndex index;
    if (!index.build(model, database, options.localization, error))
        throw InputError(options.database + ": " + error);
    std::vector<colmap::ImageFeatures> queries(options.images.size());
    for (std::size_t k = 0; k < queries.size(); ++k)
        if (!database.features(options.images[k], queries[k], error))
            throw InputError(error);
    const std::vector<colmap::Localization> results =
        colmap::localizeAll(index, queries, options.localization, options.threads);
    // Decides the framing: one result is printed bare, with no '# image' line and no JSON array,
    // even when its name came from an --images file.
    const bool several = results.size() > 1;
    std::string output = several && options.json ? "[\n" : "";
    int worst = exitSolved;
    std::vector<std::string> messages;
    for (std::size_t k = 0; k < results.size(); ++k) {
        int status = 0;
        std::string message;
        // Pairs results[k] with the camera of queries[k], so the results must keep the order of
        // the queries.
        const std::string text = resultOf(results[k], queries[k].camera.camera, options.json, nullptr, status, message);
        if (several && !options.json)
            output += "# image " + results[k].name + "\n";
        if (several && options.json && k > 0)
            output += ",\n";
        // Cuts the final newline of each object so that the comma lands right after its brace: two
        // images give "[\n{...}", ",\n{...}" and "\n]\n".
        output += several && options.json ? text.substr(0, text.size() - 1) : text;
        if (status != exitSolved)
            messages.push_back(results[k].name + ": " + message);
        // One image without a pose makes the whole run return 1, though the other poses are still
        // printed.
        worst = std::max(worst, status);
    }
    if (several && options.json)
        output += "\n]\n";
    std::fputs(output.c_str(), stdout);
    for (const std::string& message : messages)
        std::fprintf(stderr, "veltrane: %s\n", message.c_str());
    return worst;
}

}  // namespace

// Help is answered first, before the database check and before the model is read, so it works in a
// build without SQLite.
int runLocalizeCommand(int argc, char** argv)
{
    try {
        bool help = false;
        const LocalizeOptions options = parseOptions(argc, argv, help);
        if (help) {
            std::fputs(localizeHelp, stdout);
            return exitSolved;
        }
        // --registered skips this check because that path opens no database. Testing before
        // readModel spares loading a model that could not be used.
        if (options.registered.empty() && !colmap::databaseSupported()) {
            std::fputs("veltrane: localize --database is not built: SQLite was not found at configure time "
                       "(Debian package libsqlite3-dev)\n",
                       stderr);
            return exitBadInput;
        }
        colmap::Model model;
        std::string error;
        if (!colmap::readModel(options.model, model, error))
            throw InputError(error);
        return options.registered.empty() ? localizeQueries(options, model) : localizeRegistered(options, model);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "veltrane: %s\nTry 'veltrane localize --help'.\n", error.what());
        return exitBadInput;
    } catch (const InputError& error) {
        std::fprintf(stderr, "veltrane: %s\n", error.what());
        return exitBadInput;
    }
}

}  // namespace veltrane_cli
