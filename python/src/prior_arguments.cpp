/*
 * Turns Python values describing a partly known pose into solver options, and solves a sequence of
 * frames in which each pose found becomes the next start. Small readers each check one value and
 * raise ValueError under the argument's name; readInto gathers the results in a PosePriors, and
 * readPriors copies that to the robust options where there are any. trackPoses builds one Setting
 * ahead of its loop and changes only the initial pose in it from frame to frame. The robust
 * options must exist before readPriors runs.
 */
#include "prior_arguments.h"

#include <veltrane/rotation.h>

#include <pybind11/numpy.h>

#include <string>
#include <utility>

#include "calling.h"
#include "options.h"

namespace veltrane_python {

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

Doubles doubles(py::handle value, const char* name)
{
    // ensure converts to contiguous row-major float64, copying only if needed. On failure it
    // returns a null array and clears Python's own error, so the ValueError below, which names the
    // argument, is what the caller sees.
    Doubles array = Doubles::ensure(value);
    if (!array)
        throw py::value_error(std::string(name) + ": expected an array of numbers");
    return array;
}

veltrane::Vector3 readVector(py::handle value, const char* name)
{
    const Doubles a = doubles(value, name);
    // The number of values decides, not the shape: (3,), (3, 1) and (1, 3) give the same vector.
    if (a.size() != 3)
        throw py::value_error(std::string(name) + ": expected 3 values, got " + std::to_string(a.size()));
    return {a.data()[0], a.data()[1], a.data()[2]};
}

std::pair<py::object, py::object> readPair(py::handle value, const char* name)
{
    // A NumPy array counts as a sequence too, so a 2 x 3 array splits into its two rows. Sets and
    // iterators are refused, as the items are fetched by index.
    if (!py::isinstance<py::sequence>(value) || py::len(value) != 2)
        throw py::value_error(std::string(name) + ": expected a pair");
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    return {pair[0], pair[1]};
}

veltrane::KnownPose readPose(py::handle value, const char* name)
{
    const auto [rotation, translation] = readPair(value, name);
    // The value count tells the two forms apart: 9 values are R row by row, so R[1][0] lands in
    // rotation[3], and 3 values are a rotation vector, turned into a matrix here.
    const Doubles R = doubles(rotation, name);
    veltrane::KnownPose pose;
    if (R.size() == 9)
        for (int k = 0; k < 9; ++k)
            pose.rotation[std::size_t(k)] = R.data()[k];
    else if (R.size() == 3)
        pose.rotation = veltrane::rotationFromVector({R.data()[0], R.data()[1], R.data()[2]});
    else
        throw py::value_error(std::string(name) + ": expected (R, t) with R 3 x 3 or a rotation vector of 3");
    pose.translation = readVector(translation, name);
    return pose;
}

// An argument left at None leaves its prior untouched, so whatever `priors` held before the call
// stays in force. `n` matters only to point_sigma.
void readInto(const PriorArguments& given, veltrane::PosePriors& priors, std::vector<double>& sigmas, std::size_t n)
{
    if (!given.initialPose.is_none())
        priors.initialPose = readPose(given.initialPose, "initial_pose");
    if (!given.gravity.is_none()) {
        const auto [direction, sigma] = readPair(given.gravity, "gravity");
        priors.gravity = readVector(direction, "gravity");
        priors.gravitySigma = readPositiveNumber(sigma, "gravity");
    }
    if (!given.gravityObject.is_none())
        priors.gravityObject = readVector(given.gravityObject, "gravity_object");
    if (!given.positionPrior.is_none()) {
        const auto [centre, covariance] = readPair(given.positionPrior, "position_prior");
        priors.position = readVector(centre, "position_prior");
        const Doubles C = doubles(covariance, "position_prior");
        // As with R, only the 9 values are counted; a flat array is read row by row like a 3 x 3
        // one.
        if (C.size() != 9)
            throw py::value_error("position_prior: expected (c, cov) with cov 3 x 3");
        for (int k = 0; k < 9; ++k)
            priors.positionCovariance[std::size_t(k)] = C.data()[k];
    }
    if (!given.fix.is_none()) {
        // An empty tuple keeps the part already set. A bare string is walked letter by letter, so
        // fix="height" raises with got "h"; the name has to sit in a tuple or list.
        for (py::handle part : given.fix) {
            const std::string name = py::str(part);
            if (name == "rotation")
                priors.fixed = veltrane::FixedPart::rotation;
            else if (name == "position")
                priors.fixed = veltrane::FixedPart::position;
            else if (name == "height")
                priors.fixed = veltrane::FixedPart::height;
            else
                throw py::value_error("fix: expected \"rotation\", \"position\" or \"height\", got \"" + name +
                                      "\"");
        }
    }
    if (!given.pointSigma.is_none()) {
        const Doubles s = doubles(given.pointSigma, "point_sigma");
        // The total size picks the meaning: for 5 points, 5 values are sigmas and 20 are 2 x 2
        // covariances. The priors keep a bare pointer into `sigmas`, so the vector must be neither
        // resized nor destroyed until the solve is over.
        if (std::size_t(s.size()) == n) {
            sigmas.assign(s.data(), s.data() + n);
            priors.pointSigmas = sigmas.data();
        } else if (std::size_t(s.size()) == 4 * n) {
            sigmas.assign(s.data(), s.data() + 4 * n);
            priors.pointCovariances = sigmas.data();
        } else {
            throw py::value_error("point_sigma: expected (n,) sigmas or (n, 2, 2) covariances for " +
                                  std::to_string(n) + " points");
        }
    }
}

// track_poses: each frame in turn, from the previous frame's pose when it had one.
py::list trackPoses(py::iterable framesArgument, py::handle camera, py::handle maxRms, py::handle ransac,
                    py::handle dist, py::object initialPose, py::object gravity, py::object gravityObject,
                    py::object positionPrior)
{
    Setting setting = readSetting(camera, maxRms, dist);
    // This has to come before readPriors, which fills the robust priors only if the robust options
    // already exist.
    readRansac(ransac, setting);
    PriorArguments given;
    given.initialPose = std::move(initialPose);
    given.gravity = std::move(gravity);
    given.gravityObject = std::move(gravityObject);
    given.positionPrior = std::move(positionPrior);
    // track_poses takes no point_sigma, so readPriors leaves this buffer empty and never looks at
    // the count of 0.
    std::vector<double> unused;
    readPriors(given, setting, unused, 0);
    py::list answers;
    std::size_t i = 0;
    for (py::handle item : framesArgument) {
        const Frame frame = readFrameOf(item, i++, setting);
        veltrane::RobustPoseResult result;
        {
            // Other Python threads run during the solve, so nothing in this block may touch a
            // Python object; the frame was read before it and the answer is built after it.
            py::gil_scoped_release release;
            solveInto(frame, setting, result);
        }
        if (result.status == veltrane::PoseStatus::solved) {
            // Taken before `result` is moved into answerOf below. If frame 3 has no pose, frame 4
            // starts from the pose of frame 2.
            const veltrane::KnownPose previous = {result.rotation, result.translation};
            setting.solve.pose.priors.initialPose = previous;
            // The robust options carry their own copy of the priors, so a start set in the other
            // one alone would not reach them.
            if (setting.solve.robust)
                setting.solve.robust->pose.priors.initialPose = previous;
        }
        answers.append(answerOf(std::move(result), setting));
    }
    return answers;
}

}  // namespace

