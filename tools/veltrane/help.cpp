/*
 * Holds the help texts as string constants and joins them into one text per command. commandHelp
 * starts from the command's usage and adds the shared option texts, the command's own options, its
 * time and the input format; mainHelp and demoHelp are complete as they stand. The pieces are
 * joined unchanged, so each has to end its own lines. Some figures and limits are repeated in
 * several texts and have to be changed together.
 */
#include "help.h"

#include "prior_options.h"

namespace veltrane_cli {

// A const at namespace scope is by default private to its file; extern, here and in help.h, makes
// it visible to the others. The times for 1,000 points, the least numbers of points and the exit
// statuses appear again in the texts below.
extern const char* const mainHelp =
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

namespace {

// Each command's time as measured on the tool itself (reading, solving and printing, on
// one core of a shared machine): the solver's passes grow with n^3, the refined pose
// with n.
const char* const distancesTime =
    "Time: the solver's distances grow with n^3 (about 30 ms for 100 points, a minute\n"
    "for 1,000; a longer solve shows its progress when stderr is a terminal); --refine\n"
    "takes the refined pose's time, which grows with n (about 10 ms for 1,000 points).\n";
// The reverse of distancesTime: here the refined pose is the default and --linear selects the
// slower solver, while distances runs the solver unless --refine is given.
const char* const poseTime =
    "Time: the refined pose grows with n (about 10 ms for 1,000 points, 0.3 s for\n"
    "100,000); --linear takes the solver's time, which grows with n^3 (about 30 ms for\n"
    "100 points, a minute for 1,000; a longer solve shows its progress when stderr is a\n"
    "terminal).\n";

// Shared by both commands. The ray formula undoes the pinhole projection: with fx = fy = 800, cx =
// 320 and cy = 240, the pixel (400, 240) gives the ray (0.1, 0, 1). The exit status for several
// frames is the one FrameWriter::finish returns, so the two have to change together.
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

// Option texts keep one layout: the description starts after 29 characters, and an option too long
// for that puts it on the next line. The nested brackets allow 4 coefficients, 5 with k3, 8 with
// k4 to k6 and 12 with s1 to s4, so no group can be given without those before it. The shift for
// --pixel-origin opencv follows from the two centres of the top-left pixel: a principal point at
// 320.5 in COLMAP's convention is at 320 in OpenCV's.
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
    "  --camera-id ID             the camera of a COLMAP file with several\n"
    "  --fisheye                  four distortion coefficients (of --distortion, or of a\n"
    "                             file without distortion_model) are cv::fisheye's k1..k4\n"
    "                             (OPENCV_FISHEYE), not OpenCV's k1, k2, p1, p2\n"
    "  --pixel-origin opencv|colmap\n"
    "                             with a COLMAP cameras.txt: where the input's pixels put the\n"
    "                             centre of the top-left pixel, (0, 0) as OpenCV's or\n"
    "                             (0.5, 0.5) as COLMAP's; for opencv the camera's principal\n"
    "                             point moves by -0.5 px, told on stderr. Without it the\n"
    "                             pixels are taken in the camera file's own convention\n";
// The two defaults are of similar size: near the image centre a small angle covers about the focal
// length times the angle in pixels, so 0.006 radians is 4.8 px at a focal length of 800.
const char* const maximumRmsOption =
    "  --max-rms R                above this RMS residual the input is inconsistent (exit\n"
    "                             status 1): pixels with --intrinsics (default 5), radians\n"
    "                             without (default 0.006)\n";
// Kept apart from the command texts because commandHelp adds it for both commands, as it does
// --threads and --help.
const char* const jsonOption =
    "  --json                     print a JSON object instead of plain text (for an\n"
    "                             inconsistent fit too: the rejected fit with its status)\n";
const char* const threadsOption =
    "  --threads N|all            threads that solve (default all: every core)\n";
const char* const helpOption = "  --help                     show this help\n";

// Ends with an empty line because commandHelp writes the options heading straight after it. The
// usage puts --max-rms inside the brackets of --refine, since the limit applies to the refined
// fit.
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

// In pose, --refine takes a list of intrinsics to fit instead, so each command needs its own text
// for it.
const char* const distancesOptions =
    "  --refine                   the distances of the refined pose instead\n";

// Setting x_camera to zero in R X + t gives the centre -R^T t: with R the identity and t = (1, 0,
// 5) it is (-1, 0, -5). Exit status 1 does not mean empty output here, since three points print
// their poses with it.
const char* const poseHelp =
    "usage: veltrane pose [--linear | --max-rms R] [--ransac[=T]]\n"
    "                     [--intrinsics fx,fy,cx,cy [--distortion k1,...] | --camera FILE]\n"
    "                     [--camera-id ID] [--pixel-origin opencv|colmap] [--fisheye]\n"
    "                     [--initial-pose R,T] [--gravity G,S] [--position-prior C,S]\n"
    "                     [--point-sigma] [--image-size W,H] [--refine focal[,principal-point][,k1]]\n"
    "                     [--rig FILE] [--json] [--threads N] [FILE|-]\n"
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

// The RANSAC defaults are again one threshold in two units: 0.004 radians is about 4 px at a focal
// length of 1,000. The rig's transforms chain: R and t take a point to the rig's frame, then R_c
// and t_c to the camera's, so a camera with R_c the identity and t_c zero has the rig's own
// coordinates.
const char* const poseOptions =
    "  --linear                   the solver's distances and their least-squares alignment\n"
    "                             only, no refinement (residual in object units without\n"
    "                             --intrinsics; the solver's time)\n"
    "  --ransac[=T]               robust to wrong correspondences: the pose of the points\n"
    "                             within T of it (RANSAC), pixels with --intrinsics\n"
    "                             (default 4; raw pixels with --camera or --distortion),\n"
    "                             radians without (default 0.004); prints the inliers\n"
    "                             (JSON: \"inliers\"); at least 4 points\n"
    "  --rig FILE                 the pose of a rig of cameras (x_rig = R X + t) from what\n"
    "                             each sees: FILE is JSON, {\"cameras\": [{\"name\": ...,\n"
    "                             \"model\": ..., \"params\": [...] or \"calibration\": FILE,\n"
    "                             \"cam_from_rig\": {\"R\": 3x3, \"t\": [3]} or [R|t] 3x4}, ...]}\n"
    "                             with x_cam = R_c x_rig + t_c; each line then reads\n"
    "                             X Y Z px py CAMERA (the camera's index or name); the\n"
    "                             residuals are in each camera's raw pixels, the distances\n"
    "                             from each point's own camera; no other camera option\n"
    "  --image-size W,H           no camera: the focal length is fitted with the pose\n"
    "                             (square pixels, the principal point at the image's\n"
    "                             centre); the input is X Y Z px py, undistorted\n"
    "  --refine focal[,principal-point][,k1]\n"
    "                             fit those intrinsics too, from the camera given (or\n"
    "                             with --image-size); the fitted camera and the focal\n"
    "                             length's standard deviation are printed (JSON:\n"
    "                             \"camera\" as --camera reads it, \"focal\", \"focal_sigma\")\n";

}  // namespace

// A command's help: what it does, every option it takes, its input and its time.
std::string commandHelp(const std::string& command)
{
    // Any name but "pose" gets the text of distances, so other commands have to be told apart
    // before the call.
    const bool pose = command == "pose";
    std::string text = pose ? poseHelp : distancesHelp;
    text += "options:\n";
    text += intrinsicsOption;
    text += pose ? poseOptions : distancesOptions;
    // Added for pose alone, so the help of distances does not offer these options.
    if (pose)
        text += priorOptionsHelp;
    text += maximumRmsOption;
    text += jsonOption;
    text += threadsOption;
    text += helpOption;
    // The option texts end with a single line break, so this one makes the empty line before the
    // next section.
    text += "\n";
    text += pose ? poseTime : distancesTime;
    text += "\n";
    text += inputHelp;
    return text;
}

// Outside the unnamed namespace because help.h declares it. The 8 points are plain text here and
// have to agree with demoPointCount in demo.cpp.
extern const char* const demoHelp =
    "usage: veltrane demo\n"
    "\n"
    "Solves a built-in scene (8 points seen by a known camera, fixed seed) and prints\n"
    "the true and the computed distances with their relative errors, then the error of\n"
    "the recovered pose.\n";

}  // namespace veltrane_cli
