// COLMAP's sparse model in its two forms, as COLMAP documents them
// (https://colmap.github.io/format.html): the text files, one record a line ('#' starts a
// comment; an image takes two lines, the second its keypoints "X Y POINT3D_ID ..."), and the
// binary files, little-endian, each a uint64 count and the records. A binary count is
// checked against the bytes left before anything is reserved for it.
#include <veltrane/colmap.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace veltrane {
namespace colmap {

namespace {

// COLMAP's camera models by their numeric id (colmap/sensor/models.h), with their
// parameter counts, so that a model the library lacks is named rather than misread.
struct ColmapModelEntry {
    // Spelled as COLMAP spells it, because a binary camera's name from this table is later
    // compared with the library's own model names.
    const char* name;
    // A binary camera record does not store how many parameters follow, so readCamerasBinary takes
    // that number from here. A wrong count would shift every later read in the file.
    std::size_t parameterCount;
};
// The position in the array is the model id: entry 0 is SIMPLE_PINHOLE and the last,
// RAD_TAN_THIN_PRISM_FISHEYE, is 11. Entries must not be reordered or left out, and new ones go at
// the end.
const ColmapModelEntry colmapModels[] = {
    {"SIMPLE_PINHOLE", 3}, {"PINHOLE", 4},      {"SIMPLE_RADIAL", 4},
    {"RADIAL", 5},         {"OPENCV", 8},       {"OPENCV_FISHEYE", 8},
    {"FULL_OPENCV", 12},   {"FOV", 5},          {"SIMPLE_RADIAL_FISHEYE", 4},
    {"RADIAL_FISHEYE", 5}, {"THIN_PRISM_FISHEYE", 12}, {"RAD_TAN_THIN_PRISM_FISHEYE", 16},
};

// Both the support test and the list shown in error messages are built from this array, so one new
// entry here updates the two together.
const CameraModel libraryModels[] = {
    CameraModel::simplePinhole, CameraModel::pinhole,          CameraModel::simpleRadial,
    CameraModel::radial,        CameraModel::opencv,           CameraModel::fullOpencv,
    CameraModel::opencvThinPrism, CameraModel::opencvFisheye,
};

// The comparison is by exact, case-sensitive name, so the text reader and the binary reader share
// one test although only the binary file uses numeric ids.
bool libraryHasModel(const std::string& name)
{
    for (CameraModel model : libraryModels)
        if (name == cameraModelName(model))
            return true;
    return false;
}

std::string libraryModelList()
{
    std::string list;
    for (CameraModel model : libraryModels)
        list += std::string(list.empty() ? "" : ", ") + cameraModelName(model);
    return list;
}

// ---- Text ----

// The lines of a text file that are not comments; blank lines are kept, since an image's
// keypoint line is empty when it has none.
struct TextLine {
    // Counted from 1 over the whole file, skipped comment lines included, so that a message points
    // at the line an editor would show.
    std::size_t number;
    std::string text;
};

bool readTextLines(const std::string& path, std::vector<TextLine>& lines, std::string& error)
{
    // Binary mode keeps line ends as they are on every platform, which is why a trailing '\r' is
    // removed by hand below.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (std::size_t number = 1; std::getline(file, text); ++number) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        // Blanks may stand before the '#'. Only a line that begins with '#' is dropped; a '#'
        // further along, as in an image name, stays part of the text.
        const std::size_t first = text.find_first_not_of(" \t");
        if (first != std::string::npos && text[first] == '#')
            continue;
        lines.push_back({number, text});
    }
    return true;
}

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}

// The whitespace-separated fields of a line, read one by one with their kind checked.
class Fields {
public:
    // Only references to the path and the line are kept, so both must outlive the Fields object.
    // Passing a temporary for either would leave the error messages reading freed memory.
    Fields(const std::string& path, const TextLine& line) : path_(path), line_(line), stream_(line.text) {}

