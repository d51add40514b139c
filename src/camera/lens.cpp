#include "camera/lens.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace veltrane {
namespace camera_detail {

namespace {

const ModelInfo models[] = {
    {CameraModel::simplePinhole, "SIMPLE_PINHOLE", 3, true, false},
    {CameraModel::pinhole, "PINHOLE", 4, false, false},
    {CameraModel::simpleRadial, "SIMPLE_RADIAL", 4, true, false},
    {CameraModel::radial, "RADIAL", 5, true, false},
    {CameraModel::opencv, "OPENCV", 8, false, false},
    {CameraModel::fullOpencv, "FULL_OPENCV", 12, false, false},
    {CameraModel::opencvThinPrism, "OPENCV_THIN_PRISM", 16, false, false},
    {CameraModel::opencvFisheye, "OPENCV_FISHEYE", 8, false, true},
};

// Newton's method stops when the image of the estimate is this close to the target, in
// normalised units (1e-13 is 1e-10 px at a focal length of 1000 px, ten times inside the
// agreement the models promise with OpenCV), and gives up after so many steps.
const double newtonTolerance = 1e-13;
const int newtonSteps = 100;

// The fold-back test scans the slope of the radial mapping outwards from the centre in
// steps this fine (normalised radius, or radians for the fisheye): the polynomials of
// real calibrations turn over their width in tenths, so a fold is not stepped over.
const double foldStep = 1.0 / 512;

}  // namespace

std::string excerpt(const std::string& text)
{
    const std::size_t longest = 40;
    if (text.size() <= longest)
        return text;
    // Cut before a UTF-8 continuation byte's sequence rather than inside it.
    std::size_t end = longest;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end) + "...";
}

const ModelInfo& modelInfo(CameraModel model)
{
    for (const ModelInfo& info : models)
        if (info.model == model)
            return info;
    return models[1];
}

bool modelByName(const std::string& name, CameraModel& model)
{
    for (const ModelInfo& info : models)
        if (name == info.name) {
            model = info.model;
            return true;
        }
    return false;
}

Lens::Lens(const Camera& camera)
{
    const ModelInfo& info = modelInfo(camera.model);
    const std::vector<double>& p = camera.parameters;
    std::size_t next = 0;
    fx_ = p[next++];
    fy_ = info.singleFocal ? fx_ : p[next++];
    cx_ = p[next++];
    cy_ = p[next++];
    fisheye_ = info.fisheye;
    switch (camera.model) {
    case CameraModel::simpleRadial:
        c_[k1] = p[next];
        break;
    case CameraModel::radial:
        c_[k1] = p[next], c_[k2] = p[next + 1];
        break;
    case CameraModel::opencv:
    case CameraModel::fullOpencv:
    case CameraModel::opencvThinPrism:
    case CameraModel::opencvFisheye:
        for (std::size_t k = 0; next + k < p.size(); ++k)
            c_[k] = p[next + k];
        break;
    default:
        break;
    }
    rational_ = !fisheye_ && (c_[k4] != 0.0 || c_[k5] != 0.0 || c_[k6] != 0.0);
    prism_ = !fisheye_ && (c_[s1] != 0.0 || c_[s2] != 0.0 || c_[s3] != 0.0 || c_[s4] != 0.0);
    distorted_ = fisheye_;
    for (double value : c_)
        distorted_ = distorted_ || value != 0.0;
}

bool Lens::unproject(const Pixel& pixel, Point& ray) const
{
    const double a = (pixel[0] - cx_) / fx_, b = (pixel[1] - cy_) / fy_;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    if (!(fisheye_ ? unprojectFisheye(a, b, ray) : unprojectRadialTangential(a, b, ray)))
        return false;
    // Unit length by way of the largest component, so that a pixel far out (a huge
    // a or b) neither overflows the squares nor loses the ray.
    const double largest = std::fmax(std::fabs(ray[0]), std::fmax(std::fabs(ray[1]), std::fabs(ray[2])));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return false;
    for (double& value : ray)
        value /= largest;
    const double length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    for (double& value : ray)
        value /= length;
    return true;
}

