// The pose of a photograph in a COLMAP model: its SIFT descriptors matched to those of the
// model's 3D points by exact nearest neighbours with Lowe's ratio test (Lowe 2004, §7.1),
// then the robust pose through its camera. The nearest neighbours are a brute force over
// the uint8 descriptors: ‖q − m‖² = ‖q‖² + ‖m‖² − 2·q·m in 32-bit integers, exact, so the
// matches are the same on every build and thread, and at a few thousand points quicker
// than building a tree whose search in 128 dimensions visits most of them anyway.
#include <veltrane/colmap.h>
#include <veltrane/parallel.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace veltrane {
namespace colmap {

namespace {

constexpr std::size_t descriptorBytes = 128;

std::int32_t squaredNorm(const std::uint8_t* a)
{
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < descriptorBytes; ++i)
        sum += std::int32_t(a[i]) * std::int32_t(a[i]);
    return sum;
}

std::int32_t squaredDistance(const std::uint8_t* a, const std::uint8_t* b)
{
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < descriptorBytes; ++i) {
        const std::int32_t d = std::int32_t(a[i]) - std::int32_t(b[i]);
        sum += d * d;
    }
    return sum;
}

// The nearest descriptor of the index to q, and the nearest of any other point's: the
// inner loop of matching, compiled for AVX2 as well where the compiler can choose at run
// time (integer arithmetic: the same result either way).
struct Nearest {
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    std::int32_t second = std::numeric_limits<std::int32_t>::max();
    std::uint32_t owner = 0;
};

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
Nearest
nearestOf(const std::uint8_t* q, std::int32_t queryNorm, const std::uint8_t* descriptors, const std::int32_t* norms,
          const std::uint32_t* owners, std::size_t count)
{
    Nearest nearest;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* m = descriptors + k * descriptorBytes;
        std::int32_t dot = 0;
        for (std::size_t i = 0; i < descriptorBytes; ++i)
            dot += std::int32_t(q[i]) * std::int32_t(m[i]);
        const std::int32_t distance = queryNorm + norms[k] - 2 * dot;
        if (distance < nearest.best) {
            if (owners[k] != nearest.owner)
                nearest.second = nearest.best;
            nearest.best = distance;
            nearest.owner = owners[k];
        } else if (distance < nearest.second && owners[k] != nearest.owner) {
            nearest.second = distance;
        }
    }
    return nearest;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The robust pose of the correspondences, refused as inconsistent below the inlier count
// that a photograph of another scene reaches by chance.
void estimate(Localization& result, const Camera& camera, const LocalizationOptions& options, bool ordered)
{
    const std::size_t n = result.points.size();
    const auto start = std::chrono::steady_clock::now();
    if (n < 4) {
        result.pose.status = PoseStatus::tooFewPoints;
        result.pose.message = std::to_string(n) + " correspondence" + (n == 1 ? "" : "s") +
                              " with the model's points; the pose needs at least 4";
        return;
    }
    RobustPoseOptions robust = options.robust;
    robust.ordered = ordered;
    result.pose = estimatePoseRobust(n, result.points.front().data(), result.pixels.front().data(), camera, robust);
    if (result.pose.status == PoseStatus::solved && result.pose.inlierCount < options.minimumInliers) {
        result.pose.status = PoseStatus::inconsistent;
        result.pose.message = "only " + std::to_string(result.pose.inlierCount) + " of " + std::to_string(n) +
                              " correspondences fit one pose (at least " + std::to_string(options.minimumInliers) +
                              " needed): the photograph does not show this model's scene";
    }
    result.poseSeconds = secondsSince(start);
}

}  // namespace