// The robust priors are replaced as a whole, not merged. Both copies then point into the same
// `sigmas`, which has to outlive a solve with either.
void readPriors(const PriorArguments& given, Setting& setting, std::vector<double>& sigmas, std::size_t n)
{
    readInto(given, setting.solve.pose.priors, sigmas, n);
    if (setting.solve.robust)
        setting.solve.robust->pose.priors = setting.solve.pose.priors;
}

void bindTracking(py::module_& module)
{
    module.def("track_poses", &trackPoses, py::arg("frames"), py::kw_only(), py::arg("camera") = py::none(),
               py::arg("max_rms") = py::none(), py::arg("ransac") = py::none(), py::arg("dist") = py::none(),
               py::arg("initial_pose") = py::none(), py::arg("gravity") = py::none(),
               py::arg("gravity_object") = py::none(), py::arg("position_prior") = py::none(),
               R"doc(track_poses(frames, *, camera=None, max_rms=None, ransac=None, dist=None, initial_pose=None, gravity=None, gravity_object=None, position_prior=None) -> list

estimate_pose for a sequence of frames in order, each started from the previous
frame's pose (the first from initial_pose, if given): a frame whose refined start fits
soundly costs one refinement; one that does not is solved from nothing, with the answer
a call without a start gives.

frames: an iterable of pairs (object_points, pixels) with camera, otherwise
    (object_points, image_rays).
camera, max_rms, ransac, dist, gravity, gravity_object, position_prior: as for
    estimate_pose, the same for every frame.
Returns a list in frame order: the Pose (RobustPose with ransac) of each frame, or the
SolveError it would raise (not raised); a frame without a pose leaves the next one the
last pose found.)doc");
}

}  // namespace veltrane_python
