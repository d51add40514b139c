/*
 * Turns the Python arguments of three entry points into a Setting and passes it on: to one solve
 * on the calling thread, to the background pipeline for a list of frames, or to the array batch.
 * Each entry point first refuses contradictory arguments and then lets a chain of readers fill the
 * same Setting, starting with the camera, before any solving begins. A single pose raises its
 * error, while the list pipeline hands errors back as entries. The bindings at the end only
 * forward their arguments, and the first lines of their docstrings are also the signatures that
 * refuseOtherArguments parses.
 */
#include "pose_functions.h"

#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <pybind11/numpy.h>

#include <string>
#include <utility>
#include <vector>

#include "calling.h"
#include "frame_arrays.h"
#include "frame_stream.h"
#include "pose_setting.h"
#include "prior_arguments.h"

namespace veltrane_python {

namespace {

// The measurements of estimate_pose: image_points is pixels when a camera is given and
// rays otherwise (cv2.solvePnP's order); image_rays= and pixels= say which they are.
py::object estimatePose(py::handle objectPoints, py::handle imagePoints, py::handle camera, py::handle imageRays,
                        py::handle pixels, py::handle maxRms, py::handle ransac, py::handle dist, bool fisheye,
                        py::handle imageSize, py::handle refine, const PriorArguments& priors)
{
    // Each test yields 0 or 1, so the sum counts the forms given; both none (0) and two at once
    // (2) are refused.
    const int given = !imagePoints.is_none() + !imageRays.is_none() + !pixels.is_none();
    if (given != 1)
        throw py::value_error("estimate_pose: give either image_rays or pixels (with camera), or image_points as the "
                              "second argument");
    // The conditional picks which of the two parameters is assigned. With a camera or an image
    // size the second argument becomes pixels, otherwise rays: (X, uv, K) sets pixels to uv, and
    // (X, d) sets imageRays to d. From here on exactly one of the two is set, and the code below
    // need not look at imagePoints again. Only the local handles change, not the caller's objects.
    if (!imagePoints.is_none())
        (camera.is_none() && imageSize.is_none() ? imageRays : pixels) = imagePoints;
    // Reached only through the keyword pixels=, since a second argument without camera or image
    // size has just been taken as rays.
    if (!pixels.is_none() && camera.is_none() && imageSize.is_none())
        throw py::value_error("pixels: a camera (fx, fy, cx, cy) is needed to turn pixels into rays");
    // Likewise only for image_rays= given by name: a second argument together with a camera has
    // become pixels.
    if (!imageRays.is_none() && !camera.is_none())
        throw py::value_error("camera: only used with pixels=...; the second argument is image_rays, which need no camera");
    Setting setting = readSetting(camera, maxRms, dist, fisheye);
    // The readers work on one Setting in turn, so a later one sees what the earlier ones have put
    // there; keep the order when adding another.
    readFocalSetting(imageSize, refine, maxRms, setting);
    readRansac(ransac, setting);
    const Frame frame = readFrame(objectPoints, pixels.is_none() ? imageRays : pixels, setting, "");
    std::vector<double> sigmas;
    // Comes after readFrame because it needs the number of object points. The vector is declared
    // at function level, so what is stored in it lives until the solve below has ended.
    readPriors(priors, setting, sigmas, frame.objectPoints.count);

    veltrane::RobustPoseResult result;
    {
        // The braces end the release before answerOf runs, because building Python objects needs
        // the GIL. Nothing inside the block may touch a Python object.
        py::gil_scoped_release release;
        solveInto(frame, setting, result);
    }
    py::object answer = answerOf(std::move(result), setting);
    // answerOf hands back an error as an object instead of throwing it. Here it is raised;
    // solveAndBuild puts the same kind of object into its list, so one failed frame leaves the
    // others their answers.
    if (isError(answer))
        raise(answer);
    return answer;
}

// Everything that can be refused for the whole batch is checked first, so a bad option is reported
// before the iterable is consumed and before a thread starts.
py::list estimatePoses(py::iterable framesArgument, py::handle camera, py::handle threadsArgument, py::handle maxRms,
                       py::handle ransac, py::handle dist, const PriorArguments& priors)
{
    Setting setting = readSetting(camera, maxRms, dist);
    readRansac(ransac, setting);
    std::vector<double> unused;
    // No per-point sigmas exist for a batch: the binding passes None for them, so the point count
    // is given as 0 and the vector is only there to fill the parameter.
    readPriors(priors, setting, unused, 0);
    // Runs the iterable to its end, so a generator works as well and the number of frames is known
    // before the threads are chosen. The new list holds a reference to each item, which keeps them
    // alive while the pipeline runs. If the iterable raises, the result is null with the Python
    // error still set, and that error is passed on.
    const py::list items = py::reinterpret_steal<py::list>(PySequence_List(framesArgument.ptr()));
    if (!items)
        throw py::error_already_set();
    const unsigned threads = readThreads(threadsArgument, items.size());

    const py::module_ threading = py::module_::import("threading");
    // CPython runs signal handlers in the main thread only, and PyErr_CheckSignals does nothing in
    // another thread, so the periodic check is asked for only where it can have an effect.
    const bool mainThread = threading.attr("current_thread")().is(threading.attr("main_thread")());

    return solveAndBuild(items, setting, threads, mainThread);
}

py::dict estimatePoseArrays(py::handle objectPoints, py::handle imageRays, py::handle pixels, py::handle camera,
                            py::handle offsets, py::handle threads, py::handle maxRms, bool residuals,
                            bool covariances, py::handle dist, py::handle ransac, bool warnings,
                            const PriorArguments& priors)
{
    // Equal means neither or both were given; either way it is not clear which measurements to
    // use.
    if (imageRays.is_none() == pixels.is_none())
        throw py::value_error("estimate_pose_arrays: give either image_rays or pixels (with camera)");
    if (!pixels.is_none() && camera.is_none())
        throw py::value_error("pixels: a camera (fx, fy, cx, cy) is needed to turn pixels into rays");
    if (!imageRays.is_none() && !camera.is_none())
        throw py::value_error("camera: only used with pixels=...; the second argument is image_rays, which need no camera");
    // (F, 4): a camera (fx, fy, cx, cy) for each frame; its first row sets the units.
    std::vector<veltrane::CameraIntrinsics> cameras;
    // An owning reference, unlike the handle it starts from, because it may be replaced below by a
    // newly made tuple that nothing else keeps alive.
    py::object firstCamera = py::reinterpret_borrow<py::object>(camera);
    if (!camera.is_none()) {
        const py::array given = py::module_::import("numpy").attr("asarray")(camera);
        // Only a table with four columns counts as one camera per frame. A tuple (fx, fy, cx, cy)
        // has one dimension and a 3 x 3 matrix three columns, so both go on to readSetting
        // unchanged. The number of dimensions is tested first because shape(1) throws on a
        // one-dimensional array.
        if (given.ndim() == 2 && given.shape(1) == 4) {
            // Converted to doubles in row order without gaps, which the pointer arithmetic below
            // relies on: row f begins at element 4 * f, so row 2 at element 8.
            const auto rows = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
            if (!rows)
                throw py::error_already_set();
            for (py::ssize_t f = 0; f < rows.shape(0); ++f) {
                const double* k = rows.data() + 4 * f;
                cameras.push_back({k[0], k[1], k[2], k[3]});
            }
            // A table of shape (0, 4) passes the shape test but adds no camera, and cameras[0]
            // below needs one.
            if (cameras.empty())
                throw py::value_error("camera: expected (fx, fy, cx, cy), a 3 x 3 camera matrix or one row (fx, fy, cx, cy) per frame, got none");
            // Passed to readSetting in place of the table, so the options are read as for an
            // ordinary single pinhole camera; the complete set of rows travels separately in
            // batch.cameras.
            firstCamera = py::make_tuple(cameras[0].fx, cameras[0].fy, cameras[0].cx, cameras[0].cy);
            if (!dist.is_none())
                throw py::value_error("dist: goes with one camera K for every frame, not with a camera for each frame");
        }
    }
    Setting setting = readSetting(firstCamera, maxRms, dist);
    readRansac(ransac, setting);
    std::vector<double> unused;
    readPriors(priors, setting, unused, 0);
    ArrayBatch batch;
    // Copied after all the readers have run; a change to the setting below this point would not
    // reach the batch.
    batch.robust = setting.solve.robust;
    batch.warnings = warnings;
    batch.model = setting.model;
    // Stays empty unless camera was a table of rows, and batch.camera then applies to every frame.
    batch.cameras = cameras;
    // These are bare handles that own no reference. They stay valid because the caller's arguments
    // outlive this call, so the batch must not be kept beyond it.
    batch.objectPoints = objectPoints;
    batch.measurements = pixels.is_none() ? imageRays : pixels;
    batch.offsets = offsets;
    batch.camera = setting.camera;
    batch.options = setting.solve.pose;
    // A function instead of a number, since the count of frames is not known until the arrays have
    // been looked at. It captures the handle without a reference and reads a Python object, so
    // call it with the GIL held and only during this call.
    batch.threadsFor = [threads](std::size_t frames) { return readThreads(threads, frames); };
    batch.residuals = residuals;
    batch.covariances = covariances;
    const py::module_ threading = py::module_::import("threading");
    batch.watchSignals = threading.attr("current_thread")().is(threading.attr("main_thread")());
    return estimateFrameArrays(batch);
}

// The first line is parsed as well as shown: it must stay on one line, list the names in the order
// of the py::arg entries below, and have no comma or ')' inside a default. The DEFAULT_ marks are
// filled in by withDefaultLimits, which replaces one occurrence of each.
const char* const estimatePoseTemplate = R"doc(estimate_pose(object_points, image_points=None, camera=None, *, image_rays=None, pixels=None, max_rms=None, ransac=None, dist=None, fisheye=False, image_size=None, refine=None, initial_pose=None, gravity=None, gravity_object=None, position_prior=None, fix=None, point_sigma=None) -> Pose

The camera pose and the distances to the object points, refined against the
measurements: a linear start from the N-point passes, refinement of the distances and
then of the pose by Levenberg-Marquardt on the image residuals.

