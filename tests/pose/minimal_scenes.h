// What the tests of the rig and upright minimal solvers share: seeded rigs whose true pose
// is known (x_rig = R·X + t, each point on the ray from its camera's centre), and the
// measures of a solution against the truth and against its own rays.
#pragma once

#include <cmath>

#include "pose/rigid_pose.h"
#include "scene_generator.h"

namespace minimal_scenes {

using veltrane::Matrix3;
using veltrane::Vector3;
using veltrane::pose_detail::Pose;
using namespace veltrane::pose_detail;

inline Vector3 convert(const veltrane_scenes::Vector3& v) { return {v.x, v.y, v.z}; }

inline Vector3 randomVector(veltrane_scenes::SceneRandom& random, double size)
{
    return {random.uniform(-size, size), random.uniform(-size, size), random.uniform(-size, size)};
}

// Points seen by a rig: point i on a ray from centres[i] along directions[i] (random lengths).
template <int Count>
struct RigScene {
    Vector3 centres[Count];
    Vector3 directions[Count];
    Vector3 points[Count];
    Pose truth;
};

// Centres spread by `spread` (0: one camera) about a random place; with `shared`, the first
// two rays leave the same camera. Each point lies 2 to 10 from its camera, in a random
// direction up to 45° off the rig's forward axis in each of its two sideways axes.
template <int Count>
RigScene<Count> randomRig(veltrane_scenes::SceneRandom& random, double spread, bool shared = false)
{
    RigScene<Count> scene;
    scene.truth.rotation = random.rotation().m;
    scene.truth.translation = randomVector(random, 1.0);
    const Vector3 place = randomVector(random, 1.0);
    for (int i = 0; i < Count; ++i) {
        scene.centres[i] = place + randomVector(random, spread);
        if (shared && i == 1)
            scene.centres[1] = scene.centres[0];
        Vector3 direction = {random.uniform(-1, 1), random.uniform(-1, 1), 1.0};
        direction = (random.uniform(2, 10) / norm(direction)) * direction;
        const Vector3 rigPoint = scene.centres[i] + direction;
        scene.directions[i] = random.uniform(0.1, 10) * direction;
        scene.points[i] = multiplyTransposed(scene.truth.rotation, rigPoint - scene.truth.translation);
    }
    return scene;
}

inline bool properRotation(const Matrix3& R, double tolerance)
{
    const Matrix3 product = multiply(transposed(R), R);
    for (int k = 0; k < 9; ++k)
        if (!(std::fabs(product[k] - (k % 4 == 0 ? 1.0 : 0.0)) <= tolerance))
            return false;
    return std::fabs(dot(row(R, 0), cross(row(R, 1), row(R, 2))) - 1.0) <= tolerance;
}

// The largest angle between a ray and the direction from its centre to R·X + t.
template <int Count>
double worstRayAngle(const RigScene<Count>& scene, const Pose& pose)
{
    double worst = 0.0;
    for (int i = 0; i < Count; ++i) {
        const Vector3 x = cameraPoint(pose, scene.points[i]) - scene.centres[i];
        worst = std::fmax(worst, std::atan2(norm(cross(x, scene.directions[i])), dot(x, scene.directions[i])));
    }
    return worst;
}

inline double rotationError(const Pose& a, const Pose& b) { return rotationAngle(a.rotation, b.rotation); }
inline double translationError(const Pose& a, const Pose& b)
{
    return norm(a.translation - b.translation) / (1.0 + norm(b.translation));
}
inline double poseDistance(const Pose& a, const Pose& b) { return rotationError(a, b) + translationError(a, b); }

// The solution nearest the truth among `count`, by poseDistance; infinite for none.
inline double nearestToTruth(const Pose* solutions, int count, const Pose& truth)
{
    double nearest = INFINITY;
    for (int s = 0; s < count; ++s)
        nearest = std::fmin(nearest, poseDistance(solutions[s], truth));
    return nearest;
}

// The sign changes of g along a sweep of `steps` samples on each of four branches, where
// value(branch, step, g) sets g and says whether the sample exists (a gap restarts the
// count): how the solver tests count real roots without the solvers.
template <class Value>
int signChangesOnBranches(int steps, const Value& value)
{
    int count = 0;
    for (int branch = 0; branch < 4; ++branch) {
        double previous = std::nan("");
        for (int step = 1; step < steps; ++step) {
            double g;
            if (!value(branch, step, g)) {
                previous = std::nan("");
                continue;
            }
            count += previous * g < 0.0;
            previous = g;
        }
    }
    return count;
}

}  // namespace minimal_scenes