    bool more()
    {
        // Skipping blanks first makes trailing spaces count as the end of the line. Without it, "1
        // 2 " would seem to hold a third field and the next read would fail.
        stream_ >> std::ws;
        return !stream_.eof();
    }
    bool number(double& value, const char* what, std::string& error)
    {
        std::string field;
        if (!next(field, what, error))
            return false;
        char* end = nullptr;
        value = std::strtod(field.c_str(), &end);
        // Two tests are needed: end still at the start means nothing was parsed, and a character
        // left at end means only a prefix was. "1.5px" stops at the 'p' and is refused.
        return end != field.c_str() && *end == '\0' ? true : fail(what, field, "a number", error);
    }
    template <class Integer>
    bool integer(Integer& value, const char* what, std::string& error)
    {
        std::string field;
        if (!next(field, what, error))
            return false;
        // strtoll reports overflow only through errno and leaves it alone on success, so an older
        // ERANGE would otherwise be taken for this field's.
        errno = 0;
        char* end = nullptr;
        // Parsing as long long and narrowing afterwards treats one-byte integers as numbers;
        // extracting them from the stream directly would read a single character. It also limits
        // unsigned 64-bit fields to 2^63 - 1.
        const long long parsed = std::strtoll(field.c_str(), &end, 10);
        // The upper bound is compared as unsigned, and only for positive values: a valid -1 in a
        // signed field would otherwise convert to 2^64 - 1 and be refused. For an unsigned field
        // the minimum is 0, so "-1" fails there; for an 8-bit one, 256 exceeds 255 and fails too.
        if (end == field.c_str() || *end != '\0' || errno == ERANGE || parsed < static_cast<long long>(minimum<Integer>()) ||
            (parsed > 0 && static_cast<unsigned long long>(parsed) > maximum<Integer>()))
            return fail(what, field, "an integer in range", error);
        value = static_cast<Integer>(parsed);
        return true;
    }
    bool word(std::string& value, const char* what, std::string& error) { return next(value, what, error); }
    // The rest of the line, leading blanks dropped (an image name may hold spaces).
    std::string rest()
    {
        // When the previous field ended the line, the skip fails and text stays empty, which the
        // caller can test for.
        std::string text;
        std::getline(stream_ >> std::ws, text);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        return text;
    }
    std::string where() const { return path_ + ":" + std::to_string(line_.number); }

private:
    template <class Integer>
    static long long minimum()
    {
        // Unsigned types take 0 directly, so that both branches give a signed value that can be
        // compared with the parsed number.
        return std::is_signed<Integer>::value ? static_cast<long long>(std::numeric_limits<Integer>::min()) : 0;
    }
    template <class Integer>
    static unsigned long long maximum()
    {
        return static_cast<unsigned long long>(std::numeric_limits<Integer>::max());
    }
    bool next(std::string& field, const char* what, std::string& error)
    {
        if (stream_ >> field)
            return true;
        error = where() + ": expected " + what + ", found the end of the line";
        return false;
    }
    bool fail(const char* what, const std::string& field, const char* kind, std::string& error)
    {
        error = where() + ": " + what + " '" + field + "' is not " + kind;
        return false;
    }

    const std::string& path_;
    const TextLine& line_;
    std::istringstream stream_;
};

bool readCamerasText(const std::string& path, std::vector<ModelCamera>& cameras, std::string& error)
{
    std::vector<TextLine> lines;
    if (!readTextLines(path, lines, error))
        return false;
    for (const TextLine& line : lines) {
        if (isBlank(line.text))
            continue;
        Fields fields(path, line);
        ModelCamera camera;
        std::string modelName;
        if (!fields.integer(camera.id, "CAMERA_ID", error) || !fields.word(modelName, "MODEL", error) ||
            !fields.integer(camera.width, "WIDTH", error) || !fields.integer(camera.height, "HEIGHT", error))
            return false;
        std::vector<double> parameters;
        // Parameters are read until the line ends, whatever their number; how many the model takes
        // is not checked in this loop but left to the conversion below.
        while (fields.more()) {
            double value = 0.0;
            if (!fields.number(value, "a parameter", error))
                return false;
            parameters.push_back(value);
        }
        if (!cameraOfColmapParameters(modelName, parameters, camera.camera, error)) {
            // The conversion knows neither file nor line, so its message is wrapped here. The
            // right-hand side is built in full before the assignment, so error can appear on both
            // sides.
            error = fields.where() + ": camera " + std::to_string(camera.id) + ": " + error;
            return false;
        }
        cameras.push_back(std::move(camera));
    }
    return true;
}

