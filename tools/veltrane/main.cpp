// veltrane: the command-line front end of the library. Reads correspondence files,
// prints the distances (and, for `pose`, the camera pose recovered from them).
// Exit status: 0 solved, 1 no solution, 2 bad input or usage. On any error nothing
// is written to stdout: output is assembled first and printed only on success. Here the
// commands run; command_line.cpp reads their options and help.cpp holds the help texts.
#include <Veltrane.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "camera_file.h"
#include "command_line.h"
#include "correspondence_reader.h"
#include "demo.h"
#include "frames_command.h"
#include "help.h"
#include "linear_pose.h"
#include "localize_command.h"
#include "output.h"
#include "pose_command.h"
#include "solve.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef VELTRANE_VERSION
// Used when the build defines no version. A replacement must be a string literal too, since it is
// printed with %s.
#define VELTRANE_VERSION "unknown"
#endif

namespace {

using veltrane_cli::InputError;

// The statuses are part of the interface for scripts and are repeated in the help texts. solve
// also compares the outcome of runPoseCommand with exitSolved, so that function has to report
// success as 0 as well.
const int exitSolved = 0;
const int exitNoSolution = 1;
const int exitBadInput = 2;

// read is a reader of correspondence files (readFrames).
template <class Read>
auto readInput(const veltrane_cli::Options& options, std::string& name, Read read)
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

// A frame's cameras from its labels: a label that names no camera refuses the file by its
// line, or makes a frame of several (separated) that frame's error.
void assignRigCameras(veltrane_cli::Frame& frame, const veltrane_cli::RigFile& rig, const std::string& name,
                      bool separated)
{
    if (!frame.error.empty())
        return;
    try {
        veltrane_cli::assignRigCameras(frame.input, rig, name);
    } catch (const InputError& error) {
        if (!separated)
            throw;
        frame.error = error.what();
        frame.errorLine = frame.line;
    }
}

// Returns the status so that a caller can report and leave in one statement.
int noSolution(const std::string& name, const char* what)
{
    std::fprintf(stderr, "veltrane: %s: %s\n", name.c_str(), what);
    return exitNoSolution;
}

veltrane_cli::PoseCommandOptions poseCommandOptions(const std::string& command, const veltrane_cli::Options& options)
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
    poseOptions.priors = options.priors;
    poseOptions.rig = options.haveRig ? &options.rig.rig : nullptr;
    poseOptions.imageSize = options.haveImageSize ? &options.imageSize : nullptr;
    poseOptions.freeIntrinsics = options.freeIntrinsics;
    return poseOptions;
}

int solve(const std::string& command, const veltrane_cli::Options& options)
{
    std::string name;
    // The refined pose takes three points and four; the solver's distances need five.
    const std::size_t minimumCount = command == "pose" && !options.linear ? veltrane_cli::minimumPosePointCount
                                                                          : veltrane_cli::minimumPointCount;
    // The frames of a separated file are solved and written a window at a time as they are
    // read, so that memory holds a window, not the file.
    std::unique_ptr<veltrane_cli::FrameWriter> writer;
    const auto solveFrame = [&](veltrane_cli::Frame&& frame) {
        if (!writer) {
            // Solved as one problem, the frames' points would be silently mixed.
            if (command != "pose" || options.linear)
                throw InputError(name + ": several frames ('# frame' lines): only 'veltrane pose' without --linear "
                                        "solves them");
            if (!options.pixelOriginNote.empty())
                std::fprintf(stderr, "veltrane: %s\n", options.pixelOriginNote.c_str());
            writer = std::make_unique<veltrane_cli::FrameWriter>(name, poseCommandOptions(command, options),
                                                                 options.threads);
        }
        if (options.haveRig)
            assignRigCameras(frame, options.rig, name, true);
        writer->add(std::move(frame));
    };
    veltrane_cli::FrameInput frames =
        readInput(options, name, [&](std::FILE* stream, const std::string& name,
                                     const veltrane_cli::Intrinsics* intrinsics) {
            return veltrane_cli::readFrames(stream, name, intrinsics, minimumCount, options.pointSigmaColumn,
                                            options.haveRig, solveFrame);
        });
    if (writer)
        return writer->finish();
    if (options.haveRig)
        assignRigCameras(frames.frames.front(), options.rig, name, false);
    if (!options.pixelOriginNote.empty())
        std::fprintf(stderr, "veltrane: %s\n", options.pixelOriginNote.c_str());
    veltrane_cli::Correspondences input = std::move(frames.frames.front().input);
    // The linear solver needs the ray of every pixel: one without is refused here, by its
    // line. The refined pose takes the pixels to the library, which fits a pixel beyond the
    // model's fold by projection (and the robust pose takes it for an outlier when it does
    // not fit); when the library refuses such a pixel, the refusal names its line too.
    const bool refined = (command == "pose" && !options.linear) || options.refine;
    if (options.haveCamera && !options.ransac && !refined)
        veltrane_cli::raysThroughCamera(input, options.camera, name);
    const std::size_t n = input.objectPoints.size();
    if (refined) {
        const veltrane_cli::PoseCommandOptions poseOptions = poseCommandOptions(command, options);
        const veltrane_cli::PoseCommandOutcome outcome = veltrane_cli::runPoseCommand(input, poseOptions);
        if (options.haveCamera && outcome.status == exitBadInput &&
            outcome.text.find("has no unique ray") != std::string::npos)
            veltrane_cli::raysThroughCamera(input, options.camera, name);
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
        std::fputs(veltrane_cli::mainHelp, stdout);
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
        const veltrane_cli::Options options = veltrane_cli::parseOptions(command, argc, argv);
        if (options.help) {
            if (command == "demo") {
                std::fputs(veltrane_cli::demoHelp, stdout);
            } else {
                std::fputs(veltrane_cli::commandHelp(command).c_str(), stdout);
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
    } catch (const veltrane_cli::UsageError& error) {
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
