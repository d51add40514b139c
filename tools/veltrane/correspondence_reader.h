// Reading correspondence files for the command-line tool: one object point and its
// image ray per line ("X Y Z u v w"), or an object point and its pixel ("X Y Z px py")
// when the camera intrinsics are known. Columns are separated by blanks (spaces, tabs)
// or by commas (CSV); a first row of column names is skipped. '#' starts a comment;
// blank lines are skipped. Lines end in LF, CR LF or a CR alone.
#pragma once

#include <Veltrane.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane_cli {

// Pinhole intrinsics in pixels: focal lengths and principal point.
struct Intrinsics {
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
};

// Parses "fx,fy,cx,cy" or the nine numbers of a 3 × 3 camera matrix (row-major, no
// skew), separated by commas or spaces; throws InputError otherwise or when a focal
// length is not positive.
Intrinsics parseIntrinsics(const std::string& text);

// A token as a message may show it: at most `limit` bytes, anything that is not
// printable ASCII written as \xNN, and "..." when it was longer.
std::string printable(const std::string& token, std::size_t limit = 24);

// Whether the whole text is one finite number (as a field of a correspondence is read).
bool readsAsNumber(const std::string& text);

// Bad input, already worded for the user ("file:line: what was expected").
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Correspondences {
    std::vector<CVeltrane::point3d> objectPoints;
    std::vector<CVeltrane::point3d> imageRays;
    std::vector<double> pixelsU;  // only with intrinsics
    std::vector<double> pixelsV;
    std::vector<unsigned long> lineNumbers;  // where each correspondence was read
    std::vector<double> pointSigmas;  // with a sigma column: each point's σ (pixels or radians)
    // With a camera column (a rig's correspondences "X Y Z px py CAMERA"): each one's
    // sixth field as written, and the camera it names once assigned (rig_file.h).
    std::vector<std::string> cameraLabels;
    std::vector<std::uint32_t> cameraOfPoint;
};

// Longest accepted line, in bytes without its line break and its comment. Anything
// longer is not a correspondence file (and would otherwise have to be held whole in
// memory); comments are skipped as they are read, whatever their length.
constexpr std::size_t maximumLineLength = 4096;

// Fewest correspondences the solver accepts.
constexpr std::size_t minimumPointCount = 5;
// Fewest the refined pose takes: three give every pose that fits, four the pose.
constexpr std::size_t minimumPosePointCount = 3;

// Reads the whole stream block by block; `name` is how messages refer to it. A UTF-8
// byte-order mark at the start is skipped. With intrinsics the rays are formed as
// ((px - cx) / fx, (py - cy) / fy, 1). Throws InputError on the first malformed line
// (naming the line, and the column of a bad field), on UTF-16 or binary input, on a ray
// of three zeros or one that is not finite, and on fewer than minimumCount correspondences.
// With sigmaColumn, each line ends with one more number, the point's σ (above 0); with
// cameraColumn (pixels only), each line has a sixth field, its camera's label (before the σ).
Correspondences readCorrespondences(std::FILE* stream, const std::string& name,
                                    const Intrinsics* intrinsics, std::size_t minimumCount = minimumPointCount,
                                    bool sigmaColumn = false, bool cameraColumn = false);

// One frame of a file of several: its name, the line of its separator, and its
// correspondences or, when it has none to solve, the message why ("file:line: frame
// NAME: what").
struct Frame {
    std::string name;  // bytes as in the file (UTF-8 or not)
    unsigned long line = 0;
    Correspondences input;
    std::string error;
    unsigned long errorLine = 0;  // the line the error is about
};

struct FrameInput {
    bool separated = false;  // read from separators; otherwise one frame read as ever
    std::vector<Frame> frames;
};

// Frames, each started by a separator line "# frame NAME" (the first one too; NAME is
// the rest of the line without the blanks around it, byte for byte, at most
// maximumLineLength bytes; or the frame's number from 1 when empty), read as
// readCorrespondences reads a file; a malformed line or fewer than minimumCount
// correspondences make that frame's error and the others are read on. A file whose
// first correspondence comes before any separator is one frame, read and refused
// exactly as by readCorrespondences; a "# frame" line later in it is refused with its
// line, since the data before it would belong to no frame. Binary data, UTF-16 and
// overlong lines refuse the whole input as there.
//
// With a sink, each frame of a separated input goes to it as soon as its last line is
// read, in order, and is not kept: the input's frames are then never all in memory.
FrameInput readFrames(std::FILE* stream, const std::string& name, const Intrinsics* intrinsics,
                      std::size_t minimumCount = minimumPointCount, bool sigmaColumn = false,
                      bool cameraColumn = false,
                      const std::function<void(Frame&&)>& sink = std::function<void(Frame&&)>());

}  // namespace veltrane_cli
