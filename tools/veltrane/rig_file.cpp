/*
 * Reads the JSON description of a camera rig and ties correspondences to its cameras. readRigFile
 * loads a file of limited size and passes its text to parseRigText, where Parser first builds a
 * tree of Value nodes that remember their lines; the rig is then checked and filled camera by
 * camera from that tree. Keeping syntax apart from meaning lets a message about a wrong matrix
 * still point at its line. assignRigCameras runs later, on the finished RigFile, and turns the
 * label of each correspondence into a camera index. Wrong input at any of these stages is thrown
 * as an InputError.
 */
#include "rig_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "camera_file.h"

namespace veltrane_cli {

namespace {

// A JSON value with the line it starts on.
struct Value {
    // Starts as null, so the parser's branch for null has only to step over the word.
    enum Kind { null, boolean, number, string, array, object } kind = null;
    // The number, or 1 and 0 for true and false.
    double value = 0.0;
    std::string text;
    std::vector<Value> items;
    // In file order; the parser refuses a repeated key, so a lookup has at most one match.
    std::vector<std::pair<std::string, Value>> members;
    unsigned long line = 1;
};

// A small JSON reader (RFC 8259) that keeps each value's line for the messages.
class Parser {
public:
    // Both strings are held by reference and must outlive the parser.
    Parser(const std::string& text, const std::string& name) : text_(text), name_(name) {}

    Value document()
    {
        Value value = parse(0);
        skipBlanks();
        // Only blanks may follow the value, so a second object or a stray bracket is refused and
        // not silently dropped.
        if (at_ != text_.size())
            fail("text after the JSON value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw InputError(name_ + ":" + std::to_string(line_) + ": " + what + ": expected a JSON rig file");
    }

    void skipBlanks()
    {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_])) {
            // Adds 1 for a line feed and 0 otherwise, so "\r\n" counts as one line. A raw line
            // break inside a string is refused, which lets the count be kept here.
            line_ += text_[at_] == '\n';
            ++at_;
        }
    }

    // Steps over blanks, then consumes c if it is next. On false only blanks have gone, so the
    // caller can try another character.
    bool take(char c)
    {
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    Value parse(int depth)
    {
        // parse calls itself for each nested value, so without this bound a file of many opening
        // brackets could exhaust the stack.
        if (depth > deepestNesting)
            fail("nested more than " + std::to_string(deepestNesting) + " deep");
        skipBlanks();
        Value value;
        // Taken after the blanks, so it is the line of the value's first character and not the end
        // of the previous one.
        value.line = line_;
        if (at_ == text_.size())
            fail("the file ends before a value");
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            value.kind = Value::object;
            // The empty object is handled apart because the loop below insists on a key. That also
            // makes it refuse a comma before the closing brace.
            if (take('}'))
                return value;
            do {
                skipBlanks();
                if (at_ == text_.size() || text_[at_] != '"')
                    fail("a key that is not a string");
                std::string key = parseString();
                // Refused because member returns the first match, and a second value for the key
                // would be ignored without a word.
                for (const auto& member : value.members)
                    if (member.first == key)
                        fail("the key \"" + printable(key) + "\" twice");
                if (!take(':'))
                    fail("no ':' after a key");
                value.members.emplace_back(std::move(key), parse(depth + 1));
            } while (take(','));
            if (!take('}'))
                fail("an object not closed by '}'");
        } else if (c == '[') {
            ++at_;
            value.kind = Value::array;
            if (take(']'))
                return value;
            // After a comma a value must follow: in "[1,]" parse meets the bracket, finds an empty
            // number token and fails.
            do
                value.items.push_back(parse(depth + 1));
            while (take(','));
            if (!take(']'))
                fail("an array not closed by ']'");
        } else if (c == '"') {
            value.kind = Value::string;
            value.text = parseString();
        } else if (text_.compare(at_, 4, "true") == 0 || text_.compare(at_, 5, "false") == 0) {
            value.kind = Value::boolean;
            value.value = c == 't';
            at_ += c == 't' ? 4 : 5;
        } else if (text_.compare(at_, 4, "null") == 0) {
            at_ += 4;
        } else {
            // Takes the longest run of characters that can occur in a number and has readsAsNumber
            // judge it whole, so "1-2" is not read as 1 with a remainder. Any other unexpected
            // character gives an empty token and ends in the same message.
            const std::size_t end = text_.find_first_not_of("0123456789+-.eE", at_);
            const std::string token = text_.substr(at_, end == std::string::npos ? std::string::npos : end - at_);
            if (token.empty() || !readsAsNumber(token))
                fail("'" + printable(text_.substr(at_, 12)) + "' where a value belongs");
            value.kind = Value::number;
            value.value = std::strtod(token.c_str(), nullptr);
            at_ += token.size();
        }
        return value;
    }