    pose = veltrane.estimate_pose(object_points, corners, K)   # as cv2.solvePnP takes them

object_points: (n, 3) or (n, 1, 3), n >= 4, in the object's frame (any unit); three
    points raise SolveError "underdetermined" with the best of the poses that fit them.
image_points: pixels when camera is given, otherwise image rays.
camera: (fx, fy, cx, cy) in pixels or a 3 x 3 camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]],
    or a veltrane.Camera.
image_rays: (n, 3) or (n, 1, 3), ray directions in the camera frame (any non-zero length);
    residuals are then angles in radians.
pixels: (n, 2) or (n, 1, 2), pixel coordinates, instead of image_rays; needs camera.
    Undistorted with a pinhole camera, or raw with a camera model or dist. Residuals are
    then in pixels of the image as given.
dist: OpenCV's distortion coefficients for camera as cv2.calibrateCamera returns them
    (4, 5, 8 or 12 values): the pose is then refined against the raw pixels.
fisheye: dist holds cv2.fisheye's four coefficients k1..k4 (the OPENCV_FISHEYE model, as
    the tool's --fisheye reads them); four without it are OpenCV's k1, k2, p1, p2.
max_rms: above this RMS residual the fit is rejected as inconsistent (pixels with a
    camera, radians without); by default DEFAULT_PIXELS px or DEFAULT_RADIANS rad.