bool readImagesText(const std::string& path, std::vector<ModelImage>& images, std::string& error)
{
    std::vector<TextLine> lines;
    if (!readTextLines(path, lines, error))
        return false;
    // An index is used instead of a range loop because one image consumes two entries. Blank lines
    // are skipped only where a header is expected; the entry right after a header is taken as its
    // keypoints even when blank.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (isBlank(lines[k].text))
            continue;
        Fields header(path, lines[k]);
        ModelImage image;
        // The scalar part comes first, the order in which rotationOfQuaternion expects its four
        // values.
        const char* names[] = {"QW", "QX", "QY", "QZ"};
        if (!header.integer(image.id, "IMAGE_ID", error))
            return false;
        for (int a = 0; a < 4; ++a)
            if (!header.number(image.quaternion[a], names[a], error))
                return false;
        const char* translationNames[] = {"TX", "TY", "TZ"};
        for (int a = 0; a < 3; ++a)
            if (!header.number(image.translation[a], translationNames[a], error))
                return false;
        if (!header.integer(image.cameraId, "CAMERA_ID", error))
            return false;
        // The name is taken as the rest of the line, not as one field, so "left cam 01.jpg"
        // survives whole. This works only because NAME is the last item of the header.
        image.name = header.rest();
        if (image.name.empty()) {
            error = header.where() + ": expected NAME after CAMERA_ID";
            return false;
        }
        // Checked before k is advanced, so the access below stays within lines. An image without
        // keypoints still needs its empty line: a file that stops right after the header is
        // refused.
        if (k + 1 == lines.size()) {
            error = header.where() + ": image " + std::to_string(image.id) + " has no line of keypoints after it";
            return false;
        }
        Fields points(path, lines[++k]);
        // Keypoints come in threes, and a line that ends within one fails with the name of the
        // value it lacks. An empty line runs the loop zero times.
        while (points.more()) {
            std::array<double, 2> keypoint{};
            std::int64_t pointId = 0;
            if (!points.number(keypoint[0], "X", error) || !points.number(keypoint[1], "Y", error) ||
                !points.integer(pointId, "POINT3D_ID", error))
                return false;
            // COLMAP puts the centre of the top-left pixel at (0.5, 0.5); after the shift it lies
            // at (0, 0). The principal point is moved by the same amount in
            // cameraOfColmapParameters, and the two must stay in step or every projection would be
            // off by half a pixel.
            image.keypoints.push_back({keypoint[0] - 0.5, keypoint[1] - 0.5});
            // Pushed together with the keypoint, so that entry i of both vectors describes the
            // same keypoint.
            image.pointIds.push_back(pointId);
        }
        images.push_back(std::move(image));
    }
    return true;
}

bool readPointsText(const std::string& path, std::vector<ModelPoint>& points, std::string& error)
{
    std::vector<TextLine> lines;
    if (!readTextLines(path, lines, error))
        return false;
    for (const TextLine& line : lines) {
        if (isBlank(line.text))
            continue;
        Fields fields(path, line);
        ModelPoint point;
        const char* names[] = {"X", "Y", "Z"};
        const char* colourNames[] = {"R", "G", "B"};
        if (!fields.integer(point.id, "POINT3D_ID", error))
            return false;
        for (int a = 0; a < 3; ++a)
            if (!fields.number(point.position[a], names[a], error))
                return false;
        for (int a = 0; a < 3; ++a)
            if (!fields.integer(point.colour[a], colourNames[a], error))
                return false;
        if (!fields.number(point.error, "ERROR", error))
            return false;
        // The track may be empty, but each image id needs its keypoint index: an odd number of
        // values ends in an error.
        while (fields.more()) {
            TrackElement element;
            if (!fields.integer(element.imageId, "IMAGE_ID", error) ||
                !fields.integer(element.keypointIndex, "POINT2D_IDX", error))
                return false;
            point.track.push_back(element);
        }
        points.push_back(std::move(point));
    }
    return true;
}

// ---- Binary ----

