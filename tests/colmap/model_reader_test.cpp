// The reader of COLMAP models: the text and binary forms that COLMAP's model_converter
// wrote of one model give the same values, the pixel convention is moved as stated, the
// real model's references agree with each other and with its stored errors, and malformed
// files are refused with a reason that names the file and the fault.
#include <veltrane/colmap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace veltrane;
using namespace veltrane::colmap;

// The constants below are built from this one while the program starts. Within a source file,
// initialisation follows the order of definition, so this must stay first.
const std::string dataDirectory = VELTRANE_COLMAP_DATA;
const std::string tinyText = dataDirectory + "/tiny/txt";
const std::string tinyBinary = dataDirectory + "/tiny/bin";
const std::string castelModel = dataDirectory + "/castel/model";

// Returns by value, so a failed load is reported with EXPECT_TRUE; ASSERT_TRUE needs a function
// returning void. The caller therefore goes on with whatever model was left, and must assert the
// sizes before it indexes records.
Model read(const std::string& directory, ModelFormat format = ModelFormat::automatic)
{
    Model model;
    std::string error;
    EXPECT_TRUE(readModel(directory, model, error, format)) << error;
    return model;
}

// Sorts a copy, so the model passed in keeps the order it was read in. The record type needs an id
// member. Ids must be unique, as std::sort leaves the order of equal ids unspecified and the
// pairwise comparison would then mean nothing.
template <class T>
std::vector<T> byId(std::vector<T> records)
{
    std::sort(records.begin(), records.end(), [](const T& a, const T& b) { return a.id < b.id; });
    return records;
}

TEST(ColmapModel, TextAndBinaryFormsOfOneModelGiveIdenticalValues)
{
    // Naming the format makes this load fail if the text form cannot be read, where automatic
    // detection might choose another form.
    const Model text = read(tinyText, ModelFormat::text);
    const Model binary = read(tinyBinary);  // automatic: the .bin files
    // The literal counts keep two equally empty models from passing as identical. The assertions
    // after them make the sizes equal, which the loops rely on when they index the binary records
    // with k from the text ones.
    ASSERT_EQ(text.cameras.size(), 3u);
    ASSERT_EQ(text.images.size(), 4u);
    ASSERT_FALSE(text.points.empty());
    ASSERT_EQ(binary.cameras.size(), text.cameras.size());
    ASSERT_EQ(binary.images.size(), text.images.size());
    ASSERT_EQ(binary.points.size(), text.points.size());
    // COLMAP orders the records of each form its own way: compared by id, every value
    // exactly (the text holds 17 significant digits).
    const auto textCameras = byId(text.cameras), binaryCameras = byId(binary.cameras);
    for (std::size_t k = 0; k < textCameras.size(); ++k) {
        SCOPED_TRACE("camera " + std::to_string(textCameras[k].id));
        EXPECT_EQ(binaryCameras[k].id, textCameras[k].id);
        EXPECT_EQ(binaryCameras[k].camera.model, textCameras[k].camera.model);
        // Both sides have already had the principal point moved by the reader, so exact equality
        // also shows that the two forms get the same shift.
        EXPECT_EQ(binaryCameras[k].camera.parameters, textCameras[k].camera.parameters);
        EXPECT_EQ(binaryCameras[k].width, textCameras[k].width);
        EXPECT_EQ(binaryCameras[k].height, textCameras[k].height);
    }
    const auto textImages = byId(text.images), binaryImages = byId(binary.images);
    for (std::size_t k = 0; k < textImages.size(); ++k) {
        SCOPED_TRACE("image " + textImages[k].name);
        EXPECT_EQ(binaryImages[k].id, textImages[k].id);
        EXPECT_EQ(binaryImages[k].cameraId, textImages[k].cameraId);
        EXPECT_EQ(binaryImages[k].name, textImages[k].name);
        EXPECT_EQ(binaryImages[k].quaternion, textImages[k].quaternion);
        EXPECT_EQ(binaryImages[k].translation, textImages[k].translation);
        EXPECT_EQ(binaryImages[k].keypoints, textImages[k].keypoints);
        EXPECT_EQ(binaryImages[k].pointIds, textImages[k].pointIds);
    }
    const auto textPoints = byId(text.points), binaryPoints = byId(binary.points);
    for (std::size_t k = 0; k < textPoints.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(textPoints[k].id));
        EXPECT_EQ(binaryPoints[k].id, textPoints[k].id);
        EXPECT_EQ(binaryPoints[k].position, textPoints[k].position);
        EXPECT_EQ(binaryPoints[k].colour, textPoints[k].colour);
        EXPECT_EQ(binaryPoints[k].error, textPoints[k].error);
        // Asserted, not expected, because the loop below indexes the binary track up to the length
        // of the text one. Track elements are compared in stored order, without sorting.
        ASSERT_EQ(binaryPoints[k].track.size(), textPoints[k].track.size());
        for (std::size_t e = 0; e < textPoints[k].track.size(); ++e) {
            EXPECT_EQ(binaryPoints[k].track[e].imageId, textPoints[k].track[e].imageId);
            EXPECT_EQ(binaryPoints[k].track[e].keypointIndex, textPoints[k].track[e].keypointIndex);
        }
    }
}

