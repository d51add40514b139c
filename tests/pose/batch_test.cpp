// estimatePoses against estimatePose frame by frame, bit for bit, at one and at many
// threads: rays and pixels, one camera for all and cameras of their own, with refused
// frames among the solved; solvePoses over problems of every kind; and the thread cap.
// Also veltrane::findDistances and solveDistances against CVeltrane::findDistances.
#include <veltrane/batch.h>
#include <veltrane/distances.h>
#include <veltrane/focal.h>
#include <veltrane/problem.h>
#include <veltrane/rig.h>

#include <Veltrane.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parallel/parallel_for.h"
#include "pose_scenes.h"

namespace {

using veltrane::PoseResult;

// Compares the bytes of the doubles, so 0.0 and -0.0 differ while two NaNs with the same bits
// match; == would say the opposite in both cases. The count of zero is answered first because
// data() of an empty vector may be null, and memcmp must not be given a null pointer even for zero
// bytes.
bool sameDoubles(const double* a, const double* b, std::size_t count)
{
    return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Each vector's size is compared before its contents, and && stops at the first difference, so
// sameDoubles does not read past the end of the shorter vector. Fixed-size arrays go in with their
// literal lengths, and the scalar rms by address, so that it too is compared by its bits.
bool sameEstimate(const veltrane::PoseEstimate& a, const veltrane::PoseEstimate& b)
{
    return sameDoubles(a.rotation.data(), b.rotation.data(), 9) &&
           sameDoubles(a.translation.data(), b.translation.data(), 3) &&
           sameDoubles(a.centre.data(), b.centre.data(), 3) && a.distances.size() == b.distances.size() &&
           sameDoubles(a.distances.data(), b.distances.data(), a.distances.size()) &&
           a.residuals.size() == b.residuals.size() &&
           sameDoubles(a.residuals.data(), b.residuals.data(), a.residuals.size()) &&
           sameDoubles(&a.rms, &b.rms, 1) && a.iterations == b.iterations &&
           sameDoubles(a.covariance.data(), b.covariance.data(), 36) &&
           a.distanceSigma.size() == b.distanceSigma.size() &&
           sameDoubles(a.distanceSigma.data(), b.distanceSigma.data(), a.distanceSigma.size());
}

// A PoseResult is itself a PoseEstimate, so the main pose goes through sameEstimate directly. The
// has_value comparison must come before the dereference: once it holds, a having an alternative
// means b has one too. The warnings are not part of this comparison; the camera model test checks
// them separately.
bool sameResult(const PoseResult& a, const PoseResult& b)
{
    return a.status == b.status && a.message == b.message && a.pixelUnits == b.pixelUnits &&
           a.planar == b.planar && sameEstimate(a, b) && a.alternative.has_value() == b.alternative.has_value() &&
           (!a.alternative || sameEstimate(*a.alternative, *b.alternative)) &&
           a.linearDistances.size() == b.linearDistances.size() &&
           sameDoubles(a.linearDistances.data(), b.linearDistances.data(), a.linearDistances.size()) &&
           sameDoubles(&a.focal, &b.focal, 1) && sameDoubles(&a.focalSigma, &b.focalSigma, 1);
}

// Frames of every scene kind, noisy and exact, n from 5 to 40, with refused frames
// among them: too few points, collinear points, pixels in the wrong order.
struct Frames {
    // Runs parallel to cameras: entry f of both belongs to frame f. The tests put pointers into
    // both vectors in their batches, so a Frames object must stay alive and unresized while those
    // batches are in use.
    std::vector<pose_test::Flat> data;
    std::vector<veltrane::CameraIntrinsics> cameras;
};

// Needs a count of at least 12, because frames 3, 7 and 11 are altered by index after the loop.
// The scene seed is 900 + f, so every call builds the same frame for the same f.
Frames makeFrames(std::size_t count)
{
    Frames frames;
    const veltrane_scenes::SceneKind kinds[] = {veltrane_scenes::SceneKind::general,
                                                veltrane_scenes::SceneKind::nearPlanar,
                                                veltrane_scenes::SceneKind::planar};
    for (std::size_t f = 0; f < count; ++f) {
        veltrane_scenes::SceneOptions options;
        // 7 and 36 have no common factor, so any 36 consecutive frames take each count from 5 to
        // 40 once. Frame 1 has 12 points, frame 5 has 40, and frame 6 wraps round to 11 (42 % 36 =
        // 6).
        options.pointCount = unsigned(5 + (f * 7) % 36);
        options.kind = kinds[f % 3];
        options.noisePixels = f % 4 == 0 ? 0.0 : 1.0;
        frames.data.push_back(pose_test::flatten(veltrane_scenes::makeScene(900 + f, options)));
        veltrane::CameraIntrinsics camera = pose_test::sceneIntrinsics();
        // The shift of 0 to 4 pixels makes most frames' cameras differ from the shared one, so a
        // batch that used the wrong camera for a frame would give different bits. Frames whose
        // index is a multiple of 5 keep the shared principal point.
        camera.cx += double(f % 5);  // each frame's own principal point
        frames.cameras.push_back(camera);
    }
    // Only the object points are cut; rays and pixels keep their full length. pointCount reads the
    // points, so this frame is passed with n = 2.
    frames.data[3].points.resize(2 * 3);  // too few points
    // Here i / 3 is the point and i % 3 the axis, so point j becomes (j, 2j, 3j): point 2 is (2,
    // 4, 6), and all lie on one line through the origin.
    for (std::size_t i = 0; i < frames.data[7].points.size(); ++i)
        frames.data[7].points[i] = double(i / 3) * (1.0 + double(i % 3));
    // The array is flat, so reversing it swaps the two coordinates of every pixel as well as the
    // order of the pixels. The rays are left alone, which means that this frame is spoilt only
    // where pixels are the measurements.
    std::reverse(frames.data[11].pixels.begin(), frames.data[11].pixels.end());
    return frames;
}

std::size_t pointCount(const pose_test::Flat& frame) { return frame.points.size() / 3; }

// Takes each frame through three forms: rays, pixels with a shared camera, and pixels with the
// frame's own camera. The expected answers come first, from single calls, and every batch is then
// held against them.
TEST(Batch, ResultsAreThoseOfOneCallPerFrameAtAnyThreadCount)
{
    const Frames frames = makeFrames(48);
    const veltrane::CameraIntrinsics camera = pose_test::sceneIntrinsics();
    std::vector<veltrane::PoseFrame> rays, pixels, ownCameras;
    std::vector<PoseResult> alone[3];
    for (std::size_t f = 0; f < frames.data.size(); ++f) {
        const pose_test::Flat& d = frames.data[f];
        const std::size_t n = pointCount(d);
        rays.push_back({n, d.points.data(), d.rays.data(), nullptr});
        pixels.push_back({n, d.points.data(), d.pixels.data(), nullptr});
        // The third form also passes the shared camera to estimatePoses, so its expected answers
        // hold only if a frame's own camera takes precedence over it.
        ownCameras.push_back({n, d.points.data(), d.pixels.data(), &frames.cameras[f]});
        alone[0].push_back(veltrane::estimatePose(n, d.points.data(), d.rays.data()));
        alone[1].push_back(veltrane::estimatePose(n, d.points.data(), d.pixels.data(), camera));
        alone[2].push_back(veltrane::estimatePose(n, d.points.data(), d.pixels.data(), frames.cameras[f]));
    }
    // Guards the test's own data: without refused frames the comparison would not show that a
    // refusal keeps its place and message within a batch. The pixel form is counted because the
    // reversed pixels of frame 11 have no effect on the rays.
    std::size_t refused = 0;
    for (const PoseResult& result : alone[1])
        refused += result.status != veltrane::PoseStatus::solved;
    EXPECT_GE(refused, 3u);

    // Zero asks for as many threads as there are cores, within the cap on the number of frames.
    for (unsigned threads : {1u, 4u, 0u}) {
        veltrane::BatchOptions options;
        options.threads = threads;
        const std::vector<PoseResult> batches[3] = {veltrane::estimatePoses(rays, options),
                                                    veltrane::estimatePoses(pixels, camera, options),
                                                    veltrane::estimatePoses(ownCameras, camera, options)};
        for (int form = 0; form < 3; ++form) {
            // Has to be an ASSERT, since the loop below indexes both vectors up to this size.
            ASSERT_EQ(batches[form].size(), alone[form].size());
            for (std::size_t f = 0; f < alone[form].size(); ++f)
                EXPECT_TRUE(sameResult(batches[form][f], alone[form][f]))
                    << "form " << form << ", frame " << f << ", " << threads << " threads";
        }
    }
    // An empty batch is valid input and gives an empty result.
    EXPECT_TRUE(veltrane::estimatePoses({}, veltrane::BatchOptions()).empty());
}

// The inliers, the sample count and the stop reason depend on the random sampling, so they match
// only when both sides were run with the same options and seed.
bool sameRobustResult(const veltrane::RobustPoseResult& a, const veltrane::RobustPoseResult& b)
{
    return sameResult(a, b) && a.inliers == b.inliers && a.inlierCount == b.inlierCount && a.samples == b.samples &&
           a.stop == b.stop;
}

// Raw pixels through camera models: one model for the batch, and frames with a model or a
// pinhole of their own among them (a model before a pinhole); the least-squares and the
// robust pose, each frame as one call with the same options and seed.
TEST(Batch, CameraModelsAndTheRobustPoseAreOneCallPerFrame)
{
    // makeFrames knows nothing of the two distorting models below, so the poses fitted through
    // them need not be good ones. The test asks only that the batch and the single calls agree.
    // With 36 frames, 12 use the fisheye model, 6 their own pinhole and 18 the batch camera.
    const Frames frames = makeFrames(36);
    const veltrane::Camera batchCamera{veltrane::CameraModel::opencv, {800, 800, 400, 400, -0.2, 0.05, 0.001, 0.0}};
    const veltrane::Camera fisheye{veltrane::CameraModel::opencvFisheye, {800, 800, 400, 400, 0.05, -0.01, 0, 0}};
    std::vector<veltrane::PoseFrame> batch;
    std::vector<PoseResult> alone;
    std::vector<veltrane::RobustPoseResult> aloneRobust;
    veltrane::RobustBatchOptions robust;
    robust.robust.seed = 17;
    for (std::size_t f = 0; f < frames.data.size(); ++f) {
        const pose_test::Flat& d = frames.data[f];
        veltrane::PoseFrame frame{pointCount(d), d.points.data(), d.pixels.data(), nullptr};
        if (f % 3 == 1)
            frame.cameraModel = &fisheye;
        // Not an else: frames 10, 22 and 34 satisfy both conditions and carry a model and a
        // pinhole together, which is what tests the precedence between them.
        if (f % 4 == 2)
            frame.camera = &frames.cameras[f];
        batch.push_back(frame);
        const std::size_t n = frame.n;
        // The order of these branches states the expected precedence: the frame's model, then its
        // pinhole, then the batch camera. Swapping the first two would change the expected answers
        // of the frames that carry both.
        if (frame.cameraModel) {
            alone.push_back(veltrane::estimatePose(n, d.points.data(), d.pixels.data(), fisheye));
            aloneRobust.push_back(veltrane::estimatePoseRobust(n, d.points.data(), d.pixels.data(), fisheye, robust.robust));
        } else if (frame.camera) {
            alone.push_back(veltrane::estimatePose(n, d.points.data(), d.pixels.data(), *frame.camera));
            aloneRobust.push_back(
                veltrane::estimatePoseRobust(n, d.points.data(), d.pixels.data(), *frame.camera, robust.robust));
        } else {
            alone.push_back(veltrane::estimatePose(n, d.points.data(), d.pixels.data(), batchCamera));
            aloneRobust.push_back(
                veltrane::estimatePoseRobust(n, d.points.data(), d.pixels.data(), batchCamera, robust.robust));
        }
    }
    for (unsigned threads : {1u, 4u}) {
        veltrane::BatchOptions options;
        options.threads = threads;
        robust.threads = threads;
        const std::vector<PoseResult> results = veltrane::estimatePoses(batch, batchCamera, options);
        const std::vector<veltrane::RobustPoseResult> robustResults =
            veltrane::estimatePosesRobust(batch, batchCamera, robust);
        ASSERT_EQ(results.size(), alone.size());
        ASSERT_EQ(robustResults.size(), alone.size());
        for (std::size_t f = 0; f < alone.size(); ++f) {
            EXPECT_TRUE(sameResult(results[f], alone[f])) << "frame " << f << ", " << threads << " threads";
            // Compared here because sameResult leaves the warnings out.
            EXPECT_EQ(results[f].warnings, alone[f].warnings);
            EXPECT_TRUE(sameRobustResult(robustResults[f], aloneRobust[f])) << "frame " << f << ", " << threads << " threads";
        }
    }
    // Frames of rays, robustly.
    std::vector<veltrane::PoseFrame> rays;
    for (const pose_test::Flat& d : frames.data)
        rays.push_back({pointCount(d), d.points.data(), d.rays.data(), nullptr});
    // robust still holds the thread count from the last round of the loop above, so this batch
    // asks for four threads.
    const std::vector<veltrane::RobustPoseResult> fromRays = veltrane::estimatePosesRobust(rays, robust);
    for (std::size_t f = 0; f < rays.size(); ++f)
        EXPECT_TRUE(sameRobustResult(fromRays[f], veltrane::estimatePoseRobust(rays[f].n, rays[f].objectPoints,
                                                                               rays[f].measurements, robust.robust)));
}

// One batch of problems of all three kinds, least squares and robust: each result is the
// entry of its kind called alone; pixels whose kind names no camera are refused.
TEST(Batch, ProblemsOfEveryKindAreOneCallOfTheirEntry)
{
    // The loop below deals the 24 frames out by index: 8 as rays, 8 with intrinsics, 4 with an
    // image size and 4 with a camera model. The altered frames fall in different kinds: 3 is rays,
    // 7 has intrinsics and 11 has an image size.
    const Frames frames = makeFrames(24);
    const veltrane::Camera model{veltrane::CameraModel::opencv, {800, 800, 400, 400, -0.2, 0.05, 0.001, 0.0}};
    const veltrane::ImageSize imageSize = {801, 801};
    std::vector<veltrane::PoseProblem> problems;
    veltrane::SolveOptions leastSquares, robust;
    // Filling this optional member is what asks solvePoses for the robust pose; leastSquares
    // leaves it empty. Both calls return RobustPoseResult, whichever method ran.
    robust.robust = veltrane::RobustPoseOptions();
    robust.robust->seed = 5;
    std::vector<PoseResult> alone;
    std::vector<veltrane::RobustPoseResult> aloneRobust;
    for (std::size_t f = 0; f < frames.data.size(); ++f) {
        const pose_test::Flat& d = frames.data[f];
        const std::size_t n = pointCount(d);
        const double* points = d.points.data();
        if (f % 3 == 0) {
            problems.emplace_back(n, points, d.rays.data());
            alone.push_back(veltrane::estimatePose(n, points, d.rays.data()));
            aloneRobust.push_back(veltrane::estimatePoseRobust(n, points, d.rays.data(), *robust.robust));
        } else if (f % 3 == 1) {
            // The problem refers to its intrinsics by pointer, as it does to a camera model, so
            // the frames and the model must outlive the list of problems.
            problems.emplace_back(n, points, d.pixels.data(), frames.cameras[f]);
            alone.push_back(veltrane::estimatePose(n, points, d.pixels.data(), frames.cameras[f]));
            aloneRobust.push_back(veltrane::estimatePoseRobust(n, points, d.pixels.data(), frames.cameras[f], *robust.robust));
        } else if (f % 6 == 5) {
            // The scenes' pinhole has its principal point at the centre of an 801 × 801 image.
            problems.emplace_back(n, points, d.pixels.data(), imageSize);
            alone.push_back(veltrane::estimatePose(n, points, d.pixels.data(), imageSize));
            aloneRobust.push_back(veltrane::estimatePoseRobust(n, points, d.pixels.data(), imageSize, *robust.robust));
        } else {
            problems.emplace_back(n, points, d.pixels.data(), model);
            alone.push_back(veltrane::estimatePose(n, points, d.pixels.data(), model));
            aloneRobust.push_back(veltrane::estimatePoseRobust(n, points, d.pixels.data(), model, *robust.robust));
        }
    }
    // The model's frames again, as rigs of one camera at the rig origin.
    veltrane::Rig rig;
    // The identity rotation and zero translation put the camera's frame on the rig's. The expected
    // answers still come from the rig overloads, not from the single-camera calls made above.
    rig.cameras.push_back({model, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}});
    // One camera index per point, all naming camera 0. The array is shared by all the rig problems
    // and only has to be as long as the largest frame, at most 40 points.
    std::vector<std::uint32_t> firstCamera(1000, 0);
    // Starting at 2 in steps of 6 picks frames 2, 8, 14 and 20, exactly those that took the model
    // branch above. Their rig problems become entries 24 to 27, so a failure reported for "frame
    // 24" concerns frame 2 as a rig.
    for (std::size_t f = 2; f < frames.data.size(); f += 6) {
        const pose_test::Flat& d = frames.data[f];
        const std::size_t n = pointCount(d);
        problems.emplace_back(n, d.points.data(), d.pixels.data(), firstCamera.data(), rig);
        alone.push_back(veltrane::estimatePose(n, d.points.data(), d.pixels.data(), firstCamera.data(), rig));
        aloneRobust.push_back(
            veltrane::estimatePoseRobust(n, d.points.data(), d.pixels.data(), firstCamera.data(), rig, *robust.robust));
    }
    for (unsigned threads : {1u, 4u}) {
        const std::vector<veltrane::RobustPoseResult> results = veltrane::solvePoses(problems, leastSquares, threads);
        const std::vector<veltrane::RobustPoseResult> robustResults = veltrane::solvePoses(problems, robust, threads);
        ASSERT_EQ(results.size(), alone.size());
        ASSERT_EQ(robustResults.size(), alone.size());
        for (std::size_t f = 0; f < alone.size(); ++f) {
            EXPECT_TRUE(sameResult(results[f], alone[f])) << "frame " << f << ", " << threads << " threads";
            // A least-squares solve comes back in the robust result type, so its sampling fields
            // must remain empty.
            EXPECT_EQ(results[f].samples, 0u);
            EXPECT_TRUE(results[f].inliers.empty());
            EXPECT_TRUE(sameRobustResult(robustResults[f], aloneRobust[f])) << "frame " << f << ", " << threads << " threads";
        }
    }
    // Entry 1 was built with intrinsics and entry 2 with a camera model. Clearing the pointer in a
    // copy leaves the problem's kind as it was, and the two refusals are asked of the
    // least-squares and the robust entry in turn.
    veltrane::PoseProblem withoutCamera = problems[1];
    withoutCamera.intrinsics = nullptr;
    EXPECT_EQ(veltrane::solvePose(withoutCamera).status, veltrane::PoseStatus::badInput);
    withoutCamera = problems[2];
    withoutCamera.camera = nullptr;
    EXPECT_EQ(veltrane::solvePoseRobust(withoutCamera).status, veltrane::PoseStatus::badInput);
}

// The expected count is the smallest of the request, the frames and the cores, with zero standing
// for no limit of the caller's own, and it does not drop below one even for an empty batch.
TEST(Batch, ThreadsAreCappedAtTheFramesAndTheCores)
{
    const unsigned cores = veltrane::availableCores();
    EXPECT_EQ(veltrane::batchThreadCount(100000, 0), cores);
    EXPECT_EQ(veltrane::batchThreadCount(100000, 1000000), cores);
    EXPECT_EQ(veltrane::batchThreadCount(2, 0), std::min(2u, cores));
    EXPECT_EQ(veltrane::batchThreadCount(0, 0), 1u);
    EXPECT_EQ(veltrane::batchThreadCount(100, 1), 1u);
}

TEST(Distances, ThreadedFindDistancesIsTheExportedCallBitForBit)
{
    // 4 is below the minimum of five points and must be refused, 6 is solved on one thread, and 60
    // and 120 are large enough for more threads to be used.
    for (unsigned n : {4u, 6u, 60u, 120u}) {
        veltrane_scenes::SceneOptions options;
        options.pointCount = n;
        options.noisePixels = 1.0;
        const pose_test::Flat d = pose_test::flatten(veltrane_scenes::makeScene(77 + n, options));
        // Both arrays start at the same marker value, so in the refused case of four points the
        // comparison also shows whether just one of the calls wrote to its output.
        std::vector<double> exported(n, -1.0), threaded(n, -1.0);
        // The casts rely on point3d being laid out as three consecutive doubles, as the flat
        // arrays are.
        const bool a = CVeltrane::findDistances(n, reinterpret_cast<const CVeltrane::point3d*>(d.points.data()),
                                                reinterpret_cast<const CVeltrane::point3d*>(d.rays.data()),
                                                exported.data());
        const bool b = veltrane::findDistances(n, d.points.data(), d.rays.data(), threaded.data(), 0);
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a, n >= 5) << n;
        EXPECT_TRUE(sameDoubles(exported.data(), threaded.data(), n)) << n;
    }
    EXPECT_FALSE(veltrane::findDistances(60, nullptr, nullptr, nullptr, 4));
}