bool Lens::unprojectRadialTangential(double a, double b, Point& ray) const
{
    if (!distorted_) {
        ray = {a, b, 1.0};
        return true;
    }
    // Newton on distort(u) = (a, b) from u = (a, b), each step halved until the mismatch
    // shrinks, so that a start far from a strong distortion's solution still descends.
    const double scale = 1.0 + std::hypot(a, b);
    // From the first-order inverse (a, b) / radial(a² + b²), the distortion undone at the
    // distorted radius: its error is of the order of k1²r⁵, which leaves Newton two or
    // three steps instead of five. Where that is no start (a pole, a fold), from (a, b).
    double u[2] = {a, b}, image[2], J[4];
    const double r2 = a * a + b * b;
    double radial = 1.0 + r2 * (c_[k1] + r2 * (c_[k2] + r2 * c_[k3]));
    if (rational_)
        radial /= 1.0 + r2 * (c_[k4] + r2 * (c_[k5] + r2 * c_[k6]));
    if (radial > 0.25 && radial < 4.0)
        u[0] = a / radial, u[1] = b / radial;
    distort(u[0], u[1], image, J);
    double mismatch = std::sqrt((image[0] - a) * (image[0] - a) + (image[1] - b) * (image[1] - b));
    bool converged = mismatch <= newtonTolerance * scale;
    for (int step = 0; step < newtonSteps && !converged; ++step) {
        const double det = J[0] * J[3] - J[1] * J[2];
        if (!(det != 0.0) || !std::isfinite(det))
            return false;
        const double ea = image[0] - a, eb = image[1] - b;
        double du[2] = {(J[3] * ea - J[1] * eb) / det, (J[0] * eb - J[2] * ea) / det};
        bool moved = false;
        for (int halving = 0; halving < 40; ++halving) {
            const double trial[2] = {u[0] - du[0], u[1] - du[1]};
            double trialImage[2], trialJ[4];
            distort(trial[0], trial[1], trialImage, trialJ);
            const double trialMismatch = std::sqrt((trialImage[0] - a) * (trialImage[0] - a) + (trialImage[1] - b) * (trialImage[1] - b));
            if (trialMismatch < mismatch) {
                u[0] = trial[0], u[1] = trial[1];
                image[0] = trialImage[0], image[1] = trialImage[1];
                for (int k = 0; k < 4; ++k)
                    J[k] = trialJ[k];
                mismatch = trialMismatch;
                moved = true;
                break;
            }
            du[0] *= 0.5, du[1] *= 0.5;
        }
        converged = mismatch <= newtonTolerance * scale;
        if (!moved)
            break;
    }
    if (!converged)
        return false;
    // A unique ray needs the model one-to-one between the centre and u: its radial part
    // increasing out to u, and the Jacobian (with the tangential terms) positive at u.
    if (!(J[0] * J[3] - J[1] * J[2] > 0.0) || !increasingUpTo(std::sqrt(u[0] * u[0] + u[1] * u[1])))
        return false;
    ray = {u[0], u[1], 1.0};
    return true;
}

double Lens::radialSlope(double rho) const
{
    double value, slope;
    if (fisheye_) {
        distortAngle(rho, value, slope);
        return slope;
    }
    const auto& c = c_;
    const double r2 = rho * rho;
    const double denominator = 1.0 + r2 * (c[k4] + r2 * (c[k5] + r2 * c[k6]));
    if (!(denominator > 0.0))
        return -1.0;  // the rational model's pole: no ray beyond it
    const double radial = (1.0 + r2 * (c[k1] + r2 * (c[k2] + r2 * c[k3]))) / denominator;
    const double numeratorSlope = c[k1] + r2 * (2.0 * c[k2] + 3.0 * r2 * c[k3]);
    const double denominatorSlope = c[k4] + r2 * (2.0 * c[k5] + 3.0 * r2 * c[k6]);
    return radial + 2.0 * r2 * (numeratorSlope - radial * denominatorSlope) / denominator;
}

bool Lens::increasingUpTo(double rho) const
{
    if (!(rho < fold_))
        return false;
    // Radii beyond some thousand steps are scanned at a coarser step of the same count.
    const double step = std::fmax(foldStep, rho / 4096.0);
    while (scanned_ < rho) {
        const double next = std::fmin(scanned_ + step, rho);
        if (!(radialSlope(next) > 0.0)) {
            fold_ = next;
            return false;
        }
        scanned_ = next;
    }
    return true;
}