// Values as tiny/txt writes them, moved to the library's pixels (the top-left pixel's
// centre at 0, 0, half a pixel up and left of COLMAP's).
TEST(ColmapModel, PrincipalPointsAndKeypointsAreMovedHalfAPixel)
{
    const Model model = read(tinyText, ModelFormat::text);
    // The map holds pointers into model.cameras, so the model must outlive it and its camera
    // vector must not be resized meanwhile.
    std::map<std::uint32_t, const ModelCamera*> cameras;
    for (const ModelCamera& camera : model.cameras)
        cameras[camera.id] = &camera;
    EXPECT_EQ(cameras[1]->camera.model, CameraModel::pinhole);
    // The parameters are two focal lengths, then the principal point, and only the last two move.
    // The shift is left as a subtraction so that the expected value is the file's number less 0.5
    // in double arithmetic, compared exactly.
    EXPECT_EQ(cameras[1]->camera.parameters,
              (std::vector<double>{615.16748046880002, 615.1675415039, 312.68899536129999 - 0.5, 243.93737792970001 - 0.5}));
    EXPECT_EQ(cameras[2]->camera.model, CameraModel::opencvFisheye);
    EXPECT_EQ(cameras[2]->camera.parameters,
              (std::vector<double>{300.5, 301.25, 320.0, 240.25, 0.125, -0.0625, 0.03125, -0.015625}));
    EXPECT_EQ(cameras[3]->camera.model, CameraModel::simpleRadial);
    // This model has a single focal length, so the principal point sits at indices 1 and 2, not 2
    // and 3. The file's 384.75 becomes 384.25, while the focal length and the distortion
    // coefficient stay as written.
    EXPECT_EQ(cameras[3]->camera.parameters, (std::vector<double>{900.5, 511.75, 384.25, -0.087499999999999994}));
    EXPECT_EQ(cameras[3]->width, 1024u);
    EXPECT_EQ(cameras[3]->height, 768u);

    const auto image = std::find_if(model.images.begin(), model.images.end(),
                                    [](const ModelImage& candidate) { return candidate.id == 1; });
    // Stops the test before the iterator is dereferenced if no image has the id.
    ASSERT_NE(image, model.images.end());
    EXPECT_EQ(image->name, "image_0000.pgm");
    // The scalar part comes first: 0.99990 with three small components is a turn of about 1.6
    // degrees from the identity.
    EXPECT_EQ(image->quaternion, (std::array<double, 4>{0.9999059315830835, 4.2891306697285691e-05,
                                                        -0.01330439215916706, -0.0033345606272722175}));
    ASSERT_GE(image->keypoints.size(), 2u);
    EXPECT_EQ(image->keypoints[0], (std::array<double, 2>{117.96982574462891 - 0.5, 2.4861741065979004 - 0.5}));
    // pointIds runs parallel to keypoints: entry 0 is the id of the point that keypoint 0
    // observes.
    EXPECT_EQ(image->pointIds[0], 2446);
    // The image without keypoints has an empty second line.
    const auto empty = std::find_if(model.images.begin(), model.images.end(),
                                    [](const ModelImage& candidate) { return candidate.id == 7; });
    ASSERT_NE(empty, model.images.end());
    EXPECT_EQ(empty->name, "without_keypoints.pgm");
    EXPECT_TRUE(empty->keypoints.empty());
}