// Counts the passes it is told of, checking their order.
class PassCounter : public veltrane::DistanceProgress {
public:
    // finished serves both as the count and as the next reference point expected, so a skipped,
    // repeated or early pass fails at once. It is a plain integer without a lock, which relies on
    // the calls arriving one at a time.
    void passFinished(unsigned referencePoint, unsigned n) override
    {
        EXPECT_EQ(referencePoint, finished) << "passes told out of order";
        EXPECT_EQ(n, points);
        ++finished;
    }
    // Must be set to the problem's point count before the solve, because passFinished checks each
    // call against it.
    unsigned points = 0;
    unsigned finished = 0;
};

// solveDistances gives findDistances' distances with the reason of a refusal: every pass
// told in order when solved, the reference point that failed otherwise, and the refusals
// before the passes.
TEST(Distances, SolveDistancesTellsItsOutcomeAndProgress)
{
    for (unsigned n : {6u, 60u}) {
        veltrane_scenes::SceneOptions options;
        options.pointCount = n;
        options.noisePixels = 1.0;
        const pose_test::Flat d = pose_test::flatten(veltrane_scenes::makeScene(77 + n, options));
        std::vector<double> exported(n), reported(n);
        ASSERT_TRUE(CVeltrane::findDistances(n, reinterpret_cast<const CVeltrane::point3d*>(d.points.data()),
                                             reinterpret_cast<const CVeltrane::point3d*>(d.rays.data()),
                                             exported.data()));
        PassCounter counter;
        counter.points = n;
        const veltrane::DistanceReport report =
            veltrane::solveDistances(n, d.points.data(), d.rays.data(), reported.data(), 4, &counter);
        EXPECT_EQ(report.outcome, veltrane::DistanceOutcome::solved);
        // When solved, the reference point is n, one past the last valid index, so it cannot be
        // mistaken for a point that failed.
        EXPECT_EQ(report.referencePoint, n);
        EXPECT_EQ(counter.finished, n);
        EXPECT_TRUE(sameDoubles(exported.data(), reported.data(), n)) << n;
    }
    // Points on one line leave the first reference point's distance undetermined.
    std::vector<double> line, rays, distances(6);
    // Each ray is its point divided by 5, for example (5, 0, 5) and (1, 0, 1), so the measurements
    // are exact and the refusal comes from the geometry alone.
    for (int i = 0; i < 6; ++i) {
        line.insert(line.end(), {double(i), 0.0, 5.0});
        rays.insert(rays.end(), {double(i) / 5.0, 0.0, 1.0});
    }
    const veltrane::DistanceReport collinear = veltrane::solveDistances(6, line.data(), rays.data(), distances.data());
    EXPECT_NE(collinear.outcome, veltrane::DistanceOutcome::solved);
    EXPECT_EQ(veltrane::solveDistances(4, line.data(), rays.data(), distances.data()).outcome,
              veltrane::DistanceOutcome::tooFewPoints);
    EXPECT_EQ(veltrane::solveDistances(6, nullptr, rays.data(), distances.data()).outcome,
              veltrane::DistanceOutcome::nullArray);
    // The arrays hold only six points, so the refusal for largest + 1 has to come before any of
    // them is read.
    const unsigned largest = veltrane::maximumDistancePointCount();
    EXPECT_EQ(veltrane::solveDistances(largest + 1, line.data(), rays.data(), distances.data()).outcome,
              veltrane::DistanceOutcome::tooManyPoints);
    // (n − 1)(n − 2)/2 rows of 5 columns must fit 32-bit counts: exactly at the largest.
    const auto entries = [](unsigned n) { return std::uint64_t(n - 1) * (n - 2) / 2 * 5; };
    // The bound works out at 41450 points: 41449 · 41448 / 2 · 5 = 4294945380, which fits under
    // 4294967295, while one point more gives 4295152625. The lambda computes in 64 bits so that
    // the second figure does not wrap and pass for a small one.
    EXPECT_LE(entries(largest), 0xFFFFFFFFull);
    EXPECT_GT(entries(largest + 1), 0xFFFFFFFFull);
    EXPECT_EQ(veltrane::distanceThreadCount(10, 8), 1u);  // below 50 points, one thread
}

}  // namespace
