// Seeded synthetic scenes with known ground truth for tests and benchmarks: a camera at the
// origin looking down +z, object points in their own frame with X_camera = R X_object + t,
// pixels at focal length 800 with Gaussian noise, and rays ((u - cx) / f, (v - cy) / f, 1).
// The same seed gives the same scene bit for bit on any conforming compiler: randomness comes
// from std::mt19937_64 only, turned into numbers by our own formulas (no std distributions).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace veltrane_scenes {

struct Vector3 {
    double x, y, z;
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator*(double s, const Vector3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vector3& a) { return std::sqrt(dot(a, a)); }

inline double cosineBetween(const Vector3& a, const Vector3& b) { return dot(a, b) / (norm(a) * norm(b)); }

// What one row of the distance solver is made of: the distances between the points of a
// triple (i the reference, j and k the pair) and the cosines between their rays from a
// camera centre at the origin.
struct Triple {
    double distanceJK, distanceIK, distanceIJ, cosineJK, cosineIK, cosineIJ;
};

inline Triple tripleSeenFromOrigin(const Vector3& i, const Vector3& j, const Vector3& k)
{
    return {norm(j - k), norm(i - k), norm(i - j), cosineBetween(j, k), cosineBetween(i, k),
            cosineBetween(i, j)};
}

// Row-major 3 x 3 rotation.
struct Rotation {
    std::array<double, 9> m;

    Vector3 apply(const Vector3& v) const
    {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    Vector3 applyTransposed(const Vector3& v) const
    {
        return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z};
    }
};

// Angle in degrees of the rotation that takes a to b, from ‖A − B‖_F = 2√2·sin(θ/2), which stays
// accurate for small angles where acos((trace(AᵀB) − 1) / 2) loses half the digits.
inline double rotationAngleDegrees(const Rotation& a, const Rotation& b)
{
    double sum = 0;
    for (int k = 0; k < 9; ++k)
        sum += (a.m[k] - b.m[k]) * (a.m[k] - b.m[k]);
    double half = std::sqrt(sum) / (2 * std::sqrt(2.0));
    return 2 * std::asin(half < 1 ? half : 1) * (180 / 3.14159265358979323846);
}

// Camera: 800 x 800 pixels, focal length 800, principal point in the middle (a 53.13° field of
// view). Points keep inside the 53° square pyramid |x / z|, |y / z| <= tan(26.5°), at depths 2 to 10.
constexpr double focalLength = 800;
constexpr double principalX = 400;
constexpr double principalY = 400;
constexpr double tanHalfFieldOfView = 0.4985816080534315;  // tan(26.5°)
constexpr double nearestDepth = 2;
constexpr double farthestDepth = 10;

enum class SceneKind {
    general,     // points spread through the viewing volume
    nearPlanar,  // on a tilted plane, off it by up to 0.3 % of the plane's depth
    planar,      // exactly on the plane z = 0 of the object frame
};

inline const char* sceneKindName(SceneKind kind)
{
    switch (kind) {
        case SceneKind::general: return "general";
        case SceneKind::nearPlanar: return "near-planar";
        case SceneKind::planar: return "planar";
    }
    return "?";
}

struct SceneOptions {
    unsigned pointCount = 10;
    SceneKind kind = SceneKind::general;
    double noisePixels = 0;  // standard deviation of the pixel noise
    double units = 1;        // scale of object coordinates, translation and distances
};

struct Scene {
    std::vector<Vector3> objectPoints;            // object frame, in units
    std::vector<Vector3> rays;                    // camera frame, from the noisy pixels, z = 1
    std::vector<std::array<double, 2>> pixels;    // noisy pixels (u, v)
    std::vector<double> distances;                // ‖R X + t‖ (noise-free), in units
    Rotation rotation;                            // object to camera
    Vector3 translation;                          // object origin in the camera frame, in units
};

// Uniform and normal numbers from the raw 64-bit engine output, identical everywhere.
class SceneRandom {
public:
    explicit SceneRandom(std::uint64_t seed) : engine_(seed) {}