    // A string's bytes; escapes other than \uXXXX are read, \u as the UTF-8 of the
    // code point for those below 0x800 (names and paths in practice).
    std::string parseString()
    {
        ++at_;  // the quote
        std::string text;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\n')
                fail("a line break inside a string");
            if (c == '\\') {
                // A backslash as the last byte of the file leaves the loop, and the check after it
                // reports the unclosed string.
                if (at_ == text_.size())
                    break;
                const char e = text_[at_++];
                // The two tables run in parallel: n is at index 5 of from, and index 5 of to is
                // the line feed.
                const char* from = "\"\\/bfnrt";
                const char* to = "\"\\/\b\f\n\r\t";
                // strchr also finds the terminating zero of from, so e is tested as well to keep a
                // NUL byte from passing as an escape.
                if (const char* k = std::strchr(from, e); k && e) {
                    c = to[k - from];
                } else if (e == 'u' && at_ + 4 <= text_.size()) {
                    const unsigned long code = std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
                    at_ += 4;
                    if (code < 0x80) {
                        c = char(code);
                    } else {
                        // Two bytes are needed from 0x80 on: 00e9 gives 0xc3 here and leaves 0xa9
                        // in c, which the common append below adds.
                        text += char(0xc0 | (code >> 6));
                        c = char(0x80 | (code & 0x3f));
                    }
                } else {
                    fail("an unknown escape in a string");
                }
            }
            text += c;
        }
        if (at_ == text_.size())
            fail("a string not closed by '\"'");
        ++at_;
        return text;
    }

    const std::string& text_;
    const std::string& name_;
    std::size_t at_ = 0;
    unsigned long line_ = 1;
};

// "file:line: camera k: " before what is wrong with a camera's entry.
std::string where(const std::string& name, const Value& value, std::size_t camera)
{
    return name + ":" + std::to_string(value.line) + ": camera " + std::to_string(camera) + ": ";
}