// A property of the real model independent of the reader's code: each point projected by
// its track's poses (cam_from_world, R of the quaternion) and the camera lands on the
// track's keypoints with the mean error COLMAP stored for it.
TEST(ColmapModel, RealModelReprojectsWithTheErrorsColmapStored)
{
    const Model model = read(castelModel);
    // With exactly one camera, the projection below can use cameras[0] for each image without
    // looking up its cameraId.
    ASSERT_EQ(model.cameras.size(), 1u);
    ASSERT_EQ(model.images.size(), 15u);
    ASSERT_EQ(model.points.size(), 2467u);
    std::map<std::uint32_t, const ModelImage*> images;
    for (const ModelImage& image : model.images)
        images[image.id] = &image;
    // Holds the worst disagreement over the points, so one bad point fails the test instead of
    // being averaged away.
    double largestGap = 0.0;
    for (const ModelPoint& point : model.points) {
        double sum = 0.0;
        for (const TrackElement& element : point.track) {
            const ModelImage& image = *images.at(element.imageId);
            // Checks the references in both directions: the track names a keypoint, and that
            // keypoint must name the point back. The cast is there because pointIds are signed
            // while point ids are not. An unknown image id or keypoint index makes at() throw,
            // which fails the test.
            ASSERT_EQ(image.pointIds.at(element.keypointIndex), static_cast<std::int64_t>(point.id));
            const Matrix3 r = rotationOfQuaternion(image.quaternion);
            std::array<double, 3> x{};
            // Computes x = R·X + t, the point in camera coordinates. The matrix is stored row by
            // row, so row a starts at index 3a.
            for (int a = 0; a < 3; ++a)
                x[a] = r[3 * a] * point.position[0] + r[3 * a + 1] * point.position[1] + r[3 * a + 2] * point.position[2] +
                       image.translation[a];
            std::array<double, 2> pixel{};
            ASSERT_TRUE(projectPoint(model.cameras[0].camera, x, pixel));
            const std::array<double, 2>& keypoint = image.keypoints[element.keypointIndex];
            // Adds the plain distance in pixels, not its square. The projection and the keypoint
            // are both in the library's pixel convention, so the half-pixel shift cancels and
            // needs no correction here.
            sum += std::hypot(pixel[0] - keypoint[0], pixel[1] - keypoint[1]);
        }
        // Compares the mean distance over the track with the stored error. Distances of 0.4 and
        // 0.6 px against a stored 0.5 give a gap of 0.
        largestGap = std::max(largestGap, std::abs(sum / double(point.track.size()) - point.error));
    }
    // COLMAP's errors are of the same poses and points, up to its last refinement's update
    // (observed: below 1e-3 px).
    EXPECT_LT(largestGap, 1e-2);
}

// ---- Malformed files ----