bool PointIndex::build(const Model& model, const Database& database, const LocalizationOptions& options,
                       std::string& error)
{
    *this = PointIndex();
    std::unordered_map<std::uint32_t, std::size_t> imageOf;
    for (std::size_t k = 0; k < model.images.size(); ++k)
        imageOf[model.images[k].id] = k;
    // Each image's descriptors, read once, by name: COLMAP numbers the images of a
    // database in the order its threads finish them, so ids differ between databases of
    // the same photographs, names and keypoints do not.
    std::vector<ImageFeatures> features(model.images.size());
    for (std::size_t k = 0; k < model.images.size(); ++k) {
        const ModelImage& image = model.images[k];
        if (!database.features(image.name, features[k], error))
            return false;
        if (features[k].keypoints.size() != image.keypoints.size()) {
            error = image.name + " has " + std::to_string(image.keypoints.size()) + " keypoints in the model but " +
                    std::to_string(features[k].keypoints.size()) + " in the database: not the database of this model";
            return false;
        }
    }
    std::vector<const std::uint8_t*> track;
    for (std::size_t p = 0; p < model.points.size(); ++p) {
        const ModelPoint& point = model.points[p];
        track.clear();
        for (const TrackElement& element : point.track) {
            const auto image = imageOf.find(element.imageId);
            const ImageFeatures* source = image == imageOf.end() ? nullptr : &features[image->second];
            if (!source || element.keypointIndex >= source->keypoints.size()) {
                error = "point " + std::to_string(point.id) + ": keypoint " + std::to_string(element.keypointIndex) +
                        " of image " + std::to_string(element.imageId) + " has no descriptor in the database";
                return false;
            }
            track.push_back(source->descriptors.data() + element.keypointIndex * descriptorBytes);
        }
        if (track.empty())
            continue;
        if (!options.everyTrackDescriptor) {
            // The medoid: the track's descriptor with the least sum of squared distances to
            // the others (the first of equals).
            std::size_t medoid = 0;
            std::int64_t least = std::numeric_limits<std::int64_t>::max();
            for (std::size_t a = 0; a < track.size(); ++a) {
                std::int64_t sum = 0;
                for (std::size_t b = 0; b < track.size(); ++b)
                    sum += squaredDistance(track[a], track[b]);
                if (sum < least) {
                    least = sum;
                    medoid = a;
                }
            }
            track = {track[medoid]};
        }
        for (const std::uint8_t* descriptor : track) {
            descriptors_.insert(descriptors_.end(), descriptor, descriptor + descriptorBytes);
            norms_.push_back(squaredNorm(descriptor));
            owners_.push_back(static_cast<std::uint32_t>(positions_.size()));
        }
        positions_.push_back(point.position);
        ids_.push_back(point.id);
    }
    return true;
}

std::vector<PointIndex::Match> PointIndex::match(const ImageFeatures& query, double ratio) const
{
    std::vector<Match> matches;
    const std::size_t count = query.descriptors.size() / descriptorBytes;
    const double ratioSquared = ratio * ratio;
    // The nearest query keypoint of each point, so that no point is used twice.
    std::vector<std::size_t> matchOf(positions_.size(), std::numeric_limits<std::size_t>::max());
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* q = query.descriptors.data() + k * descriptorBytes;
        const Nearest nearest = nearestOf(q, squaredNorm(q), descriptors_.data(), norms_.data(), owners_.data(),
                                          owners_.size());
        if (nearest.best == std::numeric_limits<std::int32_t>::max() ||
            !(double(nearest.best) < ratioSquared * double(nearest.second)))
            continue;
        std::size_t& slot = matchOf[nearest.owner];
        if (slot != std::numeric_limits<std::size_t>::max()) {
            if (matches[slot].distanceSquared <= std::uint32_t(nearest.best))
                continue;
            matches[slot] = {k, nearest.owner, std::uint32_t(nearest.best)};
        } else {
            slot = matches.size();
            matches.push_back({k, nearest.owner, std::uint32_t(nearest.best)});
        }
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.distanceSquared < b.distanceSquared; });
    return matches;
}