// The bytes of a binary file, read in order with every read bounded by what is left.
class ByteReader {
public:
    // The whole file is held in memory, so the checks below can compare against its real size. The
    // offset is not rewound here, so a reader serves one load.
    bool load(const std::string& path, std::string& error)
    {
        path_ = path;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return true;
    }
    template <class T>
    bool read(T& value, const char* what, std::string& error)
    {
        // Refusing before anything is copied leaves the offset at the start of the value, and that
        // is the byte the message names.
        if (left() < sizeof(T))
            return truncated(what, error);
        // Copying instead of casting the pointer matters because values can sit at any address: an
        // image name of odd length shifts everything after it. T must be a type that may be filled
        // byte by byte.
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));  // little-endian hosts
        offset_ += sizeof(T);
        return true;
    }
    template <class T, std::size_t N>
    bool read(std::array<T, N>& values, const char* what, std::string& error)
    {
        // Elements are read one at a time, so a failure part way leaves the earlier ones already
        // filled; callers drop the record in that case.
        for (T& value : values)
            if (!read(value, what, error))
                return false;
        return true;
    }
    bool readString(std::string& value, const char* what, std::string& error)
    {
        // The search is bounded by the bytes left, so a name without its terminating zero is
        // reported as truncated instead of being read past the end.
        const void* end = std::memchr(bytes_.data() + offset_, '\0', left());
        if (!end)
            return truncated(what, error);
        const std::size_t length = static_cast<const char*>(end) - (bytes_.data() + offset_);
        value.assign(bytes_.data() + offset_, length);
        // The extra byte steps over the terminator, which is not part of the value.
        offset_ += length + 1;
        return true;
    }
    // A count of records of at least `recordBytes` each, refused when the rest of the file
    // cannot hold them.
    bool readCount(std::uint64_t& count, std::size_t recordBytes, const char* what, std::string& error)
    {
        // Kept from before the read, so that the message points at the count itself and not at the
        // first record after it.
        const std::size_t at = offset_;
        if (!read(count, what, error))
            return false;
        // Dividing avoids the overflow that count * recordBytes could have with a huge count. With
        // 100 bytes left and records of 24, 100 / 24 is 4, so 4 passes and 5 is refused.
        // recordBytes must not be 0.
        if (count > left() / recordBytes) {
            error = path_ + ": byte " + std::to_string(at) + ": " + what + " " + std::to_string(count) +
                    " is more than the " + std::to_string(left()) + " bytes left can hold";
            return false;
        }
        return true;
    }
    bool finished(std::string& error) const
    {
        // Leftover bytes are an error because they suggest that the records were not laid out as
        // they were read, even though each read succeeded.
        if (left() == 0)
            return true;
        error = path_ + ": " + std::to_string(left()) + " bytes after the last record";
        return false;
    }
    std::string where() const { return path_ + ": byte " + std::to_string(offset_); }

private:
    // Cannot wrap below zero, since the offset only moves forward after a check that the bytes are
    // there.
    std::size_t left() const { return bytes_.size() - offset_; }
    bool truncated(const char* what, std::string& error) const
    {
        error = path_ + ": byte " + std::to_string(offset_) + ": the file ends inside " + what;
        return false;
    }

    std::string path_;
    std::vector<char> bytes_;
    std::size_t offset_ = 0;
};

// The records of a binary file: a uint64 count, checked against the bytes left at
// `recordBytes` each at least, then each record by readOne(file, record).
template <class Record, class ReadOne>
bool readRecords(const std::string& path, std::size_t recordBytes, const char* countName, std::vector<Record>& records,
                 std::string& error, ReadOne readOne)
{
    ByteReader file;
    std::uint64_t count = 0;
    if (!file.load(path, error) || !file.readCount(count, recordBytes, countName, error))
        return false;
    // Reserving is bounded by the file size, because readCount has already refused a count that
    // the remaining bytes cannot hold.
    records.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        Record record;
        if (!readOne(file, record))
            return false;
        records.push_back(std::move(record));
    }
    return file.finished(error);
}

bool readCamerasBinary(const std::string& path, std::vector<ModelCamera>& cameras, std::string& error)
{
    // The 24 bytes are two 4-byte ids and an 8-byte width and height. The parameters are left out
    // because their number depends on the model; the figure may be too low, but one above the real
    // size would refuse valid files.
    return readRecords(path, 24, "the camera count", cameras, error, [&](ByteReader& file, ModelCamera& camera) {
        std::int32_t modelId = 0;
        // Taken before the first read, so later messages name the byte where this camera begins.
        const std::string at = file.where();
        if (!file.read(camera.id, "a camera id", error) || !file.read(modelId, "a camera model id", error) ||
            !file.read(camera.width, "a camera width", error) || !file.read(camera.height, "a camera height", error))
            return false;
        const std::string name = colmapModelName(modelId);
        // This test also guards the table lookup below: a non-empty name proves that modelId is a
        // valid index.
        if (name.empty()) {
            error = at + ": camera " + std::to_string(camera.id) + ": the camera model id " + std::to_string(modelId) +
                    " is none of COLMAP's";
            return false;
        }
        std::vector<double> parameters(colmapModels[modelId].parameterCount);
        for (double& parameter : parameters)
            if (!file.read(parameter, "camera parameters", error))
                return false;
        if (!cameraOfColmapParameters(name, parameters, camera.camera, error)) {
            error = at + ": camera " + std::to_string(camera.id) + ": " + error;
            return false;
        }
        return true;
    });
}

