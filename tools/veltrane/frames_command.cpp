/*
 * Collects frames in a window and, when the window is full or finish is called, solves them
 * together and writes their results in input order. A flush builds one problem for each frame
 * without a reading error, solves them and makes their texts on the threads, then walks the window
 * on the calling thread to print. Frames with a reading error skip the solver but keep their place
 * in the output. Two flags outlive the windows and decide the exit status, so finish must come
 * after the last add.
 */
#include "frames_command.h"

#include <veltrane/batch.h>
#include <veltrane/parallel.h>

#include <cstdio>
#include <vector>

#include "output.h"

namespace veltrane_cli {

namespace {

// The pretty JSON object of one frame on one line, with the frame's name first. A raw
// line break is never inside a JSON string, so each one with its indentation is layout.
std::string jsonLine(const std::string& object, const std::string& frameName)
{
    std::string line;
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (object[i] != '\n') {
            line += object[i];
            continue;
        }
        // Stops on the last space of the indentation; the loop's own ++i then steps past it.
        while (i + 1 < object.size() && object[i + 1] == ' ')
            ++i;
        const bool closing = i + 1 < object.size() && (object[i + 1] == '}' || object[i + 1] == ']');
        // A break becomes one space only between two values: none after an opening bracket, before
        // a closing one or at the end of the text, so [ 1, 2 ] spread over four lines comes out as
        // [1, 2].
        if (!line.empty() && line.back() != '{' && line.back() != '[' && !closing && i + 1 < object.size())
            line += ' ';
    }
    // substr(1) drops the object's opening brace, as a new one with the frame's name takes its
    // place; object must therefore start with '{' and hold at least one key.
    return "{\"frame\": " + jsonString(frameName) + ", " + line.substr(1) + "\n";
}

std::string failureLine(const Frame& frame, const char* status, const std::string& message)
{
    return "{\"frame\": " + jsonString(frame.name) + ", \"line\": " +
           std::to_string(frame.error.empty() ? frame.line : frame.errorLine) +
           ", \"status\": " + jsonString(status) + ", \"message\": " + jsonString(message) + "}\n";
}

}  // namespace

FrameWriter::FrameWriter(const std::string& name, const PoseCommandOptions& options, unsigned threads,
                         std::size_t windowFrames)
    : name_(name), options_(options), threads_(threads), windowFrames_(windowFrames < 1 ? 1 : windowFrames)
{
}

void FrameWriter::add(Frame&& frame)
{
    // Counted before the move, which may leave the frame's arrays empty.
    windowPoints_ += frame.input.objectPoints.size();
    window_.push_back(std::move(frame));
    // Checked after the frame is in, so a frame is never split: one of more than 2^20 points is
    // solved whole, with whatever the window already held.
    if (window_.size() >= windowFrames_ || windowPoints_ >= (std::size_t(1) << 20))
        flush();
}

int FrameWriter::finish()
{
    flush();
    std::fflush(stdout);
    // Bad input outranks no solution: one frame of each gives 2.
    return badInput_ ? 2 : unsolved_ ? 1 : 0;
}

void FrameWriter::flush()
{
    const std::vector<Frame>& frames = window_;
    const PoseCommandOptions& options = options_;
    const std::string& name = name_;
    const unsigned threads = threads_;
    // Each frame's arrays, flattened as the pose library takes them.
    std::vector<std::vector<double>> points, measurements;
    // Maps a result back to its frame, since frames with errors are left out: of three frames with
    // the second bad, it holds 0 and 2.
    std::vector<std::size_t> frameOfResult;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const Frame& frame = frames[f];
        if (frame.error.empty()) {
            points.push_back(flattened(frame.input.objectPoints));
            measurements.push_back(measurementsOf(frame.input, options));
            frameOfResult.push_back(f);
        }
    }
    const veltrane::CameraIntrinsics pinhole = pinholeOf(options);
    std::vector<veltrane::PoseProblem> problems;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Frame& frame = frames[frameOfResult[k]];
        // The problem is built on pointers into points, measurements and the frame, so all three
        // must stay unchanged until solvePoses returns.
        problems.push_back(problemFor(options, pinhole, points[k].size() / 3, points[k].data(), measurements[k].data(),
                                      frame.input.cameraOfPoint.data()));
        const std::vector<double>& sigmas = frame.input.pointSigmas;
        problems.back().pointSigmas = sigmas.empty() ? nullptr : sigmas.data();
    }
    // Least squares, or the robust pose whose PoseResult part is the one described.
    const std::vector<veltrane::RobustPoseResult> results =
        veltrane::solvePoses(problems, solveOptionsFor(options), threads);

    // Each result's text is made on the pool too: at 17 digits a number, it costs as much
    // as a small frame's solve.
    std::vector<PoseCommandOutcome> outcomes(results.size());
    // Each task writes only outcomes[k], sized beforehand, so the tasks need no lock.
    veltrane::parallelFor(results.size(), threads, 0, [&](std::size_t k, unsigned) {
        outcomes[k] = describePose(results[k], options, options.ransac ? &results[k] : nullptr);
        if (outcomes[k].status == 0 && options.json)
            outcomes[k].text = jsonLine(outcomes[k].text, frames[frameOfResult[k]].name);
    });

    // Moves on only for frames that went to the solver, which keeps it in step with frameOfResult.
    std::size_t next = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const Frame& frame = frames[f];
        std::string text;
        if (!frame.error.empty()) {
            badInput_ = true;
            std::fprintf(stderr, "veltrane: %s\n", frame.error.c_str());
            text = options.json ? failureLine(frame, "bad input", frame.error) : "no pose\n";
        } else {
            const veltrane::PoseResult& result = results[next];
            const PoseCommandOutcome& outcome = outcomes[next++];
            for (const std::string& warning : outcome.warnings)
                std::fprintf(stderr, "veltrane: %s:%lu: frame %s: %s\n", name.c_str(), frame.line, frame.name.c_str(),
                             warning.c_str());
            if (outcome.status != 0) {
                unsolved_ = true;
                std::fprintf(stderr, "veltrane: %s:%lu: frame %s: %s\n", name.c_str(), frame.line,
                             frame.name.c_str(), outcome.text.c_str());
                // An underdetermined frame can still have poses to show; they are printed, though
                // the frame counts as unsolved.
                if (result.status == veltrane::PoseStatus::underdetermined && !outcome.unsolvedOutput.empty())
                    text = options.json ? jsonLine(outcome.unsolvedOutput, frame.name) : outcome.unsolvedOutput;
                else
                    text = options.json ? failureLine(frame, veltrane::statusName(result.status), outcome.text)
                                        : "no pose\n";
            } else {
                text = outcome.text;
            }
        }
        if (!options.json)
            text = "# frame " + frame.name + "\n" + text;
        std::fputs(text.c_str(), stdout);
    }
    // Cleared last, because frames is a reference to window_ and the loops above read it.
    window_.clear();
    windowPoints_ = 0;
}

}  // namespace veltrane_cli
