// Localisation in the stored castel model (tests/data/colmap/castel): photographs of the
// scene posed as COLMAP's image_registrator posed them, photographs of other scenes given
// no pose, the matches those of a naive nearest-neighbour search written here, the batch
// equal to single calls bit for bit, a registered image re-estimated near its own pose,
// and the database's refusals named.
#include <veltrane/colmap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace veltrane;
using namespace veltrane::colmap;

const std::string castel = std::string(VELTRANE_COLMAP_DATA) + "/castel";

struct Reference {
    std::array<double, 4> quaternion;
    Vector3 translation;
};

std::map<std::string, Reference> referencePoses()
{
    std::map<std::string, Reference> poses;
    std::ifstream file(castel + "/reference_poses.txt");
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        Reference pose{};
        fields >> name;
        for (double& q : pose.quaternion)
            fields >> q;
        for (double& t : pose.translation)
            fields >> t;
        poses[name] = pose;
    }
    return poses;
}

class CastelModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!databaseSupported())
            return;
        std::string error;
        ASSERT_TRUE(readModel(castel + "/model", model, error)) << error;
        ASSERT_TRUE(database.open(castel + "/database.db", error)) << error;
        ASSERT_TRUE(index.build(model, database, LocalizationOptions(), error)) << error;
    }
    void SetUp() override
    {
        if (!databaseSupported())
            GTEST_SKIP() << "built without SQLite";
    }
    static ImageFeatures features(const std::string& name)
    {
        ImageFeatures query;
        std::string error;
        EXPECT_TRUE(database.features(name, query, error)) << error;
        return query;
    }
    static Model model;
    static Database database;
    static PointIndex index;
};
Model CastelModel::model;
Database CastelModel::database;
PointIndex CastelModel::index;

const char* const queries[] = {"image_0001.pgm", "image_0015.pgm", "image_0029.pgm"};
const char* const negatives[] = {"klimt.png", "cube_0000.pgm"};

TEST_F(CastelModel, PhotographsOfTheSceneArePosedAsColmapRegisteredThem)
{
    EXPECT_EQ(index.pointCount(), model.points.size());
    const std::map<std::string, Reference> references = referencePoses();
    for (const char* name : queries) {
        SCOPED_TRACE(name);
        const Localization result = localize(index, features(name));
        ASSERT_EQ(result.pose.status, PoseStatus::solved) << result.pose.message;
        // Most matches are right on this sequence of small steps (observed: over 90 %).
        EXPECT_GT(result.pose.inlierCount, 0.8 * double(result.matches));
        const Reference& reference = references.at(name);
        const PoseDifference difference = poseDifference(result.pose.rotation, result.pose.translation,
                                                         rotationOfQuaternion(reference.quaternion),
                                                         reference.translation);
        // COLMAP's pose and this one are different robust fits to matches of the same
        // features (observed on these three: 0.026° to 0.073°; docs/localization.md has
        // the whole sequence). The castle is about 32 model units from the camera: 0.1
        // units is 0.3 % of that (observed: 0.017 to 0.058).
        EXPECT_LT(difference.rotationDegrees, 0.1);
        EXPECT_LT(difference.position, 0.1);
    }
}

TEST_F(CastelModel, PhotographsOfOtherScenesGetNoPose)
{
    for (const char* name : negatives) {
        SCOPED_TRACE(name);
        const Localization result = localize(index, features(name));
        EXPECT_NE(result.pose.status, PoseStatus::solved) << result.pose.inlierCount << " inliers";
        EXPECT_FALSE(result.pose.message.empty());
    }
}

TEST_F(CastelModel, ManyPhotographsOnThreadsGiveTheSingleResultsBitForBit)
{
    std::vector<ImageFeatures> all;
    for (const char* name : queries)
        all.push_back(features(name));
    for (const char* name : negatives)
        all.push_back(features(name));
    const std::vector<Localization> batch = localizeAll(index, all, LocalizationOptions(), 3);
    ASSERT_EQ(batch.size(), all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE(all[k].name);
        const Localization single = localize(index, all[k]);
        EXPECT_EQ(batch[k].name, all[k].name);
        EXPECT_EQ(batch[k].pose.status, single.pose.status);
        EXPECT_EQ(batch[k].pose.rotation, single.pose.rotation);
        EXPECT_EQ(batch[k].pose.translation, single.pose.translation);
        EXPECT_EQ(batch[k].pose.inliers, single.pose.inliers);
        EXPECT_EQ(batch[k].pointIds, single.pointIds);
    }
}

