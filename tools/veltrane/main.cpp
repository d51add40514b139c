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
#include "frames_command.h"
#include "localize_command.h"
#include "output.h"
#include "pose.h"
#include "pose_command.h"
#include "solve.h"
#include "threads_option.h"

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
    "Camera pose and the distances from the camera centre to known object points, from\n"
    "the image rays through them or their pixels (at least 5 points; 'pose' takes 3 or 4).\n"
    "\n"
    "commands:\n"
    "  distances   print the distance to every object point, by the linear N-point\n"
    "              solver (time in proportion to n^3: a minute for 1,000 points)\n"
    "  pose        print the camera pose refined against the image, with the distances\n"
    "              (time in proportion to n: about 10 ms for 1,000 points)\n"
    "  demo        solve a built-in scene with a known camera and show the errors\n"
    "  localize    the pose of a photograph in a COLMAP reconstruction\n"
    "\n"
    "'veltrane <command> --help' lists the options of a command.\n"
    "\n"
    "options:\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "\n"
    "exit status: 0 solved, 1 no solution, 2 bad input or usage\n";

// Each command's time as measured on the tool itself (reading, solving and printing, on
// one core of a shared machine): the solver's passes grow with n^3, the refined pose
// with n.
const char* const distancesTime =
    "Time: the solver's distances grow with n^3 (about 30 ms for 100 points, a minute\n"
    "for 1,000; a longer solve shows its progress when stderr is a terminal); --refine\n"
    "takes the refined pose's time, which grows with n (about 10 ms for 1,000 points).\n";
const char* const poseTime =
    "Time: the refined pose grows with n (about 10 ms for 1,000 points, 0.3 s for\n"
    "100,000); --linear takes the solver's time, which grows with n^3 (about 30 ms for\n"
    "100 points, a minute for 1,000; a longer solve shows its progress when stderr is a\n"
    "terminal).\n";

const char* const inputHelp =
    "Reads one correspondence per line from FILE, or from standard input when FILE\n"
    "is '-' or missing:\n"
    "  X Y Z u v w   object point (object frame) and the direction of its image ray\n"
    "                (camera frame, any non-zero length)\n"
    "  X Y Z px py   with --intrinsics or --camera: object point and its pixel; the\n"
    "                ray is ((px - cx) / fx, (py - cy) / fy, 1), or through the\n"
    "                camera's distortion\n"
    "Columns are separated by spaces, tabs or commas (CSV); a first line of column\n"
    "names is skipped. '#' starts a comment; blank lines are skipped; at least 5\n"
    "correspondences ('pose' without --linear: 3). Text in ASCII or UTF-8 (a byte-order\n"
    "mark is skipped), not UTF-16.\n"
    "'pose' also reads several frames from one input: each frame, the first too, starts\n"
    "with a line '# frame NAME'; one result per frame follows its own '# frame NAME' line\n"
    "(with --json one JSON object per line), a bad frame is told on stderr with its name\n"
    "and line, and the other frames are still solved (exit status 2 if a frame was bad\n"
    "input, else 1 if one had no pose).\n"
    "\n"
    "exit status: 0 solved, 1 no solution (the reason is printed), 2 bad input or usage\n";

const char* const intrinsicsOption =
    "  --intrinsics fx,fy,cx,cy   focal lengths (positive) and principal point in pixels,\n"
    "                             or the 3 x 3 camera matrix as nine numbers (row-major);\n"
    "                             commas or spaces between them; the input is then X Y Z px py\n"
    "  --distortion k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]]\n"
    "                             with --intrinsics: OpenCV's distortion coefficients (4, 5,\n"
    "                             8 or 12); the pixels are then raw, as the camera took them\n"
    "  --camera FILE              the camera (intrinsics and distortion) from a calibration\n"
    "                             file: OpenCV YAML or XML (camera_matrix, distortion_\n"
    "                             coefficients), COLMAP cameras.txt, or JSON {\"model\":\n"
    "                             \"OPENCV\", \"params\": [...]}; pixels raw\n"
    "  --camera-id ID             the camera of a COLMAP file with several\n";
const char* const maximumRmsOption =
    "  --max-rms R                above this RMS residual the input is inconsistent (exit\n"
    "                             status 1): pixels with --intrinsics (default 5), radians\n"
    "                             without (default 0.006)\n";