    // 53 high bits scaled into [0, 1).
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }

    // Polar form of the Box–Muller transform: only sqrt and log, no trigonometric functions
    // whose last bit could differ between math libraries.
    double normal()
    {
        for (;;) {
            double a = uniform(-1, 1), b = uniform(-1, 1);
            double r2 = a * a + b * b;
            if (r2 > 0 && r2 < 1) return a * std::sqrt(-2 * std::log(r2) / r2);
        }
    }

    // Uniform on the unit sphere, by rejection from the cube.
    Vector3 unitVector()
    {
        for (;;) {
            Vector3 v{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
            double r2 = dot(v, v);
            if (r2 > 1e-6 && r2 <= 1) return (1 / std::sqrt(r2)) * v;
        }
    }

    // Uniform on SO(3): a unit quaternion uniform on the 3-sphere, by rejection from the 4-cube.
    Rotation rotation()
    {
        for (;;) {
            double w = uniform(-1, 1), x = uniform(-1, 1), y = uniform(-1, 1), z = uniform(-1, 1);
            double r2 = w * w + x * x + y * y + z * z;
            if (r2 < 1e-6 || r2 > 1) continue;
            double s = 1 / std::sqrt(r2);
            w *= s, x *= s, y *= s, z *= s;
            return {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                     2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                     2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
        }
    }

private:
    std::mt19937_64 engine_;
};

inline bool insideViewingVolume(const Vector3& p)
{
    return p.z >= nearestDepth && p.z <= farthestDepth && std::fabs(p.x) <= tanHalfFieldOfView * p.z &&
           std::fabs(p.y) <= tanHalfFieldOfView * p.z;
}

namespace detail {

// A point of the viewing volume, uniform in depth and in the image.
inline Vector3 pointInView(SceneRandom& random)
{
    double depth = random.uniform(nearestDepth, farthestDepth);
    return {depth * random.uniform(-tanHalfFieldOfView, tanHalfFieldOfView),
            depth * random.uniform(-tanHalfFieldOfView, tanHalfFieldOfView), depth};
}

// Pose of a plane seen obliquely: its normal (third column of R) turned 15°–60° away from the
// optical axis towards the camera, a random in-plane orientation, its origin t on the optical
// axis between depths 4 and 8. The object frame's plane z = 0 is the seen plane.
inline void planePose(SceneRandom& random, Rotation& rotation, Vector3& origin)
{
    Vector3 normal;
    for (;;) {
        normal = random.unitVector();
        double towardsCamera = -normal.z;  // cos of the tilt
        if (towardsCamera >= 0.5 && towardsCamera <= 0.9659258262890683) break;  // cos 60°, cos 15°
    }
    Vector3 axis = random.unitVector();
    Vector3 first = axis - dot(axis, normal) * normal;
    while (norm(first) < 0.1) {
        axis = random.unitVector();
        first = axis - dot(axis, normal) * normal;
    }
    first = (1 / norm(first)) * first;
    Vector3 second = cross(normal, first);
    rotation = {{first.x, second.x, normal.x, first.y, second.y, normal.y, first.z, second.z, normal.z}};
    origin = {0, 0, random.uniform(4, 8)};
}

}  // namespace detail

// Draws one scene from the random stream; successive calls give independent scenes.
inline Scene makeScene(SceneRandom& random, const SceneOptions& options)
{
    Scene scene;
    // Object points are made in unit scale first; scaling by the units factor comes last.
    std::vector<Vector3> camera;
    if (options.kind == SceneKind::general) {
        scene.rotation = random.rotation();
        scene.translation = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1)};
        while (scene.objectPoints.size() < options.pointCount) {
            Vector3 inCamera = detail::pointInView(random);
            Vector3 object = scene.rotation.applyTransposed(inCamera - scene.translation);
            // Recomputed forwards so that camera points, distances and pixels follow from the
            // object points exactly as a solver would see them.
            Vector3 seen = scene.rotation.apply(object) + scene.translation;
            if (!insideViewingVolume(seen)) continue;
            scene.objectPoints.push_back(object);
            camera.push_back(seen);
        }
    } else {
        detail::planePose(random, scene.rotation, scene.translation);
        Vector3 normal{scene.rotation.m[2], scene.rotation.m[5], scene.rotation.m[8]};
        double jitter = options.kind == SceneKind::nearPlanar ? 0.003 * scene.translation.z : 0;
        while (scene.objectPoints.size() < options.pointCount) {
            // Where a ray through a random pixel meets the plane.
            Vector3 ray{random.uniform(-tanHalfFieldOfView, tanHalfFieldOfView),
                        random.uniform(-tanHalfFieldOfView, tanHalfFieldOfView), 1};
            double along = dot(normal, scene.translation) / dot(normal, ray);
            Vector3 object = scene.rotation.applyTransposed(along * ray - scene.translation);
            object.z = jitter * random.uniform(-1, 1);
            Vector3 seen = scene.rotation.apply(object) + scene.translation;
            if (!(along > 0) || !insideViewingVolume(seen)) continue;
            scene.objectPoints.push_back(object);
            camera.push_back(seen);
        }
    }
    // Pixels come from the unit-scale points, so scenes that differ only in units have the same
    // rays bit for bit; distances come from the scaled points, so they are ‖R X + t‖ as given.
    scene.translation = options.units * scene.translation;
    for (std::size_t i = 0; i < camera.size(); ++i) {
        const Vector3& p = camera[i];
        double u = focalLength * (p.x / p.z) + principalX + options.noisePixels * random.normal();
        double v = focalLength * (p.y / p.z) + principalY + options.noisePixels * random.normal();
        scene.pixels.push_back({u, v});
        scene.rays.push_back({(u - principalX) / focalLength, (v - principalY) / focalLength, 1});
        scene.objectPoints[i] = options.units * scene.objectPoints[i];
        scene.distances.push_back(norm(scene.rotation.apply(scene.objectPoints[i]) + scene.translation));
    }
    return scene;
}