// The reference: every track descriptor, distances as Σ(a − b)², the nearest and the
// nearest of another point, the ratio test, then the nearest keypoint of each point.
TEST_F(CastelModel, MatchesAreTheExactNearestNeighboursThatPassTheRatioTest)
{
    LocalizationOptions options;
    options.everyTrackDescriptor = true;
    PointIndex every;
    std::string error;
    ASSERT_TRUE(every.build(model, database, options, error)) << error;
    EXPECT_GT(every.descriptorCount(), 5 * every.pointCount());

    std::map<std::uint32_t, ImageFeatures> images;
    for (const ModelImage& image : model.images)
        ASSERT_TRUE(database.features(image.id, images[image.id], error)) << error;
    // The first 60 keypoints of a query keep the naive search short (under the sanitizers too).
    ImageFeatures query = features("image_0015.pgm");
    query.keypoints.resize(60);
    query.descriptors.resize(60 * 128);
    const double ratio = 0.8;
    std::map<std::uint64_t, std::pair<long, std::size_t>> nearestOfPoint;  // point → (distance, keypoint)
    for (std::size_t k = 0; k < query.keypoints.size(); ++k) {
        long best = -1, second = -1;
        std::uint64_t bestPoint = 0;
        for (const ModelPoint& point : model.points) {
            long nearest = -1;
            for (const TrackElement& element : point.track) {
                long sum = 0;
                for (int i = 0; i < 128; ++i) {
                    const long d = long(query.descriptors[128 * k + i]) -
                                   long(images[element.imageId].descriptors[128 * element.keypointIndex + i]);
                    sum += d * d;
                }
                if (nearest < 0 || sum < nearest)
                    nearest = sum;
            }
            if (best < 0 || nearest < best) {
                second = best;
                best = nearest;
                bestPoint = point.id;
            } else if (second < 0 || nearest < second) {
                second = nearest;
            }
        }
        if (!(double(best) < ratio * ratio * double(second)))
            continue;
        auto found = nearestOfPoint.find(bestPoint);
        if (found == nearestOfPoint.end() || best < found->second.first)
            nearestOfPoint[bestPoint] = {best, k};
    }
    std::set<std::pair<std::size_t, std::uint64_t>> expected, found;
    for (const auto& entry : nearestOfPoint)
        expected.insert({entry.second.second, entry.first});
    for (const PointIndex::Match& match : every.match(query, ratio))
        found.insert({match.keypoint, every.pointId(match.point)});
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(found, expected);
}

TEST(RegisteredImage, IsReEstimatedNearItsOwnPose)
{
    Model model;
    std::string error;
    ASSERT_TRUE(readModel(castel + "/model", model, error)) << error;
    const Localization result = relocalizeRegistered(model, "image_0014.pgm");
    ASSERT_EQ(result.pose.status, PoseStatus::solved) << result.pose.message;
    const ModelImage* image = nullptr;
    for (const ModelImage& candidate : model.images)
        if (candidate.name == "image_0014.pgm")
            image = &candidate;
    ASSERT_NE(image, nullptr);
    const PoseDifference difference = poseDifference(result.pose.rotation, result.pose.translation,
                                                     rotationOfQuaternion(image->quaternion), image->translation);
    // The points were triangulated and bundle adjusted with this image's keypoints: the
    // pose that fits them best is COLMAP's own to its refinement's tolerance.
    EXPECT_LT(difference.rotationDegrees, 1e-3);
    EXPECT_LT(difference.position, 1e-3);
    EXPECT_EQ(relocalizeRegistered(model, "image_0001.pgm").error,
              "no registered image named 'image_0001.pgm' in the model");
}

TEST(PoseDifferenceOf, AKnownRotationAndShift)
{
    // A rotation by 0.01° about z and the centre moved by (3, 4, 0)·1e-3.
    const double angle = 0.01 * 3.14159265358979323846 / 180.0;
    const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Matrix3 turned = {std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1};
    const PoseDifference difference = poseDifference(identity, {-3e-3, -4e-3, 0}, turned, {0, 0, 0});
    EXPECT_NEAR(difference.rotationDegrees, 0.01, 1e-12);
    EXPECT_NEAR(difference.position, 5e-3, 1e-15);
}

TEST(ColmapDatabase, RefusalsAreNamed)
{
    Database database;
    std::string error;
    if (!databaseSupported()) {
        EXPECT_FALSE(database.open(castel + "/database.db", error));
        EXPECT_NE(error.find("not built"), std::string::npos) << error;
        return;
    }
    const std::string notADatabase = castel + "/reference_poses.txt";
    EXPECT_FALSE(database.open(notADatabase, error));
    EXPECT_NE(error.find(notADatabase), std::string::npos) << error;
    EXPECT_NE(error.find("not a COLMAP database"), std::string::npos) << error;
    EXPECT_FALSE(database.open(castel + "/missing.db", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    ASSERT_TRUE(database.open(castel + "/database.db", error)) << error;
    ImageFeatures features;
    EXPECT_FALSE(database.features("no_such_image.png", features, error));
    EXPECT_NE(error.find("no image named 'no_such_image.png'"), std::string::npos) << error;
    // An image whose features the excerpt left out reads as one without features.
    ASSERT_TRUE(database.features("image_0003.pgm", features, error)) << error;
    EXPECT_TRUE(features.keypoints.empty());
    EXPECT_EQ(features.camera.camera.model, CameraModel::pinhole);
    EXPECT_EQ(features.camera.camera.parameters[2], 312.6889953613 - 0.5);
}

}  // namespace