Localization localize(const PointIndex& index, const ImageFeatures& query, const LocalizationOptions& options)
{
    Localization result;
    result.name = query.name;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PointIndex::Match> matches = index.match(query, options.ratio);
    result.matches = matches.size();
    for (const PointIndex::Match& match : matches) {
        result.pixels.push_back(query.keypoints[match.keypoint]);
        result.points.push_back(index.position(match.point));
        result.pointIds.push_back(index.pointId(match.point));
    }
    result.matchingSeconds = secondsSince(start);
    // Best matches first: the sampler draws from them first.
    estimate(result, query.camera.camera, options, true);
    return result;
}

std::vector<Localization> localizeAll(const PointIndex& index, const std::vector<ImageFeatures>& queries,
                                      const LocalizationOptions& options, unsigned threads)
{
    std::vector<Localization> results(queries.size());
    parallelFor(queries.size(), threadCountFor(queries.size(), threads), 1,
                [&](std::size_t item, unsigned) { results[item] = localize(index, queries[item], options); });
    return results;
}

Localization relocalizeRegistered(const Model& model, const std::string& name, const LocalizationOptions& options)
{
    Localization result;
    result.name = name;
    const auto image = std::find_if(model.images.begin(), model.images.end(),
                                    [&](const ModelImage& candidate) { return candidate.name == name; });
    if (image == model.images.end()) {
        result.error = "no registered image named '" + name + "' in the model";
        return result;
    }
    const auto camera = std::find_if(model.cameras.begin(), model.cameras.end(),
                                     [&](const ModelCamera& candidate) { return candidate.id == image->cameraId; });
    if (camera == model.cameras.end()) {
        result.error = "image '" + name + "' names camera " + std::to_string(image->cameraId) + ", which the model lacks";
        return result;
    }
    std::unordered_map<std::uint64_t, std::size_t> pointOf;
    for (std::size_t k = 0; k < model.points.size(); ++k)
        pointOf[model.points[k].id] = k;
    for (std::size_t k = 0; k < image->keypoints.size(); ++k) {
        if (image->pointIds[k] < 0)
            continue;
        const auto point = pointOf.find(static_cast<std::uint64_t>(image->pointIds[k]));
        if (point == pointOf.end())
            continue;
        result.pixels.push_back(image->keypoints[k]);
        result.points.push_back(model.points[point->second].position);
        result.pointIds.push_back(model.points[point->second].id);
    }
    result.matches = result.points.size();
    estimate(result, camera->camera, options, false);
    return result;
}

PoseDifference poseDifference(const Matrix3& rotation, const Vector3& translation, const Matrix3& referenceRotation,
                              const Vector3& referenceTranslation)
{
    // The relative rotation D = R·R_refᵀ: its angle from atan2(‖axial part‖, (tr D − 1)/2),
    // accurate near zero where acos is not.
    double d[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d[3 * r + c] = rotation[3 * r] * referenceRotation[3 * c] + rotation[3 * r + 1] * referenceRotation[3 * c + 1] +
                           rotation[3 * r + 2] * referenceRotation[3 * c + 2];
    const double sx = d[7] - d[5], sy = d[2] - d[6], sz = d[3] - d[1];
    const double angle = std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz), 0.5 * (d[0] + d[4] + d[8] - 1.0));
    PoseDifference difference;
    difference.rotationDegrees = angle * 180.0 / 3.14159265358979323846;
    double squared = 0.0;
    for (int a = 0; a < 3; ++a) {
        // Camera centres −Rᵀ·t.
        const double c = -(rotation[a] * translation[0] + rotation[3 + a] * translation[1] + rotation[6 + a] * translation[2]);
        const double cRef = -(referenceRotation[a] * referenceTranslation[0] +
                              referenceRotation[3 + a] * referenceTranslation[1] +
                              referenceRotation[6 + a] * referenceTranslation[2]);
        squared += (c - cRef) * (c - cRef);
    }
    difference.position = std::sqrt(squared);
    return difference;
}

}  // namespace colmap
}  // namespace veltrane
