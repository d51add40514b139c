// What knowing more buys, on seeded scenes (make peers-priors): a tracking sequence solved
// cold and from the previous frame's pose; the robust pose with gravity (upright two-point
// samples) against the three-point loop at 50-80 % outliers; per-point sigmas against
// unweighted least squares and OpenCV's solvePnP under heteroscedastic noise, with the
// covariance's calibration; a far object's centre with a position prior. Prints markdown.
#include <veltrane/pose.h>
#include <veltrane/robust.h>
#include <veltrane/rotation.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "scene_generator.h"

#ifdef VELTRANE_PEERS_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

namespace {

using namespace veltrane;
using Clock = std::chrono::steady_clock;
const double pi = 3.14159265358979323846;
// The project function images points through this camera, and the solver calls below receive it.
// The matrix K in weights() repeats its numbers by hand, so a change here has to be made there
// too. makeScene is not passed it, so outlierScene's pixels agree with it only while the generator
// uses the same values.
const CameraIntrinsics camera = {800, 800, 400, 400};

// Matrices are stored row by row, entry (r, c) at 3r + c; transposed and rotated read the same
// layout.
Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    // The braces zero the nine entries, which the += below needs as its starting sums.
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return m;
}
// For a rotation the transpose is the inverse, and the callers here use it as such.
Matrix3 transposed(const Matrix3& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }
Vector3 rotated(const Matrix3& m, const Vector3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Works on its own copy, so sorting leaves the caller's order alone. An even count gives the upper
// of the two middle values: of four, index 2, the third smallest.
double median(std::vector<double> v)
{
    // A table row in which no call was solved has an empty error list; it prints as nan, where 0
    // would read as a perfect result.
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The product a·bᵀ is the identity when the rotations agree; otherwise the length of its rotation
// vector is the angle between them, in radians. Callers convert to degrees.
double rotationError(const Matrix3& a, const Matrix3& b)
{
    const Vector3 w = rotationVector(multiply(a, transposed(b)));
    return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

// Takes the largest gap over the nine rotation entries and the three translation components, the
// latter divided by b's distance so that both are unitless. b is the reference and needs a nonzero
// translation: at distance 6, an offset of 0.006 counts as 0.001.
double poseDifference(const PoseEstimate& a, const PoseEstimate& b)
{
    double worst = 0.0, scale = std::sqrt(b.translation[0] * b.translation[0] + b.translation[1] * b.translation[1] +
                                          b.translation[2] * b.translation[2]);
    for (int k = 0; k < 9; ++k)
        worst = std::fmax(worst, std::fabs(a.rotation[k] - b.rotation[k]));
    for (int k = 0; k < 3; ++k)
        worst = std::fmax(worst, std::fabs(a.translation[k] - b.translation[k]) / scale);
    return worst;
}

// eᵀC⁻¹e for the pose error e = (log(R·R̂ᵀ), t − t̂) under the estimate's covariance.
double chiSquare(const PoseEstimate& e, const Matrix3& R, const Vector3& t)
{
    // The rotation error sits on the left, R = exp(w)·R̂, and goes into x ahead of the
    // translation. The covariance must follow the same side and order, or errors would be weighed
    // by the wrong variances.
    const Vector3 w = rotationVector(multiply(R, transposed(e.rotation)));
    double x[6] = {w[0], w[1], w[2], t[0] - e.translation[0], t[1] - e.translation[1], t[2] - e.translation[2]};
    // Cholesky solve of C·y = x.
    double L[36];
    // The 6 × 6 matrix is stored by rows, so entry (j, j) is at 7j. The factorisation touches just
    // the lower triangle; the entries above the diagonal keep their copied values and are not
    // read.
    std::copy(e.covariance.begin(), e.covariance.end(), L);
    // Each column subtracts products of the columns to its left, so they must be finished in
    // rising order, and the diagonal's root must stand before the rows below are divided by it.
    for (int j = 0; j < 6; ++j) {
        double d = L[7 * j];
        for (int k = 0; k < j; ++k)
            d -= L[6 * j + k] * L[6 * j + k];
        // Put as a negation so that a NaN pivot is caught along with zero and negative ones; the
        // covariance is then not positive definite and has no factor.
        if (!(d > 0))
            return NAN;
        L[7 * j] = std::sqrt(d);
        for (int i = j + 1; i < 6; ++i) {
            double s = L[6 * i + j];
            for (int k = 0; k < j; ++k)
                s -= L[6 * i + k] * L[6 * j + k];
            L[6 * i + j] = s / L[7 * j];
        }
    }
    double sum = 0.0;
    // Forward substitution solves L·z = x, overwriting x from the top. Since C = L·Lᵀ, the sum of
    // z² already equals eᵀC⁻¹e and no backward pass is needed. In one dimension, variance 4 and
    // error 2 give L = 2, z = 1 and a sum of 1.
    for (int i = 0; i < 6; ++i) {
        double s = x[i];
        for (int k = 0; k < i; ++k)
            s -= L[6 * i + k] * x[k];
        x[i] = s / L[7 * i];
        sum += x[i] * x[i];
    }
    return sum;
}

// The pose takes object points into the camera, x = R·p + t. Points hold three numbers each and
// pixels two, in the same order; project fills pixels from the other members.
struct Frame {
    Matrix3 R;
    Vector3 t;
    std::vector<double> points, pixels;
};

// Pixels of points through the pose, with noise of sigma[i] (or `noise`) px.
void project(Frame& f, veltrane_scenes::SceneRandom& random, const std::vector<double>& sigma, double noise)
{
    const std::size_t n = f.points.size() / 3;
    // Pixels already present are overwritten, which weights() relies on to replace those that came
    // with outlierScene.
    f.pixels.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = rotated(f.R, {f.points[3 * i], f.points[3 * i + 1], f.points[3 * i + 2]});
        // A non-empty sigma must have an entry for each point, and noise is then ignored.
        const double s = sigma.empty() ? noise : sigma[i];
        // The depth x[2] + t[2] must not be zero. A camera-frame point with x = 0.6 and depth 6
        // lands at 800 · 0.1 + 400 = 480 before noise.
        f.pixels[2 * i] = camera.fx * (x[0] + f.t[0]) / (x[2] + f.t[2]) + camera.cx + s * random.normal();
        f.pixels[2 * i + 1] = camera.fy * (x[1] + f.t[1]) / (x[2] + f.t[2]) + camera.cy + s * random.normal();
    }
}

// A camera on a smooth path around an object in a 2-unit cube at 6 units: per frame 0.5°
// of turn about the object and a little bob.
std::vector<Frame> trackingSequence(unsigned n, unsigned frames, std::uint64_t seed, bool planar)
{
    // The points are drawn once, ahead of the frames, so the whole sequence sees one rigid object
    // while the pixel noise goes on being drawn from the same generator.
    veltrane_scenes::SceneRandom random(seed);
    std::vector<double> points;
    for (unsigned i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            points.push_back(planar && a == 2 ? 0.0 : random.uniform(-1, 1));
    std::vector<Frame> sequence;
    for (unsigned k = 0; k < frames; ++k) {
        Frame f;
        const double a = 0.5 * pi / 180.0 * k, b = 0.1 * std::sin(0.05 * k);
        // A planar object is tilted by a further 0.5 rad, about 29°, about the x axis, so that the
        // first frame does not see it nearly face on.
        f.R = rotationFromVector({b + (planar ? 0.5 : 0.0), a, 0.02 * std::cos(0.07 * k)});
        // The cube's corners lie at most √3 ≈ 1.73 from its centre, so with the centre at depth 6
        // the depths stay above 4 and project can divide by them.
        f.t = {0.1 * std::sin(0.03 * k), 0.05 * std::cos(0.04 * k), 6.0};
        f.points = points;
        project(f, random, {}, 1.0);
        sequence.push_back(f);
    }
    return sequence;
}

void tracking()
{
    std::printf("## Tracking: cold against warm\n\n");
    std::printf("A smooth path of 60 frames (0.5° per frame), 1 px noise; warm = each frame from the previous "
                "frame's warm pose. Times are the median per frame; the difference is the largest over the frames "
                "(default stopping rule, and with relativeCostDecrease 1e-15). Wrong start: each frame started "
                "from the previous pose turned by 90°.\n\n");
    std::printf("| object | n | cold (µs) | warm (µs) | warm / cold | max diff | max diff (1e-15) | wrong start (µs) | "
                "wrong start: max diff |\n|---|---|---|---|---|---|---|---|---|\n");
    struct Row {
        unsigned n;
        bool planar, linearStart;
    };
    // The last two rows each change one thing against the n = 100 box: the object's shape, then
    // the linear start. The linear-start row even sees the same frames, because the seed depends
    // on n alone.
    for (const Row row : {Row{20, false, false}, Row{50, false, false}, Row{100, false, false}, Row{200, false, false},
                          Row{500, false, false}, Row{100, true, false}, Row{100, false, true}}) {
        const unsigned n = row.n;
        const std::vector<Frame> frames = trackingSequence(n, 60, 7 + n, row.planar);
        std::vector<double> coldTimes, warmTimes, wrongTimes;
        double worst = 0.0, worstStrict = 0.0;
        double wrongWorst = 0.0;
        // Three passes over 60 frames give 180 times per median. The options are built anew in
        // each pass, so a pass does not begin from the last pose of the one before.
        for (int pass = 0; pass < 3; ++pass) {
            PoseOptions base;
            base.linearStart = row.linearStart;
            PoseOptions warm = base, strictWarm = base;
            strictWarm.relativeCostDecrease = 1e-15;
            for (std::size_t k = 0; k < frames.size(); ++k) {
                const Frame& f = frames[k];
                // The clock is read once between the cold and the warm call. Building the wrong
                // start falls between t2 and t3 and so is not timed.
                const auto t0 = Clock::now();
                const PoseResult cold = estimatePose(n, f.points.data(), f.pixels.data(), camera, base);
                const auto t1 = Clock::now();
                const PoseResult hot = estimatePose(n, f.points.data(), f.pixels.data(), camera, warm);
                const auto t2 = Clock::now();
                PoseOptions wrong = base;
                // Frame 0 has no predecessor, so its third call runs with the cold options.
                if (k > 0) {
                    // Multiplying on the left turns the pose about the camera's x axis and leaves
                    // the translation as it was. The start comes from the previous frame's true
                    // pose, whereas the warm chain uses estimates.
                    wrong.priors.initialPose =
                        KnownPose{multiply(rotationFromVector({pi / 2, 0, 0}), frames[k - 1].R), frames[k - 1].t};
                }
                const auto t3 = Clock::now();
                const PoseResult fallback = estimatePose(n, f.points.data(), f.pixels.data(), camera, wrong);
                const auto t4 = Clock::now();
                coldTimes.push_back(seconds(t0, t1));
                warmTimes.push_back(seconds(t1, t2));
                wrongTimes.push_back(seconds(t3, t4));
                wrongWorst = std::fmax(wrongWorst, poseDifference(fallback, cold));
                // At frame 0 the warm options hold no pose yet, so comparing it with the cold call
                // would say nothing about warm starts.
                if (k > 0)
                    worst = std::fmax(worst, poseDifference(hot, cold));
                // Must come after the warm call: the estimate just found is the start for frame k
                // + 1.
                warm.priors.initialPose = KnownPose{hot.rotation, hot.translation};
                // The strict calls are not timed, so one pass is enough. They keep a chain of
                // their own, fed by sw and not by hot, so the default stopping rule does not
                // influence them.
                if (pass == 0) {
                    PoseOptions strictCold = base;
                    strictCold.relativeCostDecrease = 1e-15;
                    const PoseResult sc = estimatePose(n, f.points.data(), f.pixels.data(), camera, strictCold);
                    const PoseResult sw = estimatePose(n, f.points.data(), f.pixels.data(), camera, strictWarm);
                    if (k > 0)
                        worstStrict = std::fmax(worstStrict, poseDifference(sw, sc));
                    strictWarm.priors.initialPose = KnownPose{sw.rotation, sw.translation};
                }
            }
        }
        const double c = median(coldTimes), w = median(warmTimes);
        std::printf("| %s | %u | %.1f | %.1f | %.2f | %.1e | %.1e | %.1f | %.1e |\n",
                    row.planar ? "plane" : (row.linearStart ? "box, linearStart" : "box"), n, 1e6 * c, 1e6 * w,
                    w / c, worst, worstStrict, 1e6 * median(wrongTimes), wrongWorst);
    }
    std::printf("\n");
}

// A general scene with a share of its pixels replaced by uniform ones.
Frame outlierScene(std::uint64_t seed, unsigned n, double share)
{
    veltrane_scenes::SceneOptions options;
    options.pointCount = n;
    options.noisePixels = 1.0;
    const veltrane_scenes::Scene scene = veltrane_scenes::makeScene(seed, options);
    Frame f;
    f.R = scene.rotation.m;
    f.t = {scene.translation.x, scene.translation.y, scene.translation.z};
    // The XOR gives the outliers a seed different from the scene's, so their pixels do not replay
    // the numbers the scene was drawn from.
    veltrane_scenes::SceneRandom random(seed ^ 0x9e3779b97f4a7c15ULL);
    for (unsigned i = 0; i < n; ++i) {
        f.points.insert(f.points.end(), {scene.objectPoints[i].x, scene.objectPoints[i].y, scene.objectPoints[i].z});
        f.pixels.insert(f.pixels.end(), {scene.pixels[i][0], scene.pixels[i][1]});
    }
    // Replaces the leading points, 14 of 20 at a share of 0.7; lround keeps a product just under a
    // whole number from losing a point. A share of 0 leaves the scene untouched, as weights()
    // wants.
    for (unsigned k = 0; k < unsigned(std::lround(share * n)); ++k) {
        f.pixels[2 * k] = random.uniform(0, 800);
        f.pixels[2 * k + 1] = random.uniform(0, 800);
    }
    return f;
}

// g perturbed by an angle of σ per axis across it.
Vector3 noisyGravity(const Vector3& g, double sigma, veltrane_scenes::SceneRandom& random)
{
    // The part of w along g turns g into itself, so the tilt comes from the two components across
    // it.
    const Vector3 w = {sigma * random.normal(), sigma * random.normal(), sigma * random.normal()};
    return rotated(rotationFromVector(w), g);
}

void gravity()
{
    std::printf("## Gravity in the robust loop\n\n");
    std::printf("40 general scenes per row, 1 px noise, the first share of the points uniform in the image; gravity "
                "from the true pose perturbed by σ per axis. Time: median per call; error: median rotation error; "
                "solved: of 40.\n\n");
    std::printf("| n | outliers | σ gravity | three-point (ms) | upright (ms) | ratio | samples 3 / 2 | error 3 (°) | "
                "error up (°) | solved 3 | solved up |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (unsigned n : {100u, 20u})
        for (double share : {0.5, 0.7, 0.8})
            for (double sigmaDegrees : {0.1, 0.5, 2.0}) {
                // Twenty points run at the middle σ only, which makes twelve rows: nine for n =
                // 100 and three for n = 20.
                if (n == 20 && sigmaDegrees != 0.5)
                    continue;
                std::vector<double> t3, t2, e3, e2, s3, s2;
                int solved3 = 0, solved2 = 0;
                // Restarting the generator in each row gives the rows the same normal draws,
                // scaled by their σ. The scene seeds repeat as well, so rows of equal n differ in
                // σ and outlier share and not in luck.
                veltrane_scenes::SceneRandom random(17);
                for (unsigned s = 0; s < 40; ++s) {
                    const Frame f = outlierScene(1000 + s, n, share);
                    RobustPoseOptions three;
                    three.seed = s;
                    // Copied after the seed is set, so the two calls differ in nothing but the
                    // gravity prior.
                    RobustPoseOptions upright = three;
                    // Down is −z in the object's frame; R takes it into the camera's frame, where
                    // the prior is given. gravitySigma below is the σ really used for the
                    // perturbation, so the prior is honest about its error.
                    upright.pose.priors.gravity = noisyGravity(rotated(f.R, {0, 0, -1}), sigmaDegrees * pi / 180, random);
                    upright.pose.priors.gravitySigma = sigmaDegrees * pi / 180;
                    const auto a = Clock::now();
                    const RobustPoseResult r3 = estimatePoseRobust(n, f.points.data(), f.pixels.data(), camera, three);
                    const auto b = Clock::now();
                    const RobustPoseResult r2 = estimatePoseRobust(n, f.points.data(), f.pixels.data(), camera, upright);
                    const auto c = Clock::now();
                    // Times and sample counts include calls that found no pose, while the errors
                    // below come from solved calls alone; the solved columns tell how many that
                    // is.
                    t3.push_back(seconds(a, b)), t2.push_back(seconds(b, c));
                    s3.push_back(r3.samples), s2.push_back(r2.samples);
                    if (r3.status == PoseStatus::solved)
                        ++solved3, e3.push_back(rotationError(r3.rotation, f.R) * 180 / pi);
                    if (r2.status == PoseStatus::solved)
                        ++solved2, e2.push_back(rotationError(r2.rotation, f.R) * 180 / pi);
                }
                std::printf("| %u | %.0f %% | %.1f° | %.2f | %.2f | %.2f | %.0f / %.0f | %.3f | %.3f | %d | %d |\n", n,
                            100 * share, sigmaDegrees, 1e3 * median(t3), 1e3 * median(t2), median(t2) / median(t3),
                            median(s3), median(s2), median(e3), median(e2), solved3, solved2);
            }
    std::printf("\n");
}

void weights()
{
    std::printf("## Per-point sigmas under heteroscedastic noise\n\n");
    std::printf("1000 general scenes of 50 points, each point's σ log-uniform in [0.2, 5] px. Errors: median "
                "rotation error (°) and relative translation error; χ²: mean of eᵀC⁻¹e of the pose error under the "
                "reported covariance (6 if calibrated).\n\n");
    std::printf("| fit | rotation (°) | translation | mean χ² |\n|---|---|---|---|\n");
    // The first letter names the figure (rotation, translation, χ²), the second the fit (weighted,
    // unweighted, OpenCV).
    std::vector<double> rw, ru, ro, tw, tu, to, cw, cu;
    veltrane_scenes::SceneRandom random(23);
    const unsigned n = 50;
    for (unsigned s = 0; s < 1000; ++s) {
        // With no outliers wanted, only the pose and the points of this scene are kept; project
        // draws the pixels afresh with the per-point sigmas.
        Frame f = outlierScene(5000 + s, n, 0.0);
        std::vector<double> sigma(n);
        // Uniform in the logarithm: a draw of 0 gives 0.2 px, 0.5 gives 1 px and 1 gives 5 px,
        // since exp(log 25) = 25.
        for (double& v : sigma)
            v = 0.2 * std::exp(std::log(25.0) * random.uniform());
        project(f, random, sigma, 0.0);
        PoseOptions weighted;
        // This is a pointer into sigma, which must therefore stay alive and unresized until
        // estimatePose returns.
        weighted.priors.pointSigmas = sigma.data();
        // Both fits get the same limit, far above the noise: σ log-uniform in [0.2, 5] has a root
        // mean square of about 2 px per axis.
        weighted.maximumRmsPixels = 100;
        PoseOptions plain;
        plain.maximumRmsPixels = 100;
        const PoseResult w = estimatePose(n, f.points.data(), f.pixels.data(), camera, weighted);
        const PoseResult u = estimatePose(n, f.points.data(), f.pixels.data(), camera, plain);
        const double tn = std::sqrt(f.t[0] * f.t[0] + f.t[1] * f.t[1] + f.t[2] * f.t[2]);
        const auto terr = [&](const Vector3& t) {
            return std::sqrt((t[0] - f.t[0]) * (t[0] - f.t[0]) + (t[1] - f.t[1]) * (t[1] - f.t[1]) +
                             (t[2] - f.t[2]) * (t[2] - f.t[2])) / tn;
        };
        rw.push_back(rotationError(w.rotation, f.R) * 180 / pi), tw.push_back(terr(w.translation));
        ru.push_back(rotationError(u.rotation, f.R) * 180 / pi), tu.push_back(terr(u.translation));
        // Each fit is judged under its own covariance, so the unweighted row shows how well an
        // estimate ignorant of the sigmas states its error.
        cw.push_back(chiSquare(w, f.R, f.t)), cu.push_back(chiSquare(u, f.R, f.t));
#ifdef VELTRANE_PEERS_HAVE_OPENCV
        std::vector<cv::Point3d> object;
        std::vector<cv::Point2d> image;
        for (unsigned i = 0; i < n; ++i) {
            object.emplace_back(f.points[3 * i], f.points[3 * i + 1], f.points[3 * i + 2]);
            image.emplace_back(f.pixels[2 * i], f.pixels[2 * i + 1]);
        }
        const cv::Matx33d K(800, 0, 400, 0, 800, 400, 0, 0, 1);
        cv::Mat rvec, tvec;
        // No distortion and no initial guess. OpenCV shares the x = R·p + t convention, and rvec
        // is axis times angle, so its result can be compared with f directly.
        cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
        const Matrix3 Rcv = rotationFromVector({rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2)});
        ro.push_back(rotationError(Rcv, f.R) * 180 / pi);
        to.push_back(terr({tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)}));
#endif
    }
    // A single NaN from chiSquare carries through to the mean, so a covariance without a factor
    // shows in the table.
    const auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v)
            s += x;
        return s / double(v.size());
    };
    std::printf("| weighted (point sigmas) | %.4f | %.2e | %.2f |\n", median(rw), median(tw), mean(cw));
    std::printf("| unweighted least squares | %.4f | %.2e | %.2f |\n", median(ru), median(tu), mean(cu));
    // Without OpenCV the list stays empty and the row is left out.
    if (!ro.empty())
        std::printf("| OpenCV solvePnP (iterative) | %.4f | %.2e | — |\n", median(ro), median(to));
    std::printf("\nweighted / unweighted median rotation error: %.2f, translation: %.2f\n\n", median(rw) / median(ru),
                median(tw) / median(tu));
}