std::string fileText(const std::string& path)
{
    // Binary mode keeps the bytes unchanged, which both the .bin files and the offsets used by the
    // cases depend on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// A copy of one form of the tiny model in a directory of its own, one file changed.
std::string changedCopy(const std::string& source, const std::string& extension, const std::string& file,
                        const std::function<void(std::string&)>& change)
{
    // The process id separates cases that run in parallel processes. For a parameterised test,
    // name() has the form test/case, so the slash adds a directory level, which mkdir -p creates.
    const std::string directory = ::testing::TempDir() + "colmap_model_" + std::to_string(getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removing the directory first keeps files of an earlier run with the same process id out of
    // the copy.
    std::string command = "rm -rf '" + directory + "' && mkdir -p '" + directory + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The file argument must be one of these names without its extension. With another name
    // nothing would be changed, and the reader would accept the copy.
    for (const char* name : {"cameras", "images", "points3D"}) {
        std::string text = fileText(source + "/" + name + "." + extension);
        if (file == name)
            change(text);
        writeText(directory + "/" + name + "." + extension, text);
    }
    return directory;
}

// Overwrites bytes in place in the host's byte order and never lengthens the file. T is written
// out at the calls because it sets how many bytes are replaced. memcpy is used because fields may
// lie at unaligned offsets, such as the 32-bit id after a name of odd length.
template <class T>
void putAt(std::string& bytes, std::size_t offset, T value)
{
    ASSERT_LE(offset + sizeof(T), bytes.size());
    std::memcpy(&bytes[offset], &value, sizeof(T));
}

// Fails when the text to replace is absent, so a case cannot run on an unchanged file if the test
// data is edited. Only the first match changes, so the search text must carry enough of its
// surroundings to hit the intended record.
void replaceFirst(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// One way to spoil the tiny model and the message it must cause. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct MalformedCase {
    const char* name;
    const char* form;  // "txt" or "bin"
    const char* file;
    std::function<void(std::string&)> change;
    const char* reason;  // a part of the message
};

class MalformedModel : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedModel, IsRefusedWithItsReason)
{
    const MalformedCase& c = GetParam();
    const bool text = std::string(c.form) == "txt";
    const std::string directory = changedCopy(text ? tinyText : tinyBinary, c.form, c.file, c.change);
    Model model;
    // Starts with three points so that the last check shows a refused read empties the caller's
    // model, not merely that nothing was added to it.
    model.points.resize(3);
    std::string error;
    EXPECT_FALSE(readModel(directory, model, error, text ? ModelFormat::text : ModelFormat::binary));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(directory), std::string::npos) << error;  // the file or directory is named
    EXPECT_TRUE(model.points.empty() && model.images.empty() && model.cameras.empty());
}

// Byte offsets in the binary form (colmap.github.io/format.html): cameras.bin is a uint64
// count, then per camera uint32 id, int32 model, uint64 width and height, the doubles; the
// first camera of tiny/bin is the PINHOLE one (COLMAP writes them by id).
const std::size_t firstModelId = 8 + 4;
// images.bin: count, then uint32 id, 7 doubles, uint32 camera, the name and its NUL, uint64
// keypoint count.
std::size_t firstKeypointCount(const std::string& bytes)
{
    // The search starts at byte 72, where the first name begins, because the numbers before it may
    // contain zero bytes. With a name of 14 characters the NUL is at 86 and the count at 87.
    return bytes.find('\0', 8 + 4 + 56 + 4) + 1;
}