const char* const jsonOption =
    "  --json                     print a JSON object instead of plain text (for an\n"
    "                             inconsistent fit too: the rejected fit with its status)\n";
const char* const threadsOption =
    "  --threads N|all            threads that solve (default all: every core)\n";
const char* const helpOption = "  --help                     show this help\n";

const char* const distancesHelp =
    "usage: veltrane distances [--refine [--max-rms R]]\n"
    "                          [--intrinsics fx,fy,cx,cy [--distortion k1,...] | --camera FILE]\n"
    "                          [--json] [--threads N] [FILE|-]\n"
    "\n"
    "Prints the distance from the camera centre to each object point, one per line in\n"
    "input order and in the units of the object points: the linear solver's, exact on\n"
    "exact data (with a warning on stderr when they fit the object poorly), or with\n"
    "--refine those of the pose refined against the image (see 'veltrane pose --help').\n"
    "\n";

const char* const distancesOptions =
    "  --refine                   the distances of the refined pose instead\n";

const char* const poseHelp =
    "usage: veltrane pose [--linear | --max-rms R] [--ransac[=T]]\n"
    "                     [--intrinsics fx,fy,cx,cy [--distortion k1,...] | --camera FILE]\n"
    "                     [--json] [--threads N] [FILE|-]\n"
    "\n"
    "Prints the distances, then the camera pose: the rotation R and translation t with\n"
    "x_camera = R X + t, the camera centre -R^T t in the object frame, and the RMS\n"
    "residual of the fit. The pose is refined against the image (reprojection error in\n"
    "pixels with --intrinsics, otherwise the angle in radians between ray and point);\n"
    "the per-point residuals, the standard deviation of each distance and, for a flat\n"
    "object, the plane's other pose when it fits nearly as well follow (JSON also gives\n"
    "the 6 x 6 covariance of the rotation vector and translation).\n"
    "Four points give the pose; three do not determine it: every pose that fits them is\n"
    "printed, best first (JSON: the best, and the others in \"alternatives\"), with exit\n"
    "status 1 and the count on stderr. --ransac needs at least four.\n"
    "\n";

const char* const poseOptions =
    "  --linear                   the solver's distances and their least-squares alignment\n"
    "                             only, no refinement (residual in object units without\n"
    "                             --intrinsics; the solver's time)\n"
    "  --ransac[=T]               robust to wrong correspondences: the pose of the points\n"
    "                             within T of it (RANSAC), pixels with --intrinsics\n"
    "                             (default 4; raw pixels with --camera or --distortion),\n"
    "                             radians without (default 0.004); prints the inliers\n"
    "                             (JSON: \"inliers\"); at least 4 points\n";

// A command's help: what it does, every option it takes, its input and its time.
std::string commandHelp(const std::string& command)
{
    const bool pose = command == "pose";
    std::string text = pose ? poseHelp : distancesHelp;
    text += "options:\n";
    text += intrinsicsOption;
    text += pose ? poseOptions : distancesOptions;
    text += maximumRmsOption;
    text += jsonOption;
    text += threadsOption;
    text += helpOption;
    text += "\n";
    text += pose ? poseTime : distancesTime;
    text += "\n";
    text += inputHelp;
    return text;
}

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
    bool ransac = false;          // pose: the robust pose
    double ransacThreshold = 0.0;  // 0: the library's default
    unsigned threads = 0;  // 0: every core
    std::string file = "-";
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --ransac, or --ransac=T with its threshold (the value only after '=', so that a file
// name is never taken for it).
void parseRansac(const std::string& argument, Options& options)
{
    options.ransac = true;
    if (argument != "--ransac")
        options.ransacThreshold = veltrane_cli::parseRansacThreshold(argument.substr(std::strlen("--ransac=")));
}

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
        } else if (!optionsEnded && command == "pose" && (argument == "--ransac" || argument.rfind("--ransac=", 0) == 0)) {
            parseRansac(argument, options);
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
        } else if (!optionsEnded && command != "demo" &&
                   (argument == "--threads" || argument.rfind("--threads=", 0) == 0)) {
            if (argument == "--threads" && a + 1 == argc)
                throw UsageError("--threads needs a value");
            options.threads = veltrane_cli::parseThreadCount(
                argument == "--threads" ? std::string(argv[++a]) : argument.substr(std::strlen("--threads=")));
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
    if (options.ransac && options.linear)
        throw UsageError("--ransac and --linear exclude each other");
    chooseCamera(options);
    return options;
}

