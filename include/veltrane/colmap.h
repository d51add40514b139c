// COLMAP's sparse models and feature databases, and the pose of a photograph in such a
// model. Models are read from either of COLMAP's forms (cameras, images, points3D as .txt
// or .bin); poses are COLMAP's cam_from_world (x_camera = R(q)·X + t, q = qw qx qy qz).
// Pixels are the library's: the centre of the top-left pixel at (0, 0). COLMAP puts it at
// (0.5, 0.5), so its keypoints and principal points are moved by −0.5 as they are read.
// A static library of its own (veltrane_colmap) over the pose library's public API.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltrane {
namespace colmap {

struct ModelCamera {
    std::uint32_t id = 0;
    Camera camera;  // principal point in the library's pixels
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct ModelImage {
    std::uint32_t id = 0;
    std::uint32_t cameraId = 0;
    std::string name;
    std::array<double, 4> quaternion{};  // cam_from_world rotation, qw qx qy qz as stored
    Vector3 translation{};               // cam_from_world translation
    std::vector<std::array<double, 2>> keypoints;  // library pixels
    std::vector<std::int64_t> pointIds;  // per keypoint: its 3D point, −1 for none
};

struct TrackElement {
    std::uint32_t imageId = 0;
    std::uint32_t keypointIndex = 0;
};

struct ModelPoint {
    std::uint64_t id = 0;
    Vector3 position{};
    std::array<std::uint8_t, 3> colour{};
    double error = 0.0;  // mean reprojection error, pixels
    std::vector<TrackElement> track;
};

// In the order of the files.
struct Model {
    std::vector<ModelCamera> cameras;
    std::vector<ModelImage> images;
    std::vector<ModelPoint> points;
};

enum class ModelFormat { automatic, text, binary };

// Reads cameras, images and points3D from the directory: automatic takes the .bin files
// when cameras.bin is there, else the .txt files. False with `error` naming the file, its
// line or byte offset and what was wrong: a malformed record, a count that the file is too
// short to hold (nothing is allocated from an unchecked count), a camera model the library
// lacks (by its name), an image whose camera or a track whose image or keypoint is missing.
bool readModel(const std::string& directory, Model& model, std::string& error,
                                 ModelFormat format = ModelFormat::automatic);

// R of the unit quaternion q / ‖q‖ (qw qx qy qz), row-major.
Matrix3 rotationOfQuaternion(const std::array<double, 4>& quaternion);

// The camera of COLMAP's model name and parameters as COLMAP writes them (principal point
// with the top-left pixel's centre at (0.5, 0.5)), in the library's pixels; false with
// `error` naming a model the library lacks.
bool cameraOfColmapParameters(const std::string& modelName, std::vector<double> parameters,
                                                Camera& camera, std::string& error);

// COLMAP's numeric camera model id (cameras.bin, database.db) by its name: "PINHOLE" for 1,
// "FOV" for 7; empty for an id COLMAP does not have.
std::string colmapModelName(std::int64_t modelId);

// ---- Localisation -----------------------------------------------------------------------

// Whether the build reads COLMAP's database.db (SQLite was found at configure time).
bool databaseSupported();

// One photograph's features as COLMAP extracted them: keypoints in library pixels and
// SIFT descriptors, 128 bytes a row.
struct ImageFeatures {
    std::uint32_t imageId = 0;
    std::string name;
    ModelCamera camera;
    std::vector<std::array<double, 2>> keypoints;
    std::vector<std::uint8_t> descriptors;  // keypoints.size() × 128
};

// An open database.db, read-only.
class Database {
public:
    // False with `error` when the file is not a COLMAP database or the build has no SQLite.
    bool open(const std::string& path, std::string& error);
    // The features of the image of this name (or id), its camera with them; false with
    // `error` when there is no such image, or its rows are malformed.
    bool features(const std::string& name, ImageFeatures& features, std::string& error) const;
    bool features(std::uint32_t imageId, ImageFeatures& features, std::string& error) const;
    // Every image's name, in id order.
    std::vector<std::string> imageNames() const;

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

struct LocalizationOptions {
    // Lowe's ratio: a match is kept when its distance is below this times the distance to
    // the nearest descriptor of any other 3D point.
    double ratio = 0.8;
    // Match against every descriptor of each point's track; otherwise against one per
    // point, its track's medoid (the descriptor nearest to the others), which is several
    // times quicker on long tracks.
    bool everyTrackDescriptor = false;
    // Fewer inliers than this are no pose ("inconsistent"): a photograph of another scene
    // gives scattered wrong matches of which a handful fit some pose by chance.
    std::size_t minimumInliers = 15;
    RobustPoseOptions robust;  // inlier threshold in pixels; seed; final fit
};

// The descriptors of a model's 3D points, built once and matched against many photographs
// (read-only: safe to share between threads).
class PointIndex {
public:
    // From the model and the descriptors of its images' keypoints in the database, the
    // images found by name; false with `error` when an image of the model is not in the
    // database or has another number of keypoints there.
    bool build(const Model& model, const Database& database, const LocalizationOptions& options, std::string& error);
    std::size_t pointCount() const { return positions_.size(); }
    std::size_t descriptorCount() const { return owners_.size(); }