Give the measurements once: as image_points, image_rays= or pixels=.
image_size: (width, height) of the image in pixels, with no camera: the focal length is
    unknown and fitted with the pose (square pixels, the principal point at the image's
    centre ((w - 1)/2, (h - 1)/2)); image_points are then undistorted pixels. The Pose has
    the fitted camera, focal and focal_sigma; a plane seen nearly face-on, which does not
    determine f, raises SolveError "underdetermined" (its pose the error's).
refine: a tuple of "focal", "principal_point", "k1": those intrinsics fitted with the
    pose, starting from camera (SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL or RADIAL, or K),
    or beside f with image_size.
initial_pose: (R, t), R 3 x 3 or a rotation vector, x_camera = R X + t (a tracker's last
    pose): refined first, and kept when its fit is sound and leaves no doubt; otherwise the
    answer is the one without it. With ransac, its inliers stand for the loop when they hold.
gravity: (g, sigma): the direction of gravity in the camera frame (any length) and its
    angular standard deviation in radians, a prior in the fit; with ransac, samples of two
    points with the upright solver. gravity_object: the object frame's gravity, (0, 0, -1)
    by default.
position_prior: (c, cov): the camera centre in the object frame (object units) and its
    3 x 3 covariance, e.g. from GPS.
fix: ("rotation",), ("position",) or ("height",) (the centre's height along
    -gravity_object): hold that part of initial_pose and solve the rest.
point_sigma: (n,) one sigma per point (pixels with a camera, radians without; inf leaves
    a point out) or (n, 2, 2) covariances: weighted least squares whose covariance uses
    them as given, with the fit's chi-square against them in the message. A prior without
    point_sigma takes the points' sigma as 1 px (1e-3 rad).
ransac: True (threshold DEFAULT_RANSAC_PIXELS px or DEFAULT_RANSAC_RADIANS rad) or an inlier
    threshold (pixels with a camera, raw pixels through a camera model or dist; radians
    without) for the robust pose, n >= 4: the
    least-squares pose of the points within the threshold of the best RANSAC model,
    returned as a RobustPose whose inliers are a boolean array.

Raises ValueError for arrays of another shape or dtype or unequal row counts,
SolveError with a status ("too few points", "bad input", "degenerate geometry",
"not converged", "inconsistent", "underdetermined") and a message when there is no pose
(for an inconsistent fit the rejected Pose is the error's pose; for three points,
"underdetermined", the best of the poses that fit them), MemoryError when storage runs
out.)doc";