bool readImagesBinary(const std::string& path, std::vector<ModelImage>& images, std::string& error)
{
    // id, quaternion, translation, camera id, an empty name and a keypoint count at least.
    return readRecords(path, 4 + 56 + 4 + 1 + 8, "the image count", images, error, [&](ByteReader& file, ModelImage& image) {
        std::uint64_t keypointCount = 0;
        if (!file.read(image.id, "an image id", error) || !file.read(image.quaternion, "a quaternion", error) ||
            !file.read(image.translation, "a translation", error) || !file.read(image.cameraId, "a camera id", error) ||
            !file.readString(image.name, "an image name", error) ||
            !file.readCount(keypointCount, 24, "the keypoint count", error))
            return false;
        image.keypoints.resize(keypointCount);
        image.pointIds.resize(keypointCount);
        for (std::uint64_t i = 0; i < keypointCount; ++i) {
            double x = 0.0, y = 0.0;
            if (!file.read(x, "a keypoint", error) || !file.read(y, "a keypoint", error) ||
                !file.read(image.pointIds[i], "a keypoint's point id", error))
                return false;
            // The same half-pixel shift as in the text reader, so both forms of a model give the
            // same coordinates.
            image.keypoints[i] = {x - 0.5, y - 0.5};
        }
        return true;
    });
}

bool readPointsBinary(const std::string& path, std::vector<ModelPoint>& points, std::string& error)
{
    // id, position, colour, error and a track length at least.
    return readRecords(path, 8 + 24 + 3 + 8 + 8, "the point count", points, error, [&](ByteReader& file, ModelPoint& point) {
        std::uint64_t trackLength = 0;
        if (!file.read(point.id, "a point id", error) || !file.read(point.position, "a point's position", error) ||
            !file.read(point.colour, "a point's colour", error) || !file.read(point.error, "a point's error", error) ||
            !file.readCount(trackLength, 8, "the track length", error))
            return false;
        point.track.resize(trackLength);
        for (TrackElement& element : point.track)
            if (!file.read(element.imageId, "a track", error) || !file.read(element.keypointIndex, "a track", error))
                return false;
        return true;
    });
}

// Every reference between the files resolves: an image's camera, a keypoint's point, a
// track's image and keypoint; ids are unique.
bool checkReferences(const Model& model, const std::string& directory, std::string& error)
{
    // The order of the passes matters: camera and point ids are collected before the images that
    // name them, and the images' keypoint counts before the tracks that are checked against them.
    std::unordered_set<std::uint32_t> cameraIds;
    for (const ModelCamera& camera : model.cameras)
        if (!cameraIds.insert(camera.id).second) {
            error = directory + ": camera " + std::to_string(camera.id) + " is given twice";
            return false;
        }
    std::unordered_set<std::uint64_t> pointIds;
    for (const ModelPoint& point : model.points)
        if (!pointIds.insert(point.id).second) {
            error = directory + ": point " + std::to_string(point.id) + " is given twice";
            return false;
        }
    // Keeping the count beside the id lets one lookup answer both whether the image exists and
    // whether the keypoint index is within it.
    std::unordered_map<std::uint32_t, std::size_t> keypointCounts;
    for (const ModelImage& image : model.images) {
        if (!keypointCounts.emplace(image.id, image.keypoints.size()).second) {
            error = directory + ": image " + std::to_string(image.id) + " is given twice";
            return false;
        }
        if (!cameraIds.count(image.cameraId)) {
            error = directory + ": image " + std::to_string(image.id) + " (" + image.name + ") names camera " +
                    std::to_string(image.cameraId) + ", which is not in the cameras file";
            return false;
        }
        for (std::int64_t id : image.pointIds)
            if (id != -1 && (id < 0 || !pointIds.count(static_cast<std::uint64_t>(id)))) {
                error = directory + ": image " + std::to_string(image.id) + " (" + image.name + ") names point " +
                        std::to_string(id) + ", which is not in the points file";
                return false;
            }
    }
    for (const ModelPoint& point : model.points)
        for (const TrackElement& element : point.track) {
            const auto image = keypointCounts.find(element.imageId);
            // Indices start at 0, so an image with 3 keypoints accepts 0 to 2. The missing image
            // is tested first because image->second may not be read then.
            if (image == keypointCounts.end() || element.keypointIndex >= image->second) {
                error = directory + ": the track of point " + std::to_string(point.id) + " names keypoint " +
                        std::to_string(element.keypointIndex) + " of image " + std::to_string(element.imageId) +
                        (image == keypointCounts.end() ? ", which is not in the images file"
                                                       : ", which has " + std::to_string(image->second) + " keypoints");
                return false;
            }
        }
    return true;
}