    // Per query descriptor with a match: its keypoint and the point it matched (an index
    // into the model's points); ordered by descriptor distance, best first, one keypoint
    // per point (the nearest).
    struct Match {
        std::size_t keypoint;
        std::size_t point;
        std::uint32_t distanceSquared;
    };
    std::vector<Match> match(const ImageFeatures& query, double ratio) const;
    const Vector3& position(std::size_t point) const { return positions_[point]; }
    std::uint64_t pointId(std::size_t point) const { return ids_[point]; }

private:
    std::vector<std::uint8_t> descriptors_;  // descriptorCount × 128
    std::vector<std::int32_t> norms_;        // squared norm of each descriptor
    std::vector<std::uint32_t> owners_;      // the point of each descriptor
    std::vector<Vector3> positions_;
    std::vector<std::uint64_t> ids_;
};

struct Localization {
    std::string name;
    RobustPoseResult pose;  // status inconsistent below minimumInliers
    std::size_t matches = 0;
    // The correspondences the pose was estimated from (matched or, for a registered image,
    // its own), in the order of pose.inliers.
    std::vector<std::array<double, 2>> pixels;
    std::vector<Vector3> points;
    std::vector<std::uint64_t> pointIds;
    double matchingSeconds = 0.0;
    double poseSeconds = 0.0;
    std::string error;  // the features could not be read; the pose is then not attempted
};

// The pose of a photograph from its features: matched to the model's points, then the
// robust pose through its camera.
Localization localize(const PointIndex& index, const ImageFeatures& query,
                                        const LocalizationOptions& options = LocalizationOptions());

// Many photographs, on `threads` threads (0: every core); each result is that of
// localize on its own, bit for bit.
std::vector<Localization> localizeAll(const PointIndex& index,
                                                        const std::vector<ImageFeatures>& queries,
                                                        const LocalizationOptions& options = LocalizationOptions(),
                                                        unsigned threads = 0);

// The pose of a registered image re-estimated from its own keypoints' 3D points (a check
// of the model); `error` names an image the model lacks.
Localization relocalizeRegistered(const Model& model, const std::string& name,
                                                    const LocalizationOptions& options = LocalizationOptions());

// The angle in degrees between two rotations, and the distance between the camera centres
// −Rᵀt, of an estimate against a reference (cam_from_world both).
struct PoseDifference {
    double rotationDegrees = 0.0;
    double position = 0.0;
};
PoseDifference poseDifference(const Matrix3& rotation, const Vector3& translation,
                                                const Matrix3& referenceRotation, const Vector3& referenceTranslation);

}  // namespace colmap
}  // namespace veltrane
