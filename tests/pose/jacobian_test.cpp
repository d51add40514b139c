// The Jacobian of every residual term against central finite differences: the normal
// equations JᵀJ and Jᵀr that the refinement loop forms for one point, for each kind of
// observation and each camera model, against J from differences of r over the pose's own
// update (ω, τ). Jᵀr catches a sign or a chain-rule fault that JᵀJ alone would not.
#include <veltrane/camera.h>
#include <veltrane/pose.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pose/focal/intrinsics_residuals.h"
#include "pose/levenberg_marquardt.h"
#include "pose/observations.h"
#include "pose/rig/rig_observations.h"

namespace {

using namespace veltrane;
using namespace veltrane::pose_detail;

// A pose that turns and shifts in every axis, and an object point in front of it, off the
// optical axis, where every model's distortion terms are at work.
Pose testPose()
{
    Pose pose;
    pose.rotation = rotationFromVector({0.2, -0.3, 0.1});
    pose.translation = {0.1, -0.2, 4.0};
    return pose;
}

const Vector3 objectPoint = {0.9, -0.6, 0.5};

// J (2 × 6) of the observation's residual at the pose, by central differences of r over
// the steps of the update R ← exp([ω]×)·R, t ← t + τ.
template <class Observations>
void differencedJacobian(const Observations& observations, const Pose& pose, double J[2][6])
{
    const double h = 1e-6;
    for (int k = 0; k < 6; ++k) {
        double plus[6] = {}, minus[6] = {}, rPlus[2], rMinus[2], D[2][3];
        plus[k] = h, minus[k] = -h;
        ASSERT_TRUE(observations.terms(0, cameraPoint(applyStep(pose, plus), objectPoint), rPlus, D));
        ASSERT_TRUE(observations.terms(0, cameraPoint(applyStep(pose, minus), objectPoint), rMinus, D));
        for (int row = 0; row < 2; ++row)
            J[row][k] = (rPlus[row] - rMinus[row]) / (2 * h);
    }
}

// JᵀJ and Jᵀr of the loop against those of the differenced J, to 1e-6 of their scale.
template <class Observations>
void expectNormalEquationsMatch(const Observations& observations, const std::string& kind)
{
    SCOPED_TRACE(kind);
    const Pose pose = testPose();
    double JtJ[36], Jtr[6], J[2][6], r[2], D[2][3];
    ASSERT_TRUE(normalEquations(observations, pose, JtJ, Jtr));
    differencedJacobian(observations, pose, J);
    ASSERT_TRUE(observations.terms(0, cameraPoint(pose, objectPoint), r, D));
    double scale = 0.0;
    for (double v : JtJ)
        scale = std::fmax(scale, std::fabs(v));
    for (int a = 0; a < 6; ++a) {
        const double gradient = J[0][a] * r[0] + J[1][a] * r[1];
        EXPECT_NEAR(Jtr[a], gradient, 1e-6 * std::sqrt(scale) * (std::fabs(r[0]) + std::fabs(r[1])))
            << "Jtr[" << a << "]";
        for (int b = 0; b < 6; ++b)
            EXPECT_NEAR(JtJ[6 * a + b], J[0][a] * J[0][b] + J[1][a] * J[1][b], 1e-6 * scale)
                << "JtJ[" << a << "][" << b << "]";
    }
}

// A measurement a little off the projection, so that r (and with it Jᵀr) is not zero.
const double pixel[2] = {512.5, 271.25};

TEST(ResidualJacobian, PinholePixelsMatchFiniteDifferences)
{
    const PinholeObservations observations(1, &objectPoint, pixel, CameraIntrinsics{800, 780, 400, 300});
    expectNormalEquationsMatch(observations, "pinhole");
}

TEST(ResidualJacobian, RaysMatchFiniteDifferences)
{
    const Matrix3 basis = tangentBasis({0.3, -0.1, 1.0});
    const RayObservations observations(1, &objectPoint, &basis);
    expectNormalEquationsMatch(observations, "ray");
}

TEST(ResidualJacobian, EveryCameraModelMatchesFiniteDifferences)
{
    const std::vector<Camera> cameras = {
        {CameraModel::simplePinhole, {800, 400, 300}},
        {CameraModel::pinhole, {800, 780, 400, 300}},
        {CameraModel::simpleRadial, {800, 400, 300, -0.1}},
        {CameraModel::radial, {800, 400, 300, -0.1, 0.02}},
        {CameraModel::opencv, {800, 780, 400, 300, -0.2, 0.05, 0.001, -0.002}},
        {CameraModel::fullOpencv, {800, 780, 400, 300, -0.2, 0.05, 0.001, -0.002, 0.01, 0.001, 0.002, 0.0005}},
        {CameraModel::opencvThinPrism,
         {800, 780, 400, 300, -0.2, 0.05, 0.001, -0.002, 0.01, 0.001, 0.002, 0.0005, 0.001, 0.002, -0.001, 0.0005}},
        {CameraModel::opencvFisheye, {800, 780, 400, 300, 0.05, -0.01, 0.002, -0.001}},
    };
    ASSERT_EQ(cameras.size(), std::size_t(CameraModel::opencvFisheye) + 1) << "a camera model is missing";
    for (const Camera& camera : cameras) {
        ASSERT_EQ(cameraProblem(camera), "");
        const camera_detail::Lens lens(camera);
        const CameraObservations observations(1, &objectPoint, pixel, lens);
        expectNormalEquationsMatch(observations, cameraModelName(camera.model));
    }
}

// A rig's camera off the rig origin and turned, with a pinhole and with a distorting model:
// the chain through cam_from_rig (D_k·R_k) against differences over the rig pose.
TEST(ResidualJacobian, RigCameraMatchesFiniteDifferences)
{
    const std::vector<Camera> cameras = {
        {CameraModel::pinhole, {800, 780, 400, 300}},
        {CameraModel::opencv, {800, 780, 400, 300, -0.2, 0.05, 0.001, -0.002}},
    };
    for (const Camera& camera : cameras) {
        RigSetup setup;
        auto part = std::make_unique<RigCameraPart>();
        part->rotation = rotationFromVector({0.1, 0.4, -0.2});
        part->translation = {0.3, -0.1, 0.2};
        part->lens = std::make_unique<camera_detail::Lens>(camera);
        part->pixels = {pixel[0], pixel[1]};
        part->points = {0};
        if (part->lens->distorted())
            part->model.emplace(1, nullptr, part->pixels.data(), *part->lens);
        else
            part->pinhole.emplace(1, nullptr, part->pixels.data(), CameraIntrinsics{800, 780, 400, 300});
        setup.cameras.push_back(std::move(part));
        setup.cameraOf = {0};
        setup.local = {0};
        const RigObservations observations(setup, &objectPoint);
        expectNormalEquationsMatch(observations, std::string("rig camera, ") + cameraModelName(camera.model));
    }
}

TEST(ResidualJacobian, SubsetKeepsThePointsOwnRows)
{
    const Vector3 points[2] = {{5.0, 5.0, -30.0}, objectPoint};  // the first is behind the camera
    const double pixels[4] = {0.0, 0.0, pixel[0], pixel[1]};
    const PinholeObservations all(2, points, pixels, CameraIntrinsics{800, 780, 400, 300});
    const std::size_t second = 1;
    const SubsetObservations<PinholeObservations> subset(all, &second, 1);
    double JtJ[36], Jtr[6];
    EXPECT_FALSE(normalEquations(all, testPose(), JtJ, Jtr));
    const PinholeObservations alone(1, &objectPoint, pixel, CameraIntrinsics{800, 780, 400, 300});
    double aloneJtJ[36], aloneJtr[6];
    ASSERT_TRUE(normalEquations(subset, testPose(), JtJ, Jtr));
    ASSERT_TRUE(normalEquations(alone, testPose(), aloneJtJ, aloneJtr));
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(JtJ[k], aloneJtJ[k]);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(Jtr[k], aloneJtr[k]);
}

// The term with free intrinsics: each of its N columns (pose, then f, cx, cy, k1 as the
// mask frees them) against central differences of r over the term's own step, at a
// radial camera with fy ≠ fx and k2 ≠ 0, so that every factor of the chain is at work.
template <int Free>
void expectIntrinsicsJacobianMatches()
{
    SCOPED_TRACE("free intrinsics mask " + std::to_string(Free));
    using Term = IntrinsicsResiduals<Free>;
    constexpr int N = Term::parameterCount;
    const Term term(1, &objectPoint, pixel);
    PoseAndIntrinsics p;
    p.pose = testPose();
    p.camera = {800, 0.975, 400, 300, -0.1, 0.02};
    double r[2], J[2][N];
    ASSERT_TRUE(term.residual(0, p, r, J));
    for (int k = 0; k < N; ++k) {
        // Steps of 1e-6 of each parameter's scale: pixels for f, cx, cy; radians, lengths and 1 otherwise.
        const double h = k >= 6 && k < 6 + freeIntrinsicCount(Free & (freeFocal | freePrincipalPoint)) ? 1e-3 : 1e-6;
        double plus[N] = {}, minus[N] = {}, rPlus[2], rMinus[2], unused[2][N];
        plus[k] = h, minus[k] = -h;
        ASSERT_TRUE(term.residual(0, term.step(p, plus), rPlus, unused));
        ASSERT_TRUE(term.residual(0, term.step(p, minus), rMinus, unused));
        for (int row = 0; row < 2; ++row) {
            const double differenced = (rPlus[row] - rMinus[row]) / (2 * h);
            EXPECT_NEAR(J[row][k], differenced, 1e-6 * (1 + std::fabs(differenced))) << "row " << row << " column " << k;
        }
    }
    // The normal equations are the sums of those rows.
    double cost, JtJ[N * N], Jtr[N];
    ASSERT_TRUE(term.costAndNormalEquations(p, cost, JtJ, Jtr));
    EXPECT_DOUBLE_EQ(cost, r[0] * r[0] + r[1] * r[1]);
    for (int a = 0; a < N; ++a) {
        EXPECT_DOUBLE_EQ(Jtr[a], J[0][a] * r[0] + J[1][a] * r[1]);
        for (int b = 0; b < N; ++b)
            EXPECT_DOUBLE_EQ(JtJ[N * a + b], J[0][a] * J[0][b] + J[1][a] * J[1][b]);
    }
}

TEST(ResidualJacobian, FreeIntrinsicsMatchFiniteDifferences)
{
    expectIntrinsicsJacobianMatches<freeFocal>();
    expectIntrinsicsJacobianMatches<freeFocal | freePrincipalPoint>();
    expectIntrinsicsJacobianMatches<freeFocal | freeK1>();
    expectIntrinsicsJacobianMatches<freeFocal | freePrincipalPoint | freeK1>();
    expectIntrinsicsJacobianMatches<freePrincipalPoint>();
}

}  // namespace
