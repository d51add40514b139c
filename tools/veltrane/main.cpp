// veltrane: the command-line front end of the library. Reads correspondence files,
// prints the distances (and, for `pose`, the camera pose recovered from them).
// Exit status: 0 solved, 1 no solution, 2 bad input or usage. On any error nothing
// is written to stdout: output is assembled first and printed only on success.
#include <Veltrane.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "camera_file.h"
#include "correspondence_reader.h"
#include "demo.h"
#include "output.h"
#include "pose.h"
#include "pose_command.h"
#include "solve.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef VELTRANE_VERSION
#define VELTRANE_VERSION "unknown"
#endif

namespace {

using veltrane_cli::InputError;

const int exitSolved = 0;
const int exitNoSolution = 1;
const int exitBadInput = 2;

const char* const mainHelp =
    "usage: veltrane <command> [options] [FILE|-]\n"
    "\n"
    "Distances from a camera centre to known object points, from the image rays\n"
    "through them, by a linear N-point method (at least 5 points).\n"
    "\n"
    "commands:\n"
    "  distances   print the distance to every object point\n"
    "  pose        print the camera pose refined against the image, with the distances\n"
    "  demo        solve a built-in scene with a known camera and show the errors\n"
    "\n"
    "options:\n"
    "  --help      show this help, or a command's help after the command\n"
    "  --version   show the version\n"
    "\n"
    "exit status: 0 solved, 1 no solution, 2 bad input or usage\n";

const char* const inputHelp =
    "Reads one correspondence per line from FILE, or from standard input when FILE\n"
    "is '-' or missing:\n"
    "  X Y Z u v w   object point (object frame) and the direction of its image ray\n"
    "                (camera frame, any non-zero length)\n"
    "  X Y Z px py   with --intrinsics or --camera: object point and its pixel; the\n"
    "                ray is ((px - cx) / fx, (py - cy) / fy, 1), or through the\n"
    "                camera's distortion\n"
    "'#' starts a comment; blank lines are skipped; at least 5 correspondences.\n"
    "Text in ASCII or UTF-8 (a byte-order mark is skipped), not UTF-16.\n"
    "\n"
    "options:\n"
    "  --intrinsics fx,fy,cx,cy   focal lengths (positive) and principal point in pixels,\n"
    "                             or the 3 x 3 camera matrix as nine numbers (row-major);\n"
    "                             commas or spaces between them\n"
    "  --distortion k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]]\n"
    "                             with --intrinsics: OpenCV's distortion coefficients (4, 5,\n"
    "                             8 or 12); the pixels are then raw, as the camera took them\n"
    "  --camera FILE              the camera (intrinsics and distortion) from a calibration\n"
    "                             file: OpenCV YAML or XML (camera_matrix, distortion_\n"
    "                             coefficients), COLMAP cameras.txt, or JSON {\"model\":\n"
    "                             \"OPENCV\", \"params\": [...]}; pixels raw\n"
    "  --camera-id ID             the camera of a COLMAP file with several\n"
    "  --json                     print a JSON object instead of plain text\n"
    "  --help                     show this help\n"
    "\n"
    "Solving n points takes time in proportion to n^3 (about 30 ms for 100 points,\n"
    "a minute for 1,000); on a terminal a longer solve shows its progress on stderr.\n"
    "\n"
    "exit status: 0 solved, 1 no solution (the reason is printed), 2 bad input or usage\n";

const char* const distancesHelp =
    "usage: veltrane distances [--refine [--max-rms R]] [--intrinsics fx,fy,cx,cy] [--json] [FILE|-]\n"
    "\n"
    "Prints the distance from the camera centre to each object point, one per line in\n"
    "input order and in the units of the object points: the linear solver's, exact on\n"
    "exact data (with a warning on stderr when they fit the object poorly), or with\n"
    "--refine those of the pose refined against the image (see 'veltrane pose --help').\n"
    "\n";

const char* const poseHelp =
    "usage: veltrane pose [--linear | --max-rms R] [--intrinsics fx,fy,cx,cy] [--json] [FILE|-]\n"
    "\n"
    "Prints the distances, then the camera pose: the rotation R and translation t with\n"
    "x_camera = R X + t, the camera centre -R^T t in the object frame, and the RMS\n"
    "residual of the fit. The pose is refined against the image (reprojection error in\n"
    "pixels with --intrinsics, otherwise the angle in radians between ray and point);\n"
    "the per-point residuals, the standard deviation of each distance and, for a flat\n"
    "object, the plane's other pose when it fits nearly as well follow (JSON also gives\n"
    "the 6 x 6 covariance of the rotation vector and translation).\n"
    "\n"
    "  --max-rms R   above this RMS residual the input is inconsistent (exit status 1):\n"
    "                pixels with --intrinsics (default 5), radians without (default 0.006)\n"
    "  --linear      the solver's distances and their least-squares alignment only, no\n"
    "                refinement (residual in object units without --intrinsics)\n"
    "\n";

const char* const demoHelp =
    "usage: veltrane demo\n"
    "\n"
    "Solves a built-in scene (8 points seen by a known camera, fixed seed) and prints\n"
    "the true and the computed distances with their relative errors, then the error of\n"
    "the recovered pose.\n";

struct Options {
    bool json = false;
    bool help = false;
    bool haveIntrinsics = false;
    veltrane_cli::Intrinsics intrinsics;
    std::vector<double> distortion;  // --distortion
    std::string cameraFile;          // --camera
    std::string cameraId;            // --camera-id
    bool haveCamera = false;         // a camera model, from --camera or --distortion
    veltrane::Camera camera;
    bool linear = false;  // pose: the solver's distances and their alignment only
    bool refine = false;  // distances: those of the refined pose
    bool haveMaximumRms = false;
    double maximumRms = 0.0;
    std::string file = "-";
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the argument is the option, as "--name VALUE" or "--name=VALUE".
bool takesValue(const std::string& argument, const char* name)
{
    return argument == name || argument.rfind(std::string(name) + "=", 0) == 0;
}

std::string optionValue(const std::string& argument, const char* name, int& a, int argc, char** argv)
{
    if (argument != name)
        return argument.substr(std::strlen(name) + 1);
    if (a + 1 == argc)
        throw UsageError(std::string(name) + " needs a value");
    return argv[++a];
}

// The camera model of --camera or --intrinsics with --distortion; the pixels are read with
// its focal lengths and principal point.
void chooseCamera(Options& options)
{
    if (!options.cameraFile.empty() && (options.haveIntrinsics || !options.distortion.empty()))
        throw UsageError("--camera gives the intrinsics and the distortion: use it without --intrinsics and --distortion");
    if (!options.distortion.empty() && !options.haveIntrinsics)
        throw UsageError("--distortion needs --intrinsics (or use --camera FILE)");
    if (!options.cameraId.empty() && options.cameraFile.empty())
        throw UsageError("--camera-id chooses a camera of --camera FILE");
    if (!options.cameraFile.empty())
        options.camera = veltrane_cli::readCameraFile(options.cameraFile, options.cameraId);
    else if (!options.distortion.empty())
        options.camera = veltrane_cli::cameraOfIntrinsics(options.intrinsics, options.distortion);
    else
        return;
    options.haveCamera = true;
    const veltrane_cli::Intrinsics pinhole = veltrane_cli::pinholeOf(options.camera);
    if (!options.haveIntrinsics)
        options.intrinsics = pinhole;
    options.haveIntrinsics = true;
}

Options parseOptions(const std::string& command, int argc, char** argv)
{
    Options options;
    bool haveFile = false;
    bool optionsEnded = false;
    for (int a = 2; a < argc; ++a) {
        const std::string argument = argv[a];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            options.help = true;
        } else if (!optionsEnded && command != "demo" && argument == "--json") {
            options.json = true;
        } else if (!optionsEnded && command != "demo" &&
                   (argument == "--intrinsics" || argument.rfind("--intrinsics=", 0) == 0)) {
            std::string value;
            if (argument == "--intrinsics") {
                if (a + 1 == argc)
                    throw UsageError("--intrinsics needs a value fx,fy,cx,cy");
                value = argv[++a];
            } else {
                value = argument.substr(std::strlen("--intrinsics="));
            }
            options.intrinsics = veltrane_cli::parseIntrinsics(value);
            options.haveIntrinsics = true;
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--distortion")) {
            options.distortion = veltrane_cli::parseDistortion(optionValue(argument, "--distortion", a, argc, argv));
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--camera")) {
            options.cameraFile = optionValue(argument, "--camera", a, argc, argv);
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--camera-id")) {
            options.cameraId = optionValue(argument, "--camera-id", a, argc, argv);
        } else if (!optionsEnded && command == "pose" && argument == "--linear") {
            options.linear = true;
        } else if (!optionsEnded && command == "distances" && argument == "--refine") {
            options.refine = true;
        } else if (!optionsEnded && command != "demo" &&
                   (argument == "--max-rms" || argument.rfind("--max-rms=", 0) == 0)) {
            std::string value;
            if (argument == "--max-rms") {
                if (a + 1 == argc)
                    throw UsageError("--max-rms needs a value");
                value = argv[++a];
            } else {
                value = argument.substr(std::strlen("--max-rms="));
            }
            options.maximumRms = veltrane_cli::parseMaximumRms(value);
            options.haveMaximumRms = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option '" + argument + "' for '" + command + "'");
        } else if (command != "demo" && !haveFile) {
            options.file = argument;
            haveFile = true;
        } else {
            throw UsageError("unexpected argument '" + argument + "' for '" + command + "'");
        }
    }
    if (options.haveMaximumRms && (options.linear || (command == "distances" && !options.refine)))
        throw UsageError("--max-rms applies to the refined pose only");
    chooseCamera(options);
    return options;
}

veltrane_cli::Correspondences readInput(const Options& options, std::string& name)
{
    const veltrane_cli::Intrinsics* intrinsics = options.haveIntrinsics ? &options.intrinsics : nullptr;
    if (options.file == "-") {
        name = "<stdin>";
        return veltrane_cli::readCorrespondences(stdin, name, intrinsics);
    }
    name = options.file;
    std::FILE* stream = std::fopen(options.file.c_str(), "rb");
    if (!stream)
        throw InputError(name + ": cannot open: " + std::strerror(errno));
    try {
        veltrane_cli::Correspondences result = veltrane_cli::readCorrespondences(stream, name, intrinsics);
        std::fclose(stream);
        return result;
    } catch (...) {
        std::fclose(stream);
        throw;
    }
}

int noSolution(const std::string& name, const char* what)
{
    std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), what);
    return exitNoSolution;
}