bool fileExists(const std::string& path)
{
    // Existing here means that it can be opened for reading, so a cameras.bin without read
    // permission counts as absent.
    std::ifstream file(path, std::ios::binary);
    return bool(file);
}

}  // namespace

std::string colmapModelName(std::int64_t modelId)
{
    const std::int64_t count = sizeof(colmapModels) / sizeof(colmapModels[0]);
    // An empty string stands for an unknown id; readCamerasBinary relies on that to report it.
    // Both bounds are checked because the id comes from the file as a signed number.
    return modelId >= 0 && modelId < count ? colmapModels[modelId].name : "";
}

bool cameraOfColmapParameters(const std::string& modelName, std::vector<double> parameters, Camera& camera,
                              std::string& error)
{
    // Tested before makeCamera so that the message can list the models that would work.
    if (!libraryHasModel(modelName)) {
        error = "the camera model " + modelName + " is not one the library has (" + libraryModelList() + ")";
        return false;
    }
    if (!makeCamera(modelName, parameters, camera, error))
        return false;
    const std::vector<std::string> names = cameraParameterNames(camera.model);
    // Only the principal point depends on where pixel coordinates start, so cx = 320 becomes 319.5
    // while focal lengths and distortion stay as they are. Finding it by name avoids fixed
    // positions, which differ between models with one focal length and those with two.
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == "cx" || names[k] == "cy")
            camera.parameters[k] -= 0.5;
    return true;
}

Matrix3 rotationOfQuaternion(const std::array<double, 4>& q)
{
    // Normalising first absorbs rounding in stored values. The quaternion must not be all zeros,
    // because the norm divides. For (2, 0, 0, 2) the norm is about 2.83, so w = z = 0.707 and the
    // rows become (0, -1, 0), (1, 0, 0), (0, 0, 1), a quarter turn about z.
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double w = q[0] / norm, x = q[1] / norm, y = q[2] / norm, z = q[3] / norm;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

bool readModel(const std::string& directory, Model& model, std::string& error, ModelFormat format)
{
    // Cleared first because the readers append to the vectors; records from an earlier call would
    // otherwise mix with the new ones.
    model = Model();
    // An empty directory stays empty, so the file names are taken relative to the current
    // directory; adding a slash would point at the root instead.
    const std::string base = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    // When both forms are present the binary one is chosen, and cameras.bin alone decides for all
    // three files; the forms are never mixed.
    if (format == ModelFormat::automatic)
        format = fileExists(base + "cameras.bin") ? ModelFormat::binary : ModelFormat::text;
    if (format == ModelFormat::text && !fileExists(base + "cameras.txt")) {
        error = directory + ": neither cameras.bin nor cameras.txt is there: not a COLMAP sparse model";
        return false;
    }
    // The && chain stops at the first file that fails, so error describes that one and later files
    // are not opened.
    const bool ok = format == ModelFormat::binary
                        ? readCamerasBinary(base + "cameras.bin", model.cameras, error) &&
                              readImagesBinary(base + "images.bin", model.images, error) &&
                              readPointsBinary(base + "points3D.bin", model.points, error)
                        : readCamerasText(base + "cameras.txt", model.cameras, error) &&
                              readImagesText(base + "images.txt", model.images, error) &&
                              readPointsText(base + "points3D.txt", model.points, error);
    // References are checked only after all three files have loaded, since they cross between
    // them. On failure the model is emptied, so a caller never sees a partly read one.
    if (!ok || !checkReferences(model, directory, error)) {
        model = Model();
        return false;
    }
    return true;
}

}  // namespace colmap
}  // namespace veltrane