void position()
{
    std::printf("## A far object with a position prior\n\n");
    std::printf("1000 scenes: 20 points in a 0.2-unit cube at 30 units, 1 px noise; the prior's centre drawn from "
                "N(c, σ²I). Centre error: median ‖ĉ − c‖; χ²: mean eᵀC⁻¹e of the pose error (6 if calibrated); "
                "σ_c: median of the reported standard deviation of the centre along the line of sight.\n\n");
    std::printf("| prior σ | centre error | σ_c reported | mean χ² |\n|---|---|---|---|\n");
    for (double sigma : {0.0, 2.0, 0.5, 0.1}) {
        std::vector<double> errors, chi, sd;
        // The rows with a prior draw the same numbers and so share scenes and scaled prior errors.
        // The row without one draws fewer per scene, so its scenes differ after the first.
        veltrane_scenes::SceneRandom random(31);
        for (unsigned s = 0; s < 1000; ++s) {
            Frame f;
            f.R = rotationFromVector({random.uniform(-0.3, 0.3), random.uniform(-0.3, 0.3), random.uniform(-0.3, 0.3)});
            // At depth 30 the cube spans about 800 · 0.2 / 30 ≈ 5 px against 1 px of noise, so the
            // pixels say little about the distance and the prior has room to help.
            f.t = {0.0, 0.0, 30.0};
            // Sixty coordinates are 20 points, the count passed to estimatePose below; the two
            // must change together.
            for (int i = 0; i < 60; ++i)
                f.points.push_back(random.uniform(-0.1, 0.1));
            // The object's points about its centre: c = −Rᵀt.
            project(f, random, {}, 1.0);
            const Vector3 c = rotated(transposed(f.R), {-f.t[0], -f.t[1], -f.t[2]});
            PoseOptions options;
            if (sigma > 0) {
                options.priors.position = Vector3{c[0] + sigma * random.normal(), c[1] + sigma * random.normal(),
                                                  c[2] + sigma * random.normal()};
                options.priors.positionCovariance = {sigma * sigma, 0, 0, 0, sigma * sigma, 0, 0, 0, sigma * sigma};
            }
            const PoseResult r = estimatePose(20, f.points.data(), f.pixels.data(), camera, options);
            if (r.status != PoseStatus::solved)
                continue;
            errors.push_back(std::sqrt((r.centre[0] - c[0]) * (r.centre[0] - c[0]) +
                                       (r.centre[1] - c[1]) * (r.centre[1] - c[1]) +
                                       (r.centre[2] - c[2]) * (r.centre[2] - c[2])));
            chi.push_back(chiSquare(r, f.R, f.t));
            // Entry 35 is (5, 5), the variance of the translation's z. The object sits on the
            // optical axis, so z is the line of sight.
            sd.push_back(std::sqrt(r.covariance[35]));
        }
        double m = 0;
        for (double x : chi)
            m += x;
        // Keeps four characters: to_string(0.5) is "0.500000" and prints as 0.50. The temporary
        // string lives until printf returns, so its c_str() stays valid.
        std::printf("| %s | %.3f | %.3f | %.2f |\n", sigma > 0 ? (std::to_string(sigma).substr(0, 4)).c_str() : "none",
                    median(errors), median(sd), m / double(chi.size()));
    }
    std::printf("\n");
}

}  // namespace

// Each section seeds its own generators, so their order does not change the scenes.
int main()
{
    tracking();
    gravity();
    weights();
    position();
    return 0;
}
