// COLMAP's database.db, read-only through SQLite: the tables images (image_id, name,
// camera_id), cameras (camera_id, model, width, height, params as doubles), keypoints
// (rows × cols float32, cols 2, 4 or 6 with x, y first) and descriptors (rows × 128 uint8).
// Without SQLite at configure time the class is there and says it was not built.
#include <veltrane/colmap.h>

#ifdef VELTRANE_HAVE_SQLITE3
#include <sqlite3.h>
#endif

#include <cstring>

namespace veltrane {
namespace colmap {

#ifdef VELTRANE_HAVE_SQLITE3

// Owns the SQLite handle and keeps the path only to prefix error messages. The destructor runs on
// failed opens too, since closing a null handle does nothing. Statements on the handle must be
// finalised before it is closed, or sqlite3_close refuses; keeping every Statement local to one
// call ensures that.
struct Database::Connection {
    sqlite3* handle = nullptr;
    std::string path;
    ~Connection() { sqlite3_close(handle); }
};

namespace {

// One prepared statement, finalised on every path.
class Statement {
public:
    // A failed prepare leaves statement_ null, which is what ok() tests; the reason stays on the
    // connection for sqliteError. Finalising a null statement does nothing.
    Statement(sqlite3* handle, const char* sql) { sqlite3_prepare_v2(handle, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    // A copy would finalise the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Reports the most recent failure on this connection, so call it before anything else uses the
// handle. The text belongs to SQLite and is copied on return.
std::string sqliteError(sqlite3* handle)
{
    return sqlite3_errmsg(handle);
}

// The blob of rows × cols elements of `elementBytes` each for the image, or false.
bool readMatrix(sqlite3* handle, const std::string& path, const char* table, std::uint32_t imageId,
                std::size_t elementBytes, std::int64_t& rows, std::int64_t& cols, std::vector<unsigned char>& data,
                std::string& error)
{
    // A table name cannot be a bound parameter, so it is joined into the text; the callers pass
    // literals. The image id is bound.
    const std::string sql = std::string("SELECT rows, cols, data FROM ") + table + " WHERE image_id = ?";
    Statement statement(handle, sql.c_str());
    if (!statement.ok()) {
        error = path + ": no table " + table + " as COLMAP writes it: " + sqliteError(handle);
        return false;
    }
    sqlite3_bind_int64(statement.get(), 1, imageId);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        rows = 0;
        cols = 0;
        data.clear();
        return true;  // COLMAP leaves out the row of an image without features
    }
    rows = sqlite3_column_int64(statement.get(), 0);
    cols = sqlite3_column_int64(statement.get(), 1);
    const void* blob = sqlite3_column_blob(statement.get(), 2);
    const std::int64_t bytes = sqlite3_column_bytes(statement.get(), 2);
    // Dividing first bounds rows × cols by the blob's size, so the product that follows cannot
    // overflow. For 1000 × 4 floats in 16000 bytes, 1000 is at most 16000 / 4, and 1000 × 4 × 4
    // equals 16000. With zero rows the blob must be empty, and a null pointer is then accepted.
    if (rows < 0 || cols < 0 || (rows > 0 && cols > 0 && (!blob || rows > bytes / cols)) ||
        rows * cols * static_cast<std::int64_t>(elementBytes) != bytes) {
        error = path + ": image " + std::to_string(imageId) + ": the " + table + " row says " + std::to_string(rows) +
                " × " + std::to_string(cols) + " but holds " + std::to_string(bytes) + " bytes";
        return false;
    }
    // The blob's memory lasts only as long as the statement stays on this row, hence the copy.
    data.assign(static_cast<const unsigned char*>(blob), static_cast<const unsigned char*>(blob) + bytes);
    return true;
}

// Looks up the row, turns the numeric model id into a name and lets cameraOfColmapParameters build
// the camera. The id and size are filled in before the parameters are checked, so after false the
// camera may be half written.
bool readCamera(sqlite3* handle, const std::string& path, std::uint32_t cameraId, ModelCamera& camera,
                std::string& error)
{
    Statement statement(handle, "SELECT model, width, height, params FROM cameras WHERE camera_id = ?");
    if (!statement.ok()) {
        error = path + ": no table cameras as COLMAP writes it: " + sqliteError(handle);
        return false;
    }
    sqlite3_bind_int64(statement.get(), 1, cameraId);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        error = path + ": camera " + std::to_string(cameraId) + " is not in the cameras table";
        return false;
    }
    const std::int64_t modelId = sqlite3_column_int64(statement.get(), 0);
    const std::string name = colmapModelName(modelId);
    if (name.empty()) {
        error = path + ": camera " + std::to_string(cameraId) + ": the camera model id " + std::to_string(modelId) +
                " is none of COLMAP's";
        return false;
    }
    camera.id = cameraId;
    camera.width = static_cast<std::uint64_t>(sqlite3_column_int64(statement.get(), 1));
    camera.height = static_cast<std::uint64_t>(sqlite3_column_int64(statement.get(), 2));
    const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 3));
    const void* blob = sqlite3_column_blob(statement.get(), 3);
    // The size rounds down, so the remainder is tested before copying: 32 bytes give 4 doubles,
    // while 36 leave 4 over and are refused. The copy goes through memcpy because a blob promises
    // no alignment for doubles.
    std::vector<double> parameters(bytes / sizeof(double));
    if (bytes % sizeof(double) != 0 || (bytes > 0 && !blob)) {
        error = path + ": camera " + std::to_string(cameraId) + ": its parameters are not a list of doubles";
        return false;
    }
    if (bytes > 0)
        std::memcpy(parameters.data(), blob, bytes);
    if (!cameraOfColmapParameters(name, parameters, camera.camera, error)) {
        error = path + ": camera " + std::to_string(cameraId) + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

Database::Database() = default;
Database::~Database() = default;

bool databaseSupported()
{
    return true;
}

// Works on a local connection and stores it only after both checks, so a failed open leaves any
// earlier connection in place.
bool Database::open(const std::string& path, std::string& error)
{
    auto connection = std::make_unique<Connection>();
    connection->path = path;
    if (sqlite3_open_v2(path.c_str(), &connection->handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite normally supplies a handle even when opening fails, so the message can be read
        // from it before the destructor closes it.
        error = path + ": cannot open: " + sqliteError(connection->handle);
        return false;
    }
    // Preparing compiles the query against the schema without running it: images must have these
    // three columns but may be empty. The other tables are first looked at when features are read.
    Statement check(connection->handle, "SELECT image_id, name, camera_id FROM images LIMIT 1");
    if (!check.ok()) {
        error = path + ": not a COLMAP database (" + sqliteError(connection->handle) + ")";
        return false;
    }
    connection_ = std::move(connection);
    return true;
}

std::vector<std::string> Database::imageNames() const
{
    std::vector<std::string> names;
    if (!connection_)
        return names;
    Statement statement(connection_->handle, "SELECT name FROM images ORDER BY image_id");
    while (statement.ok() && sqlite3_step(statement.get()) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    return names;
}

bool Database::features(const std::string& name, ImageFeatures& features, std::string& error) const
{
    if (!connection_) {
        error = "the database is not open";
        return false;
    }
    Statement statement(connection_->handle, "SELECT image_id FROM images WHERE name = ?");
    // The byte length is passed explicitly, and SQLITE_TRANSIENT makes SQLite keep its own copy of
    // the name.
    sqlite3_bind_text(statement.get(), 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        error = connection_->path + ": no image named '" + name + "'";
        return false;
    }
    // The parameter hides the member functions of the same name, so this-> is needed; the cast to
    // uint32 selects the overload by id.
    return this->features(static_cast<std::uint32_t>(sqlite3_column_int64(statement.get(), 0)), features, error);
}

bool Database::features(std::uint32_t imageId, ImageFeatures& features, std::string& error) const
{
    if (!connection_) {
        error = "the database is not open";
        return false;
    }
    sqlite3* handle = connection_->handle;
    const std::string& path = connection_->path;
    // Clears whatever an earlier call left behind; a failure further down can still leave the
    // result partly filled.
    features = ImageFeatures();
    std::uint32_t cameraId = 0;
    {
        // The name is copied while the statement is alive, because its text belongs to SQLite; the
        // block then finalises the statement and only cameraId is carried on.
        Statement statement(handle, "SELECT name, camera_id FROM images WHERE image_id = ?");
        sqlite3_bind_int64(statement.get(), 1, imageId);
        if (sqlite3_step(statement.get()) != SQLITE_ROW) {
            error = path + ": no image " + std::to_string(imageId);
            return false;
        }
        features.name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        cameraId = static_cast<std::uint32_t>(sqlite3_column_int64(statement.get(), 1));
    }
    features.imageId = imageId;
    if (!readCamera(handle, path, cameraId, features.camera, error))
        return false;
    std::int64_t rows = 0, cols = 0, descriptorRows = 0, descriptorCols = 0;
    std::vector<unsigned char> keypoints;
    // Keypoints go to a temporary buffer because they are converted below, while descriptors are
    // already bytes and land directly in the result.
    if (!readMatrix(handle, path, "keypoints", imageId, sizeof(float), rows, cols, keypoints, error) ||
        !readMatrix(handle, path, "descriptors", imageId, 1, descriptorRows, descriptorCols, features.descriptors,
                    error))
        return false;
    if (rows > 0 && cols != 2 && cols != 4 && cols != 6) {
        error = path + ": image " + std::to_string(imageId) + ": keypoints of " + std::to_string(cols) +
                " columns (COLMAP writes 2, 4 or 6)";
        return false;
    }
    // Equal counts make descriptor k, at byte 128·k, belong to keypoint k; PointIndex::build
    // relies on this when it indexes by keypoint.
    if (descriptorRows != rows || (rows > 0 && descriptorCols != 128)) {
        error = path + ": image " + std::to_string(imageId) + ": " + std::to_string(rows) + " keypoints but " +
                std::to_string(descriptorRows) + " × " + std::to_string(descriptorCols) +
                " descriptors (expected one SIFT descriptor of 128 bytes per keypoint)";
        return false;
    }
    features.keypoints.resize(static_cast<std::size_t>(rows));
    // Only x and y of each row are used: with 6 columns, row 2 starts at byte 2 × 6 × 4 = 48.
    // COLMAP puts the centre of the first pixel at (0.5, 0.5), which becomes (0, 0) here.
    for (std::int64_t k = 0; k < rows; ++k) {
        float xy[2];
        std::memcpy(xy, keypoints.data() + static_cast<std::size_t>(k * cols) * sizeof(float), sizeof(xy));
        features.keypoints[static_cast<std::size_t>(k)] = {double(xy[0]) - 0.5, double(xy[1]) - 0.5};
    }
    return true;
}

#else  // no SQLite

// Empty, but it completes the type the class declares.
struct Database::Connection {};

Database::Database() = default;
Database::~Database() = default;

bool databaseSupported()
{
    return false;
}

namespace {
// Shared by open and both features overloads, so whichever is called first gives the cause.
const char* const notBuilt =
    "reading COLMAP databases is not built: SQLite was not found at configure time (Debian package libsqlite3-dev)";
}

bool Database::open(const std::string&, std::string& error)
{
    error = notBuilt;
    return false;
}

std::vector<std::string> Database::imageNames() const
{
    // There is no error to fill in here, so the result is the same empty list as from a database
    // that is not open.
    return {};
}

bool Database::features(const std::string&, ImageFeatures&, std::string& error) const
{
    error = notBuilt;
    return false;
}

bool Database::features(std::uint32_t, ImageFeatures&, std::string& error) const
{
    error = notBuilt;
    return false;
}

#endif

}  // namespace colmap
}  // namespace veltrane