// Each case spoils one file. The oversized counts are 2^60 and 2^40, refused against the bytes
// left. Cutting 5 bytes from points3D leaves 3 of the last 8-byte track element, and the same cut
// in cameras ends inside the last double. Model id 8 has a COLMAP name and 99 has none, hence two
// different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedModel,
    ::testing::Values(
        MalformedCase{"ModelTheLibraryLacks", "txt", "cameras",
                      [](std::string& t) { replaceFirst(t, "SIMPLE_RADIAL 1024 768 900.5", "FOV 1024 768 900.5"); },
                      "the camera model FOV is not one the library has"},
        MalformedCase{"ModelIdTheLibraryLacks", "bin", "cameras",
                      [](std::string& b) { putAt<std::int32_t>(b, firstModelId, 8); },
                      "the camera model SIMPLE_RADIAL_FISHEYE is not one the library has"},
        MalformedCase{"ModelIdNoneOfColmaps", "bin", "cameras",
                      [](std::string& b) { putAt<std::int32_t>(b, firstModelId, 99); },
                      "the camera model id 99 is none of COLMAP's"},
        MalformedCase{"WrongParameterCount", "txt", "cameras",
                      [](std::string& t) { replaceFirst(t, " 384.75 -0.087499999999999994", " 384.75"); }, "camera 3"},
        MalformedCase{"CameraCountBeyondTheFile", "bin", "cameras",
                      [](std::string& b) { putAt<std::uint64_t>(b, 0, std::uint64_t(1) << 60); },
                      "the camera count 1152921504606846976 is more than the"},
        MalformedCase{"KeypointCountBeyondTheFile", "bin", "images",
                      [](std::string& b) { putAt<std::uint64_t>(b, firstKeypointCount(b), std::uint64_t(1) << 40); },
                      "the keypoint count 1099511627776 is more than the"},
        MalformedCase{"TrackBeyondTheFile", "bin", "points3D", [](std::string& b) { b.resize(b.size() - 5); },
                      "the track length 1 is more than the 3 bytes left can hold"},
        MalformedCase{"TruncatedCameras", "bin", "cameras", [](std::string& b) { b.resize(b.size() - 5); },
                      "the file ends inside camera parameters"},
        MalformedCase{"BytesAfterTheLastCamera", "bin", "cameras", [](std::string& b) { b += "xyz"; },
                      "3 bytes after the last record"},
        MalformedCase{"KeypointNotANumber", "txt", "images",
                      [](std::string& t) { replaceFirst(t, "117.96982574462891", "117.9x"); },
                      "images.txt:6: X '117.9x' is not a number"},
        MalformedCase{"ImageWithoutItsKeypointLine", "txt", "images",
                      [](std::string& t) { t.resize(t.rfind("\n\n") + 1); }, "has no line of keypoints after it"},
        MalformedCase{"ImageOfAMissingCamera", "txt", "images",
                      [](std::string& t) { replaceFirst(t, " 2 1 without_keypoints", " 2 9 without_keypoints"); },
                      "names camera 9, which is not in the cameras file"},
        MalformedCase{"TrackBeyondTheImagesKeypoints", "txt", "points3D",
                      [](std::string& t) {
                          // Finds the end of the last header line, then the end of the first
                          // point's record. The pair inserted there extends that point's track
                          // with keypoint 4000 of image 1, whose 40 keypoints have indices 0 to
                          // 39.
                          const std::size_t lineEnd = t.find('\n', t.rfind("# Number of points"));
                          const std::size_t end = t.find('\n', lineEnd + 1);
                          t.insert(end, " 1 4000");
                      },
                      "names keypoint 4000 of image 1, which has 40 keypoints"},
        MalformedCase{"ColourOutOfRange", "txt", "points3D",
                      [](std::string& t) {
                          const std::size_t start = t.find('\n', t.rfind("# Number of points")) + 1;
                          std::istringstream fields(t.substr(start));
                          // Kept as strings, not numbers, so that joining them again gives the
                          // exact spelling the search needs.
                          std::string id, x, y, z, r;
                          fields >> id >> x >> y >> z >> r;
                          // The whole start of the record is matched so that only the red value
                          // changes, and the trailing space makes it match as a complete field.
                          // 256 is the first value past the range of a byte.
                          replaceFirst(t, id + " " + x + " " + y + " " + z + " " + r + " ",
                                       id + " " + x + " " + y + " " + z + " 256 ");
                      },
                      "R '256' is not an integer in range"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(ColmapModel, DirectoryWithoutAModelIsRefused)
{
    Model model;
    std::string error;
    EXPECT_FALSE(readModel(dataDirectory, model, error));
    EXPECT_NE(error.find("neither cameras.bin nor cameras.txt is there"), std::string::npos) << error;
    // Here the .bin files are present, but asking for the text form must not fall back to them.
    EXPECT_FALSE(readModel(tinyBinary, model, error, ModelFormat::text));
    EXPECT_NE(error.find("neither cameras.bin nor cameras.txt"), std::string::npos) << error;
}

TEST(ColmapModel, ModelIdsAreColmapsNames)
{
    EXPECT_EQ(colmapModelName(0), "SIMPLE_PINHOLE");
    EXPECT_EQ(colmapModelName(5), "OPENCV_FISHEYE");
    EXPECT_EQ(colmapModelName(6), "FULL_OPENCV");
    // FOV has a name here although the library lacks the model, as the names cover COLMAP's models
    // and not just the supported ones.
    EXPECT_EQ(colmapModelName(7), "FOV");
    // Ids outside COLMAP's range, below as well as above, give an empty name.
    EXPECT_EQ(colmapModelName(-1), "");
    EXPECT_EQ(colmapModelName(12), "");
}

}  // namespace