// The pose library's default limits of the RMS residual, written into a docstring.
std::string withDefaultLimits(std::string text)
{
    // Default-constructed options supply the numbers, so the docstring follows the library's own
    // defaults and none has to be repeated here.
    const veltrane::PoseOptions defaults;
    const auto put = [&text](const std::string& mark, double value) {
        const std::size_t at = text.find(mark);
        // Python's repr writes the shortest text that reads back as the same number: 0.001 stays
        // "0.001", where std::to_string would give "0.001000". A mark that is not in the text is
        // passed over. No mark is part of another, so the order of the calls does not matter.
        if (at != std::string::npos)
            text.replace(at, mark.size(), py::repr(py::float_(value)).cast<std::string>());
    };
    put("DEFAULT_PIXELS", defaults.maximumRmsPixels);
    put("DEFAULT_RADIANS", defaults.maximumRmsRadians);
    const veltrane::RobustPoseOptions robust;
    put("DEFAULT_RANSAC_PIXELS", robust.thresholdPixels);
    put("DEFAULT_RANSAC_RADIANS", robust.thresholdRadians);
    return text;
}

}  // namespace

void bindPoseFunctions(py::module_& module)
{
    // Built on the first call and kept from then on, so the pointer passed as the docstring
    // remains valid after this function returns.
    static const std::string estimatePoseDoc = withDefaultLimits(estimatePoseTemplate);
    // Three arguments may be positional and the rest need names. A fourth positional one does not
    // match here and falls to the overload added by refuseOtherArguments, which answers "got 4
    // positional arguments, at most 3 are taken". Handles match any object, so a wrong type among
    // them is refused by the readers, with a message about that option.
    module.def(
        "estimate_pose",
        [](py::handle objectPoints, py::handle imagePoints, py::handle camera, py::handle imageRays, py::handle pixels,
           py::handle maxRms, py::handle ransac, py::handle dist, bool fisheye, py::handle imageSize, py::handle refine,
           py::object initialPose, py::object gravity,
           py::object gravityObject, py::object positionPrior, py::object fix, py::object pointSigma) {
            // The braces fill PriorArguments by position. All six values are of the same type, so
            // swapping two of them would still compile; keep this order in step with the struct.
            return estimatePose(objectPoints, imagePoints, camera, imageRays, pixels, maxRms, ransac, dist, fisheye, imageSize,
                                refine,
                                {initialPose, gravity, gravityObject, positionPrior, fix, pointSigma});
        },
        py::arg("object_points"), py::arg("image_points") = py::none(), py::arg("camera") = py::none(),
        py::kw_only(), py::arg("image_rays") = py::none(), py::arg("pixels") = py::none(),
        py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(), py::arg("dist") = py::none(),
        py::arg("fisheye") = false, py::arg("image_size") = py::none(), py::arg("refine") = py::none(),
        py::arg("initial_pose") = py::none(), py::arg("gravity") = py::none(), py::arg("gravity_object") = py::none(),
        py::arg("position_prior") = py::none(), py::arg("fix") = py::none(), py::arg("point_sigma") = py::none(),
        estimatePoseDoc.c_str());

    // Only frames may be positional. Since it is a py::iterable, something that cannot be
    // iterated, such as 5, does not match at all and ends as the TypeError "the arguments do not
    // fit" instead of an error from estimatePoses.
    module.def("estimate_poses",
               [](py::iterable frames, py::handle camera, py::handle threads, py::handle maxRms, py::handle ransac,
                  py::handle dist, py::object initialPose, py::object gravity, py::object gravityObject,
                  py::object positionPrior, py::object fix) {
                   // The last place belongs to point_sigma, which is not offered for a batch,
                   // hence None.
                   return estimatePoses(frames, camera, threads, maxRms, ransac, dist,
                                        {initialPose, gravity, gravityObject, positionPrior, fix, py::none()});
               },
               py::arg("frames"), py::kw_only(), py::arg("camera") = py::none(),
               py::arg("threads") = py::none(), py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(),
               py::arg("dist") = py::none(), py::arg("initial_pose") = py::none(), py::arg("gravity") = py::none(),
               py::arg("gravity_object") = py::none(), py::arg("position_prior") = py::none(),
               py::arg("fix") = py::none(),
               R"doc(estimate_poses(frames, *, camera=None, threads=None, max_rms=None, ransac=None, dist=None, initial_pose=None, gravity=None, gravity_object=None, position_prior=None, fix=None) -> list

estimate_pose for a batch of frames, solved on a pool of threads with the GIL released.

frames: an iterable of pairs (object_points, pixels) when camera is given, otherwise
    (object_points, image_rays), each as estimate_pose takes them.
camera, max_rms, ransac, dist, initial_pose, gravity, gravity_object, position_prior,
    fix: as for estimate_pose, the same for every frame (track_poses starts each frame
    from the last).
threads: how many threads solve; by default one per core this process may use, and
    never more than the cores or the frames. The caller's thread converts the frames and
    turns the results into Poses while they solve.
Returns a list in input order: for each frame the Pose that estimate_pose returns, or
the SolveError (or MemoryError) that it raises (not raised here, so that one bad frame
does not lose the batch); bit for bit the results of estimate_pose one frame at a time.
Bad arrays raise ValueError naming the frame, and nothing is returned.)doc");

    // Set from the same code order that the status array uses, so the two can be indexed together.
    module.attr("STATUSES") = statusNames();
    // The second positional argument is image_rays whatever else is given, unlike in
    // estimate_pose: (X, uv, camera=K) is refused with the message about camera, and pixels have
    // to be named.
    module.def("estimate_pose_arrays",
               [](py::handle objectPoints, py::handle imageRays, py::handle pixels, py::handle camera,
                  py::handle offsets, py::handle threads, py::handle maxRms, bool residuals, bool covariances,
                  py::handle dist, py::handle ransac, bool warnings, py::object initialPose, py::object gravity,
                  py::object gravityObject, py::object positionPrior, py::object fix) {
                   // The lambda takes its parameters in the order of the py::arg list, which is
                   // how pybind11 pairs them, while estimatePoseArrays has an order of its own.
                   // Several neighbours share a type, so check both lists when adding an option.
                   return estimatePoseArrays(objectPoints, imageRays, pixels, camera, offsets, threads, maxRms,
                                             residuals, covariances, dist, ransac, warnings,
                                             {initialPose, gravity, gravityObject, positionPrior, fix, py::none()});
               },
               py::arg("object_points"),
               py::arg("image_rays") = py::none(), py::kw_only(), py::arg("pixels") = py::none(),
               py::arg("camera") = py::none(), py::arg("offsets") = py::none(), py::arg("threads") = py::none(),
               py::arg("max_rms") = py::none(), py::arg("residuals") = false, py::arg("covariances") = false,
               py::arg("dist") = py::none(), py::arg("ransac") = py::none(), py::arg("warnings") = false,
               py::arg("initial_pose") = py::none(), py::arg("gravity") = py::none(),
               py::arg("gravity_object") = py::none(), py::arg("position_prior") = py::none(),
               py::arg("fix") = py::none(),
               R"doc(estimate_pose_arrays(object_points, image_rays=None, *, pixels=None, camera=None, offsets=None, threads=None, max_rms=None, residuals=False, covariances=False, dist=None, ransac=None, warnings=False, initial_pose=None, gravity=None, gravity_object=None, position_prior=None, fix=None) -> dict

estimate_pose for many frames given as arrays, with the answers as arrays: the frames
are read and the answers written by the worker threads, with the GIL released.

object_points: (F, n, 3), frames of n points each; or, with offsets, (N, 3), the rows of
    every frame one after the other.
image_rays: (F, n, 3) or (N, 3); or pixels: (F, n, 2) or (N, 2) with camera.
offsets: None for stacked frames, otherwise F + 1 integers: 0, where each later frame's
    rows begin, and N (frames of different n).
camera: as for estimate_pose (a pinhole, K with dist, or a veltrane.Camera), the same
    for every frame, or (F, 4), one row (fx, fy, cx, cy) for each frame.
dist: OpenCV's distortion coefficients for camera=K, as for estimate_pose; the pixels
    are then raw.
max_rms: as for estimate_pose.
initial_pose, gravity, gravity_object, position_prior, fix: as for estimate_pose, the
    same for every frame.
threads: as for estimate_poses.
residuals, covariances: also return the per-point residuals and the 6 x 6 covariances.
ransac: as for estimate_pose (True or a threshold): the robust pose of every frame, and
    also "inliers" (bool, as distances) and "inlier_count" (F,) int64.
warnings: also return "warnings", a list of F lists: each frame's camera warnings
    (Pose.warnings), one sentence each.
Returns a dict of float64 arrays "R" (F, 3, 3), "t" (F, 3), "rms" (F,), "distances"
((F, n) or (N,)), optionally "residuals" (as distances) and "covariance" (F, 6, 6),
and "status" (F,) int8: an index into veltrane.STATUSES ("solved", "too few points",
"bad input", "degenerate geometry", "not converged", "inconsistent", "out of memory",
"underdetermined"). A frame without a
pose has NaN in its rows; an inconsistent frame keeps its rejected fit. Bit for bit the
results of estimate_pose one frame at a time.)doc");
}

}  // namespace veltrane_python