bool Lens::unprojectFisheye(double a, double b, Point& ray) const
{
    const double target = std::hypot(a, b);
    if (target == 0.0) {
        ray = {0.0, 0.0, 1.0};
        return true;
    }
    // Newton on θd(θ) = target, from θ = target, halving steps as for the other family.
    const double pi = 3.14159265358979323846;
    double theta = std::fmin(target, pi), thetaD, slope;
    distortAngle(theta, thetaD, slope);
    double mismatch = std::fabs(thetaD - target);
    const double tolerance = newtonTolerance * (1.0 + target);
    for (int step = 0; step < newtonSteps && mismatch > tolerance; ++step) {
        if (!(slope != 0.0))
            return false;
        double dTheta = (thetaD - target) / slope;
        bool moved = false;
        for (int halving = 0; halving < 40; ++halving) {
            const double trial = theta - dTheta;
            double trialD, trialSlope;
            distortAngle(trial, trialD, trialSlope);
            if (std::fabs(trialD - target) < mismatch) {
                theta = trial, thetaD = trialD, slope = trialSlope;
                mismatch = std::fabs(trialD - target);
                moved = true;
                break;
            }
            dTheta *= 0.5;
        }
        if (!moved)
            break;
    }
    // One ray per pixel: θ in (0, π) and θd increasing from 0 to it.
    if (!(mismatch <= tolerance) || !(theta > 0.0) || !(theta < pi) || !(slope > 0.0) || !increasingUpTo(theta))
        return false;
    const double sine = std::sin(theta) / target;
    ray = {sine * a, sine * b, std::cos(theta)};
    return true;
}

std::string pinholeProblem(double fx, double fy, double cx, double cy, bool singleFocal)
{
    struct Parameter {
        const char* name;
        double value;
        bool focal;
    };
    const Parameter all[] = {{singleFocal ? "f" : "fx", fx, true}, {"fy", fy, true}, {"cx", cx, false}, {"cy", cy, false}};
    for (const Parameter& parameter : all) {
        if (singleFocal && &parameter == &all[1])
            continue;
        const double value = parameter.value;
        if (!std::isfinite(value))
            return std::string(parameter.name) + " is not finite";
        // Formatted only for the message: a pose call checks its camera every time.
        auto shown = [&]() {
            char text[40];
            std::snprintf(text, sizeof text, "%.6g", value);
            return std::string(parameter.name) + " is " + text;
        };
        if (parameter.focal && !(value >= smallestFocalLength && value <= largestFocalLength))
            return shown() + ": expected a focal length from 1 to 1e8 pixels";
        if (!parameter.focal && !(std::fabs(value) <= largestPrincipalPoint))
            return shown() + ": expected a principal point within 1e8 pixels of the origin";
    }
    return std::string();
}

}  // namespace camera_detail

using namespace camera_detail;

const char* cameraModelName(CameraModel model) { return modelInfo(model).name; }

std::vector<std::string> cameraParameterNames(CameraModel model)
{
    const ModelInfo& info = modelInfo(model);
    std::vector<std::string> names;
    if (info.singleFocal)
        names = {"f", "cx", "cy"};
    else
        names = {"fx", "fy", "cx", "cy"};
    static const char* const radialTangential[] = {"k1", "k2", "p1", "p2", "k3", "k4",
                                                   "k5", "k6", "s1", "s2", "s3", "s4"};
    switch (model) {
    case CameraModel::simpleRadial: names.push_back("k"); break;
    case CameraModel::radial: names.insert(names.end(), {"k1", "k2"}); break;
    case CameraModel::opencvFisheye: names.insert(names.end(), {"k1", "k2", "k3", "k4"}); break;
    default:
        for (std::size_t k = 0; names.size() < info.parameterCount; ++k)
            names.push_back(radialTangential[k]);
        break;
    }
    return names;
}

std::string cameraProblem(const Camera& camera)
{
    const ModelInfo& info = modelInfo(camera.model);
    if (camera.parameters.size() != info.parameterCount)
        return std::string(info.name) + " takes " + std::to_string(info.parameterCount) + " parameters, " +
               std::to_string(camera.parameters.size()) + " given";
    const std::vector<std::string> names = cameraParameterNames(camera.model);
    for (std::size_t k = 0; k < camera.parameters.size(); ++k)
        if (!std::isfinite(camera.parameters[k]))
            return std::string(info.name) + " parameter " + names[k] + " is not finite";
    const std::vector<double>& p = camera.parameters;
    const std::string problem = info.singleFocal ? pinholeProblem(p[0], p[0], p[1], p[2], true)
                                                 : pinholeProblem(p[0], p[1], p[2], p[3]);
    if (!problem.empty())
        return std::string(info.name) + " parameter " + problem;
    return std::string();
}

bool makeCamera(const std::string& modelName, const std::vector<double>& parameters, Camera& camera,
                std::string& error)
{
    Camera made;
    if (!modelByName(modelName, made.model)) {
        error = "unknown camera model '" + excerpt(modelName) +
                "' (expected SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, OPENCV, FULL_OPENCV, "
                "OPENCV_THIN_PRISM or OPENCV_FISHEYE)";
        return false;
    }
    made.parameters = parameters;
    error = cameraProblem(made);
    if (!error.empty())
        return false;
    camera = made;
    return true;
}