inline Scene makeScene(std::uint64_t seed, const SceneOptions& options)
{
    SceneRandom random(seed);
    return makeScene(random, options);
}

// How wrong correspondences are made: a pixel anywhere in the 800 × 800 image ("far"), or
// the true pixel moved 10–30 px in a random direction ("near", a match to a neighbouring
// feature, the harder case for a threshold of a few pixels).
enum class OutlierKind { far, near };

// Makes round(share × n) of the scene's correspondences wrong, the points chosen at random
// (their pixels and rays replaced, distances and pose kept as the truth); which ones, per
// point. The same seed gives the same outliers.
inline std::vector<bool> addOutliers(Scene& scene, std::uint64_t seed, double share, OutlierKind kind)
{
    SceneRandom random(seed);
    const std::size_t n = scene.pixels.size();
    std::vector<bool> outlier(n, false);
    const std::size_t wrong = std::size_t(std::lround(share * double(n)));
    for (std::size_t k = 0; k < wrong;) {
        const std::size_t i = std::size_t(random.uniform() * double(n));
        if (outlier[i])
            continue;
        outlier[i] = true;
        ++k;
        std::array<double, 2>& pixel = scene.pixels[i];
        if (kind == OutlierKind::near) {
            const double shift = random.uniform(10, 30), angle = random.uniform(0, 6.283185307179586);
            pixel = {pixel[0] + shift * std::cos(angle), pixel[1] + shift * std::sin(angle)};
        } else {
            pixel = {random.uniform(0, 800), random.uniform(0, 800)};
        }
        scene.rays[i] = {(pixel[0] - principalX) / focalLength, (pixel[1] - principalY) / focalLength, 1};
    }
    return outlier;
}

// Copies points into another three-double point type, e.g. CVeltrane::point3d or cv::Point3d.
template <class Point>
std::vector<Point> convertPoints(const std::vector<Vector3>& points)
{
    std::vector<Point> converted;
    converted.reserve(points.size());
    for (const Vector3& p : points) converted.push_back(Point{p.x, p.y, p.z});
    return converted;
}

}  // namespace veltrane_scenes