// read is a reader of correspondence files (readFrames).
template <class Read>
auto readInput(const Options& options, std::string& name, Read read)
{
    const veltrane_cli::Intrinsics* intrinsics = options.haveIntrinsics ? &options.intrinsics : nullptr;
    if (options.file == "-") {
        name = "<stdin>";
        return read(stdin, name, intrinsics);
    }
    name = options.file;
    std::FILE* stream = std::fopen(options.file.c_str(), "rb");
    if (!stream)
        throw InputError(name + ": cannot open: " + std::strerror(errno));
    try {
        auto result = read(stream, name, intrinsics);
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

veltrane_cli::PoseCommandOptions poseCommandOptions(const std::string& command, const Options& options)
{
    veltrane_cli::PoseCommandOptions poseOptions;
    poseOptions.json = options.json;
    poseOptions.intrinsics = options.haveIntrinsics ? &options.intrinsics : nullptr;
    poseOptions.haveMaximumRms = options.haveMaximumRms;
    poseOptions.maximumRms = options.maximumRms;
    poseOptions.distancesOnly = command == "distances";
    poseOptions.camera = options.haveCamera ? &options.camera : nullptr;
    poseOptions.ransac = options.ransac;
    poseOptions.ransacThreshold = options.ransacThreshold;
    return poseOptions;
}

int solve(const std::string& command, const Options& options)
{
    std::string name;
    // The refined pose takes three points and four; the solver's distances need five.
    const std::size_t minimumCount = command == "pose" && !options.linear ? veltrane_cli::minimumPosePointCount
                                                                          : veltrane_cli::minimumPointCount;
    veltrane_cli::FrameInput frames =
        readInput(options, name, [minimumCount](std::FILE* stream, const std::string& name,
                                                const veltrane_cli::Intrinsics* intrinsics) {
            return veltrane_cli::readFrames(stream, name, intrinsics, minimumCount);
        });
    if (frames.separated) {
        // Solved as one problem, the frames' points would be silently mixed.
        if (command != "pose" || options.linear)
            throw InputError(name + ": several frames ('# frame' lines): only 'veltrane pose' without --linear "
                                    "solves them");
        return veltrane_cli::runFramesCommand(frames, name, poseCommandOptions(command, options), options.threads);
    }
    veltrane_cli::Correspondences input = std::move(frames.frames.front().input);
    // The robust pose takes a pixel without a ray for an outlier; the others refuse it here,
    // by its line.
    if (options.haveCamera && !options.ransac)
        veltrane_cli::raysThroughCamera(input, options.camera, name);
    const std::size_t n = input.objectPoints.size();
    if ((command == "pose" && !options.linear) || options.refine) {
        const veltrane_cli::PoseCommandOptions poseOptions = poseCommandOptions(command, options);
        const veltrane_cli::PoseCommandOutcome outcome = veltrane_cli::runPoseCommand(input, poseOptions);
        for (const std::string& warning : outcome.warnings)
            std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), warning.c_str());
        if (outcome.status != exitSolved) {
            std::fputs(outcome.unsolvedOutput.c_str(), stdout);
            std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), outcome.text.c_str());
            if (!outcome.hint.empty())
                std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), outcome.hint.c_str());
            return outcome.status;
        }
        std::fputs(outcome.text.c_str(), stdout);
        if (!outcome.hint.empty())
            std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), outcome.hint.c_str());
        return exitSolved;
    }

    const std::vector<double> distances = veltrane_cli::solveDistances(input, name, options.threads);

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

// The message, and the help that lists what is accepted: the command's own when the
// command is known.
int usageError(const std::string& message, const std::string& command = "")
{
    const std::string help = command.empty() ? "veltrane --help" : "veltrane " + command + " --help";
    std::fprintf(stderr, "veltrane: %s\nTry '%s'.\n", message.c_str(), help.c_str());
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
    if (command == "localize")
        return veltrane_cli::runLocalizeCommand(argc, argv);
    if (command != "distances" && command != "pose" && command != "demo")
        return usageError("unknown command '" + command + "'");

    try {
        const Options options = parseOptions(command, argc, argv);
        if (options.help) {
            if (command == "demo") {
                std::fputs(demoHelp, stdout);
            } else {
                std::fputs(commandHelp(command).c_str(), stdout);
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
        return usageError(error.what(), command);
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
