/*
 * Turns the arguments of one command into an Options record, or throws UsageError with a message
 * for the user. parseOptions first walks the arguments once, storing what each option says without
 * comparing options. It then checks combinations and runs chooseUnknownCamera, chooseCamera and,
 * for a rig, readRig, which read the camera files and fill in the intrinsics. These steps share
 * the Options record and its haveIntrinsics flag, which starts out meaning that --intrinsics was
 * given and ends up meaning that intrinsics are present from some source, so their order matters.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "camera_file.h"
#include "correspondence_reader.h"
#include "intrinsics_options.h"
#include "pixel_origin.h"
#include "pose_command.h"
#include "prior_options.h"
#include "threads_option.h"

namespace veltrane_cli {

namespace {

// --ransac, --ransac=T, or --ransac T when T reads as a number (a file whose name is a
// number is then given as ./T or after --).
void parseRansac(const std::string& argument, Options& options, int& a, int argc, char** argv)
{
    // The bare option leaves ransacThreshold as it was. In "--ransac 2.5 pairs.txt" the next
    // argument reads as a number, so it becomes the threshold and a moves past it; in "--ransac
    // pairs.txt" the name is left for the main loop to take as the input file.
    options.ransac = true;
    if (argument != "--ransac")
        options.ransacThreshold = parseRansacThreshold(argument.substr(std::strlen("--ransac=")));
    else if (a + 1 < argc && readsAsNumber(argv[a + 1]))
        options.ransacThreshold = parseRansacThreshold(argv[++a]);
}

// Whether the argument is the option, as "--name VALUE" or "--name=VALUE".
bool takesValue(const std::string& argument, const char* name)
{
    // The '=' is part of the prefix compared, so an option whose name begins with another's is not
    // mistaken for it: "--camera-id=3" is neither "--camera" nor starts with "--camera=".
    return argument == name || argument.rfind(std::string(name) + "=", 0) == 0;
}

// The option's value, after '=' or as the next argument; `expected` ends the message of a
// missing one.
std::string optionValue(const std::string& argument, const char* name, int& a, int argc, char** argv,
                        const char* expected = "")
{
    // Callers have already matched the argument with takesValue, so anything other than the bare
    // name is the "--name=VALUE" form, and the value starts one character after the name:
    // "--camera=cam.yaml" gives "cam.yaml".
    if (argument != name)
        return argument.substr(std::strlen(name) + 1);
    if (a + 1 == argc)
        throw UsageError(std::string(name) + " needs a value" + expected);
    // The index belongs to the caller's loop, so advancing it here keeps the value from being
    // parsed again as an argument of its own. The value is taken whatever it looks like, even with
    // a leading '-', as a negative number has.
    return argv[++a];
}

// The camera model of --camera or --intrinsics with --distortion; the pixels are read with
// its focal lengths and principal point.
void chooseCamera(Options& options)
{
    // chooseUnknownCamera has already refused --image-size beside --camera or --distortion, so in
    // this test and the next haveIntrinsics can only come from --intrinsics.
    if (!options.cameraFile.empty() && (options.haveIntrinsics || !options.distortion.empty()))
        throw UsageError("--camera gives the intrinsics and the distortion: use it without --intrinsics and --distortion");
    if (!options.distortion.empty() && !options.haveIntrinsics)
        throw UsageError("--distortion needs --intrinsics (or use --camera FILE)");
    if (!options.cameraId.empty() && options.cameraFile.empty())
        throw UsageError("--camera-id chooses a camera of --camera FILE");
    // The initial value matters only when --pixel-origin is absent, and then origin is not used;
    // otherwise parsePixelOrigin has to accept the text before anything else happens.
    PixelOrigin origin = PixelOrigin::colmap;
    if (!options.pixelOrigin.empty() && !parsePixelOrigin(options.pixelOrigin, origin))
        throw UsageError("--pixel-origin: expected opencv or colmap, found '" + options.pixelOrigin + "'");
    if (!options.pixelOrigin.empty() && (options.cameraFile.empty() || !isColmapCameraFile(options.cameraFile)))
        throw UsageError("--pixel-origin converts the principal point of a COLMAP cameras.txt (--camera FILE); "
                         "other cameras are taken in the convention of the pixels");
    if (options.fisheye && options.cameraFile.empty() && options.distortion.empty())
        throw UsageError("--fisheye reads four distortion coefficients as OPENCV_FISHEYE's: it needs --camera FILE "
                         "or --distortion");
    // This comes before a camera is built from the same numbers, so a bad focal length or
    // principal point is reported against --intrinsics. It also covers the placeholder intrinsics
    // of --image-size.
    if (options.haveIntrinsics)
        refuseBadIntrinsics(options.intrinsics);
    // Only readCameraFile fills this; with --distortion it stays empty and nothing is printed.
    // Plain --intrinsics, or no camera option, leaves the function early with haveCamera unset.
    std::string note;  // which model four coefficients were taken for
    if (!options.cameraFile.empty())
        options.camera = readCameraFile(options.cameraFile, options.cameraId, options.fisheye, &note);
    else if (!options.distortion.empty())
        options.camera = cameraOfIntrinsics(options.intrinsics, options.distortion, options.fisheye);
    else
        return;
    // The note goes to standard error, which keeps it out of whatever the command writes to
    // standard output.
    if (!note.empty())
        std::fprintf(stderr, "veltrane: %s\n", note.c_str());
    options.haveCamera = true;
    // The conversion precedes pinholeOf so that the intrinsics below are taken from the camera as
    // it stands after it, and the two agree on the principal point.
    if (!options.pixelOrigin.empty())
        options.pixelOriginNote = options.cameraFile + ": " + intoPixelConvention(options.camera, origin);
    const Intrinsics pinhole = pinholeOf(options.camera);
    // With --distortion the user's own --intrinsics stay as given; only a --camera file supplies
    // them here.
    if (!options.haveIntrinsics)
        options.intrinsics = pinhole;
    options.haveIntrinsics = true;
}

// --rig: every camera and its pose on the rig come from the file, so no camera option goes
// with it. The reader then takes the fifth and sixth columns as pixels (of a unit pinhole,
// which only says they are pixels; each camera's own model is applied in the solve).
void readRig(Options& options)
{
    const char* cameraOption = options.haveIntrinsics ? "--intrinsics"
                               : !options.cameraFile.empty() ? "--camera"
                               : !options.distortion.empty() ? "--distortion"
                               : !options.pixelOrigin.empty() ? "--pixel-origin"
                               : !options.cameraId.empty() ? "--camera-id"
                               : options.fisheye ? "--fisheye"
                                                 : nullptr;
    if (cameraOption)
        throw UsageError(std::string("--rig and ") + cameraOption + " exclude each other: the rig file gives each camera");
    if (options.linear)
        throw UsageError("--rig and --linear exclude each other");
    options.rig = readRigFile(options.rigFile);
    options.haveRig = true;
    // With focal lengths of 1 and a principal point at 0, (u - cx) / fx gives u back, so a column
    // value of 812.5 remains 812.5.
    options.intrinsics = Intrinsics{1.0, 1.0, 0.0, 0.0};
    options.haveIntrinsics = true;
}

// --image-size: no camera to start from, and the pixels read as pixels, centred on the
// image (the focal length of the rays read is a placeholder the fit replaces).
void chooseUnknownCamera(Options& options)
{
    if (!options.haveImageSize)
        return;
    // This has to be tested before chooseCamera runs, since that sets haveIntrinsics for a
    // --camera file too.
    if (options.haveIntrinsics || !options.cameraFile.empty() || !options.distortion.empty())
        throw UsageError("--image-size is for a camera whose focal length is unknown: use it without --intrinsics, "
                         "--camera and --distortion (or --refine focal with them)");
    if (options.linear)
        throw UsageError("--image-size and --linear exclude each other: the linear pose needs the focal length");
    const veltrane::Camera centred = veltrane::centredCamera(options.imageSize);
    // The centred camera has a single focal length, used for both axes, followed by the two
    // coordinates of its principal point. haveCamera stays false, so these intrinsics alone
    // describe the camera.
    options.intrinsics = {centred.parameters[0], centred.parameters[0], centred.parameters[1], centred.parameters[2]};
    options.haveIntrinsics = true;
}

}  // namespace

// Arguments start at index 2, after the program name and the command. An option that the command
// does not take fails its branch's condition and falls through to the unknown-option error. A
// repeated value option overwrites the earlier value, while a second file name is refused.
Options parseOptions(const std::string& command, int argc, char** argv)
{
    Options options;
    bool haveFile = false;
    bool optionsEnded = false;
    for (int a = 2; a < argc; ++a) {
        const std::string argument = argv[a];
        if (!optionsEnded && argument == "--") {
            // Everything after the first "--" is positional, so a file whose name starts with '-'
            // can be given there.
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            options.help = true;
        } else if (!optionsEnded && command != "demo" && argument == "--json") {
            options.json = true;
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--intrinsics")) {
            options.intrinsics = parseIntrinsics(optionValue(argument, "--intrinsics", a, argc, argv, " fx,fy,cx,cy"));
            options.haveIntrinsics = true;
        } else if (!optionsEnded && command == "pose" && (argument == "--ransac" || argument.rfind("--ransac=", 0) == 0)) {
            parseRansac(argument, options, a, argc, argv);
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--distortion")) {
            options.distortion = parseDistortion(optionValue(argument, "--distortion", a, argc, argv));
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--camera")) {
            options.cameraFile = optionValue(argument, "--camera", a, argc, argv);
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--pixel-origin")) {
            options.pixelOrigin = optionValue(argument, "--pixel-origin", a, argc, argv);
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--camera-id")) {
            options.cameraId = optionValue(argument, "--camera-id", a, argc, argv);
        } else if (!optionsEnded && command != "demo" && argument == "--fisheye") {
            options.fisheye = true;
        } else if (!optionsEnded && command == "pose" && takesValue(argument, "--rig")) {
            options.rigFile = optionValue(argument, "--rig", a, argc, argv);
        } else if (!optionsEnded && command == "pose" && argument == "--linear") {
            options.linear = true;
        } else if (!optionsEnded && command == "pose" && takesValue(argument, "--refine")) {
            options.freeIntrinsics = parseFreeIntrinsics(
                optionValue(argument, "--refine", a, argc, argv, " focal[,principal-point][,k1]"));
        } else if (!optionsEnded && command == "pose" && takesValue(argument, "--image-size")) {
            options.imageSize = parseImageSize(optionValue(argument, "--image-size", a, argc, argv, " W,H"));
            options.haveImageSize = true;
        } else if (!optionsEnded && command == "distances" && argument == "--refine") {
            // For distances --refine is a plain switch, whereas for pose it takes the list of
            // intrinsics to fit; "--refine=focal" is therefore an unknown option here.
            options.refine = true;
        } else if (!optionsEnded && command != "demo" && takesValue(argument, "--max-rms")) {
            options.maximumRms = parseMaximumRms(optionValue(argument, "--max-rms", a, argc, argv));
            options.haveMaximumRms = true;
        } else if (!optionsEnded && command != "demo" &&
                   (argument == "--threads" || argument.rfind("--threads=", 0) == 0)) {
            if (argument == "--threads" && a + 1 == argc)
                throw UsageError("--threads needs a value");
            options.threads = parseThreadCount(
                argument == "--threads" ? std::string(argv[++a]) : argument.substr(std::strlen("--threads=")));
        } else if (!optionsEnded && command == "pose" && parsePriorOption(argument, a, argc, argv, options.priors)) {
        } else if (!optionsEnded && command == "pose" && argument == "--point-sigma") {
            options.pointSigmaColumn = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // Requiring more than one character lets a lone "-" through as the file argument. This
            // branch must follow all the option branches, or it would reject them.
            throw UsageError("unknown option '" + argument + "' for '" + command + "'");
        } else if (command != "demo" && !haveFile) {
            options.file = argument;
            haveFile = true;
        } else {
            throw UsageError("unexpected argument '" + argument + "' for '" + command + "'");
        }
    }
    // For distances a pose is refined only with --refine, and for pose unless --linear is given.
    // These checks wait until the loop ends so that the order of the options does not matter.
    if (options.haveMaximumRms && (options.linear || (command == "distances" && !options.refine)))
        throw UsageError("--max-rms applies to the refined pose only");
    if (options.ransac && options.linear)
        throw UsageError("--ransac and --linear exclude each other");
    chooseUnknownCamera(options);
    chooseCamera(options);
    if (!options.rigFile.empty())
        readRig(options);
    // This follows the camera steps because --camera sets haveIntrinsics only once its file has
    // been read.
    if (options.freeIntrinsics.any() && !options.haveIntrinsics && !options.haveImageSize)
        throw UsageError("--refine fits intrinsics from a camera: it needs --intrinsics, --camera or --image-size");
    return options;
}

}  // namespace veltrane_cli