int solve(const std::string& command, const Options& options)
{
    std::string name;
    veltrane_cli::Correspondences input = readInput(options, name);
    if (options.haveCamera)
        veltrane_cli::raysThroughCamera(input, options.camera, name);
    const std::size_t n = input.objectPoints.size();
    if ((command == "pose" && !options.linear) || options.refine) {
        veltrane_cli::PoseCommandOptions poseOptions;
        poseOptions.json = options.json;
        poseOptions.intrinsics = options.haveIntrinsics ? &options.intrinsics : nullptr;
        poseOptions.camera = options.haveCamera ? &options.camera : nullptr;
        poseOptions.haveMaximumRms = options.haveMaximumRms;
        poseOptions.maximumRms = options.maximumRms;
        poseOptions.distancesOnly = command == "distances";
        const veltrane_cli::PoseCommandOutcome outcome = veltrane_cli::runPoseCommand(input, poseOptions);
        for (const std::string& warning : outcome.warnings)
            std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), warning.c_str());
        if (outcome.status != exitSolved)
            return noSolution(name, outcome.text.c_str());
        std::fputs(outcome.text.c_str(), stdout);
        return exitSolved;
    }

    const std::vector<double> distances = veltrane_cli::solveDistances(input, name);

    veltrane_cli::Report report;
    report.distances = distances;
    veltrane_cli::CameraPose pose;
    if (command == "pose") {
        if (!veltrane_cli::recoverPose(n, input.objectPoints.data(), input.imageRays.data(),
                                       distances.data(), pose))
            return noSolution(name, "no pose: the points do not fix a rotation");
        report.pose = &pose;
        if (options.haveCamera) {
            report.residual = veltrane_cli::reprojectionResidual(pose, n, input.objectPoints.data(),
                                                                 input.pixelsU.data(), input.pixelsV.data(),
                                                                 options.camera);
            report.residualUnit = "pixels";
        } else if (options.haveIntrinsics) {
            const veltrane_cli::Intrinsics& k = options.intrinsics;
            report.residual = veltrane_cli::reprojectionResidual(
                pose, n, input.objectPoints.data(), input.pixelsU.data(), input.pixelsV.data(), k.fx,
                k.fy, k.cx, k.cy);
            report.residualUnit = "pixels";
        } else {
            report.residual = veltrane_cli::alignmentResidual(
                pose, n, input.objectPoints.data(), input.imageRays.data(), distances.data());
            report.residualUnit = "object units";
        }
    }
    const std::string text = options.json ? veltrane_cli::reportAsJson(report)
                                          : veltrane_cli::reportAsText(report);
    std::fputs(text.c_str(), stdout);
    if (command == "distances") {
        const std::string warning = veltrane_cli::distanceFitWarning(input, distances);
        if (!warning.empty())
            std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), warning.c_str());
    }
    return exitSolved;
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "veltrane: %s\nTry 'veltrane --help'.\n", message.c_str());
    return exitBadInput;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The same bytes as on every other system: text mode would put a CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2)
        return usageError("expected a command: distances, pose or demo");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(mainHelp, stdout);
        return exitSolved;
    }
    if (command == "--version") {
        std::printf("veltrane %s\n", VELTRANE_VERSION);
        return exitSolved;
    }
    if (command != "distances" && command != "pose" && command != "demo")
        return usageError("unknown command '" + command + "'");

    try {
        const Options options = parseOptions(command, argc, argv);
        if (options.help) {
            if (command == "demo") {
                std::fputs(demoHelp, stdout);
            } else {
                std::fputs(command == "pose" ? poseHelp : distancesHelp, stdout);
                std::fputs(inputHelp, stdout);
            }
            return exitSolved;
        }
        if (command == "demo") {
            std::string text;
            const bool solved = veltrane_cli::runDemo(text);
            if (!solved) {
                std::fputs(text.c_str(), stderr);
                return exitNoSolution;
            }
            std::fputs(text.c_str(), stdout);
            return exitSolved;
        }
        return solve(command, options);
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const InputError& error) {
        std::fprintf(stderr, "veltrane: %s\n", error.what());
        return exitBadInput;
    } catch (const veltrane_cli::NoSolution& error) {
        std::fprintf(stderr, "veltrane: %s\n", error.what());
        return exitNoSolution;
    } catch (const std::bad_alloc&) {
        // Storage for the input or the output; the solve's own is told above.
        std::fputs("veltrane: out of memory\n", stderr);
        return exitNoSolution;
    } catch (const char* message) {
        // A violated precondition inside the library; it should never reach here.
        std::fprintf(stderr, "veltrane: internal error: %s\n", message);
        return exitNoSolution;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veltrane: internal error: %s\n", error.what());
        return exitNoSolution;
    } catch (...) {
        std::fputs("veltrane: internal error: an unknown exception\n", stderr);
        return exitNoSolution;
    }
}