bool cameraFromOpenCV(const double K[9], const double* D, std::size_t count, bool fisheye, Camera& camera,
                      std::string& error)
{
    if (!K) {
        error = "no camera matrix";
        return false;
    }
    // Entries that are not finite fail this shape (NaN is unequal to everything) or, for
    // fx, fy, cx, cy, cameraProblem, which names them.
    if (K[1] != 0.0 || K[3] != 0.0 || K[6] != 0.0 || K[7] != 0.0 || K[8] != 1.0) {
        error = "the camera matrix must be [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] (no skew)";
        return false;
    }
    if (count > 0 && !D) {
        error = "no distortion coefficients";
        return false;
    }
    Camera made;
    made.parameters = {K[0], K[4], K[2], K[5]};
    if (fisheye) {
        if (count != 4) {
            error = "a fisheye camera takes 4 distortion coefficients k1, k2, k3, k4, " + std::to_string(count) +
                    " given";
            return false;
        }
        made.model = CameraModel::opencvFisheye;
    } else if (count == 0) {
        made.model = CameraModel::pinhole;
    } else if (count == 4) {
        made.model = CameraModel::opencv;
    } else if (count == 5 || count == 8) {
        made.model = CameraModel::fullOpencv;
    } else if (count == 12) {
        made.model = CameraModel::opencvThinPrism;
    } else if (count == 14 && D[12] == 0.0 && D[13] == 0.0) {
        // OpenCV's 14 with the tilted-sensor angles τx, τy zero: the thin-prism model exactly.
        made.model = CameraModel::opencvThinPrism;
        count = 12;
    } else if (count == 14) {
        char angles[80];
        std::snprintf(angles, sizeof angles, "%.6g and %.6g", D[12], D[13]);
        error = std::string("14 distortion coefficients with the tilted-sensor angles tauX, tauY = ") + angles +
                ": a tilted sensor is not supported (only tauX = tauY = 0, which is the 12-coefficient model)";
        return false;
    } else {
        error = "expected 4, 5, 8 or 12 distortion coefficients (k1, k2, p1, p2[, k3[, k4, k5, k6[, s1, s2, s3, "
                "s4]]]; or 14 with tauX = tauY = 0), " +
                std::to_string(count) + " given";
        return false;
    }
    made.parameters.insert(made.parameters.end(), D, D + count);
    made.parameters.resize(modelInfo(made.model).parameterCount, 0.0);
    error = cameraProblem(made);
    if (!error.empty())
        return false;
    camera = made;
    return true;
}

bool cameraFromColmap(const std::string& line, Camera& camera, std::string& error, std::uint64_t* id)
{
    std::istringstream fields(line);
    std::string idText, model, width, height;
    if (!(fields >> idText >> model >> width >> height)) {
        error = "expected CAMERA_ID MODEL WIDTH HEIGHT PARAMS..., found '" + excerpt(line) + "'";
        return false;
    }
    // COLMAP's ids are unsigned; any of 64 bits is read, digits only.
    std::uint64_t number = 0;
    bool whole = !idText.empty();
    for (const char c : idText) {
        const unsigned digit = unsigned(c - '0');
        whole = whole && digit < 10 && number <= (UINT64_MAX - digit) / 10;
        if (!whole)
            break;
        number = 10 * number + digit;
    }
    if (!whole) {
        error = "the camera id '" + excerpt(idText) + "' is not a whole number from 0 to 2^64 - 1";
        return false;
    }
    std::vector<double> parameters;
    std::string field;
    char* end = nullptr;
    while (fields >> field) {
        const double value = std::strtod(field.c_str(), &end);
        if (*end != '\0') {
            error = "parameter " + std::to_string(parameters.size() + 1) + " '" + excerpt(field) + "' is not a number";
            return false;
        }
        parameters.push_back(value);
    }
    if (!makeCamera(model, parameters, camera, error))
        return false;
    if (id)
        *id = number;
    return true;
}

bool projectPoint(const Camera& camera, const std::array<double, 3>& x, std::array<double, 2>& pixel,
                  std::array<double, 6>* jacobian)
{
    if (!cameraProblem(camera).empty())
        return false;
    return Lens(camera).project(x, pixel, jacobian);
}

bool unprojectPixel(const Camera& camera, const std::array<double, 2>& pixel, std::array<double, 3>& ray)
{
    if (!cameraProblem(camera).empty())
        return false;
    return Lens(camera).unproject(pixel, ray);
}

}  // namespace veltrane