// The pointer leads into object and is good only as long as that value lives; a missing key gives
// nullptr.
const Value* member(const Value& object, const char* key)
{
    for (const auto& m : object.members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

// count numbers of an array, or none.
bool numbers(const Value& value, std::size_t count, double* out)
{
    if (value.kind != Value::array || value.items.size() != count)
        return false;
    // A false result can leave the first entries of out already written, so callers use out only
    // after true.
    for (std::size_t k = 0; k < count; ++k) {
        if (value.items[k].kind != Value::number)
            return false;
        out[k] = value.items[k].value;
    }
    return true;
}

// Rows of numbers: a rows × columns matrix.
bool matrix(const Value& value, std::size_t rows, std::size_t columns, double* out)
{
    if (value.kind != Value::array || value.items.size() != rows)
        return false;
    for (std::size_t r = 0; r < rows; ++r)
        if (!numbers(value.items[r], columns, out + r * columns))
            return false;
    return true;
}

// Accepts the pose in either of its two forms and writes it into camera. here is the finished
// message prefix with file, line and camera number.
void readCamFromRig(const Value& value, const std::string& here, veltrane::RigCamera& camera)
{
    double rt[12];
    bool read = false;
    if (value.kind == Value::object) {
        const Value* R = member(value, "R");
        const Value* t = member(value, "t");
        // Two members, with both R and t found, leave no room for an unknown third key.
        read = value.members.size() == 2 && R && t && matrix(*R, 3, 3, camera.rotation.data()) &&
               numbers(*t, 3, camera.translation.data());
    } else if (matrix(value, 3, 4, rt)) {
        for (int r = 0; r < 3; ++r) {
            // Splits the rows of [R | t]: row 1 is rt[4] to rt[7], of which the first three go to
            // rotation[3] to rotation[5] and the last to translation[1].
            for (int c = 0; c < 3; ++c)
                camera.rotation[std::size_t(3 * r + c)] = rt[4 * r + c];
            camera.translation[std::size_t(r)] = rt[4 * r + 3];
        }
        read = true;
    }
    if (!read)
        throw InputError(here + "cam_from_rig: expected {\"R\": 3 x 3 numbers, \"t\": 3 numbers} or a 3 x 4 "
                                "matrix [R | t] (rows of numbers)");
}

// Gets the camera either from a separate calibration file or from the model and params written in
// the entry. Giving both is refused, since neither could be preferred.
veltrane::Camera cameraOfEntry(const Value& entry, const std::string& here, const std::string& directory)
{
    const Value* model = member(entry, "model");
    const Value* params = member(entry, "params");
    const Value* calibration = member(entry, "calibration");
    const Value* id = member(entry, "camera_id");
    if (calibration) {
        if (model || params)
            throw InputError(here + "\"calibration\" with \"model\" or \"params\": expected one camera");
        if (calibration->kind != Value::string || calibration->text.empty())
            throw InputError(here + "calibration: expected the path of a camera file");
        if (id && id->kind != Value::string)
            throw InputError(here + "camera_id: expected a string");
        const std::string& path = calibration->text;
        // A leading slash or a drive letter such as "C:" marks an absolute path. Otherwise
        // "cams/a.txt" in a rig file under "rigs" is opened as "rigs/cams/a.txt". path[0] exists
        // because an empty text was refused above.
        const bool absolute = path[0] == '/' || (path.size() > 1 && path[1] == ':');
        try {
            return readCameraFile(absolute || directory.empty() ? path : directory + "/" + path, id ? id->text : "");
        } catch (const InputError& error) {
            throw InputError(here + error.what());  // the camera file's own message, after the rig file's line
        }
    }
    if (!model || !params || model->kind != Value::string || params->kind != Value::array)
        throw InputError(here + "expected \"model\" (a name) and \"params\" (numbers), or \"calibration\" (a file)");
    // Sized from the array itself, so numbers can fail here only because an item is not a number.
    std::vector<double> values(params->items.size());
    if (!numbers(*params, values.size(), values.data()))
        throw InputError(here + "params: expected numbers");
    veltrane::Camera camera;
    std::string error;
    if (!veltrane::makeCamera(model->text, values, camera, error))
        throw InputError(here + error);
    return camera;
}

// Digits alone count as an index. Names of that form are refused in parseRigText, so a label can
// never mean one camera by name and another by index.
bool isIndex(const std::string& label)
{
    return !label.empty() && label.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

RigFile parseRigText(const std::string& text, const std::string& name, const std::string& directory)
{
    const Value document = Parser(text, name).document();
    // Stays null when the document is not an object or has no such key; the message below then
    // falls back to the document's own line.
    const Value* cameras = document.kind == Value::object ? member(document, "cameras") : nullptr;
    if (!cameras || cameras->kind != Value::array || cameras->items.empty() || document.members.size() != 1)
        throw InputError(name + ":" + std::to_string(cameras ? cameras->line : document.line) +
                         ": expected {\"cameras\": [one object per camera]}");
    RigFile rig;
    for (std::size_t k = 0; k < cameras->items.size(); ++k) {
        const Value& entry = cameras->items[k];
        const std::string here = where(name, entry, k);
        if (entry.kind != Value::object)
            throw InputError(here + "expected an object");
        // An unknown key is an error so that a misspelt optional one, such as "nmae", is not
        // passed over in silence.
        for (const auto& m : entry.members)
            if (m.first != "name" && m.first != "model" && m.first != "params" && m.first != "calibration" &&
                m.first != "camera_id" && m.first != "cam_from_rig")
                throw InputError(where(name, m.second, k) + "unknown key \"" + printable(m.first) +
                                 "\": expected name, model, params, calibration, camera_id, cam_from_rig");
        std::string cameraName;
        if (const Value* given = member(entry, "name")) {
            if (given->kind != Value::string || given->text.empty() || isIndex(given->text))
                throw InputError(where(name, *given, k) + "name: expected a string that is not a number");
            // Cameras without a name are stored as "", which can't clash here because an empty
            // given name was refused above.
            for (const std::string& other : rig.names)
                if (other == given->text)
                    throw InputError(where(name, *given, k) + "name \"" + printable(given->text) + "\" twice");
            cameraName = given->text;
        }
        veltrane::RigCamera camera;
        camera.camera = cameraOfEntry(entry, here, directory);
        const Value* pose = member(entry, "cam_from_rig");
        if (!pose)
            throw InputError(here + "no cam_from_rig: expected the camera's pose on the rig");
        readCamFromRig(*pose, where(name, *pose, k), camera);
        // Checked one camera at a time, while the entry and its line are still at hand.
        veltrane::Rig one;
        one.cameras.push_back(camera);
        if (const std::string problem = veltrane::rigProblem(one); !problem.empty())
            // "camera 0: ..." of a rig of one: said of this camera, at its pose's line.
            throw InputError(where(name, *pose, k) + problem.substr(problem.find(": ") + 2));
        rig.rig.cameras.push_back(camera);
        // Pushed for unnamed cameras too: names[k] must belong to cameras[k], and assignRigCameras
        // takes the size of names as the number of cameras.
        rig.names.push_back(cameraName);
    }
    return rig;
}

RigFile readRigFile(const std::string& path)
{
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::string text;
    char block[65536];
    std::size_t got;
    // Stops soon after the limit is passed, with at most one block too many in memory, and the
    // size check below then refuses the file.
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0 && text.size() <= largestCalibrationFile)
        text.append(block, got);
    std::fclose(stream);
    if (text.size() > largestCalibrationFile)
        throw InputError(path + ": larger than " + std::to_string(largestCalibrationFile) + " bytes: expected a rig file");
    const std::size_t slash = path.find_last_of('/');
    // "rigs/a.json" gives "rigs" and plain "a.json" gives "", which leaves calibration paths as
    // they are written.
    return parseRigText(text, path, slash == std::string::npos ? "" : path.substr(0, slash));
}

void assignRigCameras(Correspondences& input, const RigFile& rig, const std::string& name)
{
    // Cleared first, so a second call replaces the earlier assignment instead of adding to it.
    input.cameraOfPoint.clear();
    for (std::size_t i = 0; i < input.cameraLabels.size(); ++i) {
        const std::string& label = input.cameraLabels[i];
        // The number of cameras stands for "not found": it ends the search loop once it changes
        // and fails the range check if nothing matches.
        std::size_t camera = rig.names.size();
        for (std::size_t k = 0; k < rig.names.size() && camera == rig.names.size(); ++k)
            if (!rig.names[k].empty() && rig.names[k] == label)
                camera = k;
        // At most nine digits are converted, so the value stays below 1,000,000,000 and fits 32
        // bits. A longer label keeps the "not found" value and is refused like any index out of
        // range.
        if (camera == rig.names.size() && isIndex(label) && label.size() < 10)
            camera = std::strtoul(label.c_str(), nullptr, 10);
        if (camera >= rig.names.size())
            throw InputError(name + ":" + std::to_string(input.lineNumbers[i]) + ": camera '" + printable(label) +
                             "': expected the index (0 to " + std::to_string(rig.names.size() - 1) +
                             ") or the name of a camera of the rig");
        input.cameraOfPoint.push_back(std::uint32_t(camera));
    }
}

}  // namespace veltrane_cli
