/*
 * Turns a camera calibration, given as a file, a text or command-line values, into a
 * veltrane::Camera, or throws InputError saying where and what was expected. readCameraFile loads
 * the bytes and hands them to parseCameraText, which picks a reader by the first significant
 * characters. The YAML, XML and JSON readers refuse repeated keys, then wrap their parsed tree in
 * an OpenCVDocument whose callbacks fromOpenCV queries; COLMAP lines and JSON's model form go
 * straight to the camera library. The last functions check option values and replace the image
 * rays of correspondences through a finished camera.
 */
#include "camera_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <optional>
#include <sstream>

#ifdef VELTRANE_HAVE_YAML_CPP
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>
// yaml-cpp 0.7 and later stop their recursion with an exception of its own.
#if __has_include(<yaml-cpp/depthguard.h>)
#include <yaml-cpp/depthguard.h>
#define VELTRANE_YAML_DEPTH_GUARD
#endif
#endif
#ifdef VELTRANE_HAVE_TINYXML2
#include <tinyxml2.h>
#endif
#ifdef VELTRANE_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

namespace veltrane_cli {

namespace {

// Searched in this order: when several keys are present with equal values, onlyMatrix returns the
// first listed, and messages carry that name.
const char* const matrixKeys[] = {"camera_matrix", "cameraMatrix", "K"};
// OpenCV's own names first, then the aliases other calibration tools write (Kalibr's
// distortion_coeffs; dist; distortion).
const char* const distortionKeys[] = {"distortion_coefficients", "dist_coeffs", "distCoeffs", "D",
                                      "distortion_coeffs", "dist", "distortion"};
// Written out by hand for fromOpenCV's message, so a key added to distortionKeys has to be added
// here too.
const char* const distortionKeyList =
    "distortion_coefficients, dist_coeffs, distCoeffs, D, distortion_coeffs, dist or distortion";

// Values run row by row. Each reader makes rows * cols equal values.size() before it returns a
// Matrix, which lets fromOpenCV pass on nine values after checking only for a 3 x 3 shape.
struct Matrix {
    std::size_t rows = 0, cols = 0;
    std::vector<double> values;
};

// What the OpenCV forms have in common: the top-level keys, matrices and strings by key,
// from whichever parser read the file. A reader throws InputError naming the key when a
// key is there but not a matrix.
struct OpenCVDocument {
    std::string name;
    std::vector<std::string> keys;
    // Both callbacks return nullopt for a missing key. The readers' lambdas capture their parsed
    // tree and name by reference, so a document may be used only while the reader that filled it
    // is still running.
    std::function<std::optional<Matrix>(const std::string&)> matrix;
    std::function<std::optional<std::string>(const std::string&)> text;
};

// The text as a message may quote it: its first 40 bytes, shown as printable ASCII.
std::string excerpt(const std::string& text) { return printable(text, 40); }

// Accepts the text only if strtod consumes it to the end and the result is finite: "1.5e2" gives
// 150, while "1.5px", "nan", "inf" and the overflowing "1e999" are refused. Except for an empty
// text, value is overwritten even on failure.
bool parseNumber(const std::string& text, double& value)
{
    // On an empty string strtod stops at the terminator with 0 as its result, which the test below
    // would take for a number.
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

// Splits at commas and blanks and converts each token. Runs of separators count as one, so "1,,2"
// gives two values and an empty text gives none; callers check the count themselves. where and
// what serve only the message for a token that is not a number.
std::vector<double> numbersOf(const std::string& text, const std::string& where, const char* what)
{
    std::vector<double> values;
    std::string token;
    // k runs one step past the end, where c is a made-up blank that closes the last token. For
    // "4,5" the 4 is stored at k = 1 and the 5 at k = 3.
    for (std::size_t k = 0; k <= text.size(); ++k) {
        const char c = k < text.size() ? text[k] : ' ';
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (token.empty())
                continue;
            double value;
            if (!parseNumber(token, value))
                throw InputError(where + ": expected " + what + ", found '" + excerpt(token) + "'");
            values.push_back(value);
            token.clear();
        } else {
            token += c;
        }
    }
    return values;
}

// The deepest nesting of brackets and braces outside quoted strings, for YAML's flow
// collections and JSON, counted without recursion; stops counting past the limit.
[[maybe_unused]] void refuseDeepNesting(const std::string& text, const std::string& name, bool singleQuotes)
{
    // Openers and closers are only counted, not matched, so "[}" passes here and is left to the
    // parser. Both callers run this before their parser sees the text.
    int depth = 0;
    unsigned long line = 1;
    // The quote character while inside a string, otherwise 0. Brackets in strings must not count:
    // the quoted value "[[[" has depth 0.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            ++line;
        if (quote) {
            // Backslash escapes exist only in double quotes; skipping the next character keeps an
            // escaped quote from ending the string. A doubled '' inside YAML's single quotes
            // closes and reopens the string at once, so it needs no case of its own.
            if (c == '\\' && quote == '"')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || (singleQuotes && c == '\''))
            quote = c;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        if (depth > deepestNesting)
            throw InputError(name + ":" + std::to_string(line) + ": nested deeper than " +
                             std::to_string(deepestNesting) + " levels: expected a calibration file");
    }
}

// Which of `keys` the document has, each with its matrix.
std::vector<std::pair<std::string, Matrix>> matricesUnder(const OpenCVDocument& document,
                                                          const char* const* keys, std::size_t count)
{
    // The result follows the order of keys, not of the file. A malformed matrix under a later key
    // still throws from the callback, even when an earlier key was good.
    std::vector<std::pair<std::string, Matrix>> found;
    for (std::size_t k = 0; k < count; ++k)
        if (std::optional<Matrix> matrix = document.matrix(keys[k]))
            found.emplace_back(keys[k], *matrix);
    return found;
}

// The one matrix the keys give: two keys with different values mean two cameras.
[[maybe_unused]] std::optional<std::pair<std::string, Matrix>> onlyMatrix(
    const OpenCVDocument& document, const char* const* keys, std::size_t count, const char* what)
{
    // Only the numbers are compared, not the shape: nine equal values given as 3 x 3 under one key
    // and as 1 x 9 under another agree. Comparing each with the first is enough, since equality
    // carries over to the rest.
    const std::vector<std::pair<std::string, Matrix>> found = matricesUnder(document, keys, count);
    for (std::size_t k = 1; k < found.size(); ++k)
        if (found[k].second.values != found[0].second.values)
            throw InputError(document.name + ": " + found[0].first + " and " + found[k].first + " differ: expected one " +
                             what);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

bool isOneOf(const std::string& key, const char* const* keys, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        if (key == keys[k])
            return true;
    return false;
}

// Last step shared by the YAML, XML and JSON readers: refuse unread distortion keys, find the
// matrix and the coefficients, settle between radial-tangential and fisheye, then let
// cameraFromOpenCV build the camera. note may be null; it is written only when the reading of four
// coefficients was a choice the file did not make.
[[maybe_unused]] veltrane::Camera fromOpenCV(const OpenCVDocument& document, bool fisheyeOption, std::string* note)
{
    // A key that names a distortion the reader does not know would leave the camera a
    // pinhole without a word.
    for (const std::string& key : document.keys) {
        // Lowered so that the search finds "Distortion" as well as "distortion". The cast matters:
        // tolower on a negative char, as UTF-8 bytes can be, is undefined behaviour.
        std::string lower;
        for (const char c : key)
            lower += char(std::tolower(static_cast<unsigned char>(c)));
        const bool looksLikeDistortion = lower.find("distort") != std::string::npos || lower.find("coeff") != std::string::npos;
        // The known keys are matched whole and in their own case: distortion_coeffs passes,
        // distortion_coeffs_left is refused. distortion_model is exempt because it is read as text
        // further down.
        if (looksLikeDistortion && key != "distortion_model" && !isOneOf(key, distortionKeys, std::size(distortionKeys)))
            throw InputError(document.name + ": key '" + excerpt(key) + "' is not read: expected the distortion under " +
                             distortionKeyList);
    }
    std::optional<std::pair<std::string, Matrix>> K =
        onlyMatrix(document, matrixKeys, std::size(matrixKeys), "camera matrix");
    if (!K)
        throw InputError(document.name + ": expected a camera matrix under camera_matrix, cameraMatrix or K");
    const std::string& matrixKey = K->first;
    // A reference into K, so the reshape below changes the matrix that is passed on. Plain JSON
    // lists depend on it, since that reader flattens rows: [[500,0,320],[0,500,240],[0,0,1]]
    // arrives as 1 x 9 and becomes 3 x 3.
    Matrix& matrix = K->second;
    // Nine numbers in a row are K row by row, as in JSON.
    if (matrix.values.size() == 9 && (matrix.rows == 1 || matrix.cols == 1))
        matrix.rows = matrix.cols = 3;
    if (matrix.rows != 3 || matrix.cols != 3)
        throw InputError(document.name + ": " + matrixKey + ": expected a 3 x 3 matrix, found " +
                         std::to_string(matrix.rows) + " x " + std::to_string(matrix.cols));
    const std::optional<std::pair<std::string, Matrix>> D =
        onlyMatrix(document, distortionKeys, std::size(distortionKeys), "distortion");
    const std::string distortionKey = D ? D->first : std::string();
    // Either orientation will do, as the values are stored in the same order. An empty list is 1 x
    // 0 and passes, to be treated like an absent key.
    if (D && D->second.rows != 1 && D->second.cols != 1)
        throw InputError(document.name + ": " + distortionKey + ": expected a vector (1 x k or k x 1), found " +
                         std::to_string(D->second.rows) + " x " + std::to_string(D->second.cols));
    const std::optional<std::string> model = document.text("distortion_model");
    // The option is only the starting value; a distortion_model in the file decides instead. An
    // equidistant file is read as fisheye without --fisheye, whereas --fisheye on a plumb_bob file
    // is refused rather than overruled.
    bool fisheye = fisheyeOption;
    if (model) {
        const bool fisheyeModel = *model == "equidistant" || *model == "fisheye";
        if (!fisheyeModel && *model != "plumb_bob" && *model != "rational_polynomial" && *model != "radtan")
            throw InputError(document.name + ": distortion_model: expected plumb_bob, rational_polynomial, radtan, "
                                             "equidistant or fisheye, found '" + excerpt(*model) + "'");
        if (fisheyeOption && !fisheyeModel)
            throw InputError(document.name + ": --fisheye, but the file's distortion_model is '" + *model + "'");
        fisheye = fisheyeModel;
    }
    std::vector<double> coefficients = D ? D->second.values : std::vector<double>();
    // A vector of zeros is no distortion, whatever its length.
    bool allZero = true;
    for (double c : coefficients)
        allZero = allZero && c == 0.0;
    // Not for fisheye: with four zeros, cv::fisheye still lets the image radius grow with the
    // angle itself rather than with its tangent, so zeros there are not the same as no distortion.
    // Clearing also keeps the note below from appearing for four zeros.
    if (allZero && !fisheye)
        coefficients.clear();
    veltrane::Camera camera;
    std::string error;
    // The message names the distortion key only if coefficients remain, so a matrix fault in an
    // undistorted file is not put down to the distortion.
    if (!veltrane::cameraFromOpenCV(matrix.values.data(), coefficients.data(), coefficients.size(), fisheye, camera,
                                    error))
        throw InputError(document.name + ": " + (D && !coefficients.empty() ? distortionKey + " with " : "") +
                         matrixKey + ": " + error);
    // Four coefficients are OpenCV's k1, k2, p1, p2 as much as cv::fisheye's k1…k4.
    if (note && !model && coefficients.size() == 4)
        *note = document.name + ": note: 4 distortion coefficients and no distortion_model: read as " +
                (fisheye ? "OPENCV_FISHEYE's k1, k2, k3, k4 (--fisheye)"
                         : "OPENCV's k1, k2, p1, p2 (radial-tangential); --fisheye reads them as OPENCV_FISHEYE's "
                           "k1, k2, k3, k4");
    return camera;
}

// noreturn, so that a switch case in parseCameraText ending in this call cannot run on into the
// next format; maybe_unused, because a build with all three parsers has no call to it.
[[noreturn, maybe_unused]] void missingParser(const std::string& name, const char* format, const char* package)
{
    throw InputError(name + ": reading " + format + " needs " + package +
                     ", which this build of veltrane was made without");
}

#ifdef VELTRANE_HAVE_YAML_CPP
// Refuses a map that holds a key twice (yaml-cpp keeps both and finds the first), at any
// depth, and nesting deeper than deepestNesting; walked with a stack of its own.
void refuseDuplicateYamlKeys(const YAML::Node& root, const std::string& name)
{
    // Pairs a node with the number of collections around it: root has 0, a child its parent's
    // depth plus 1. Copying a YAML::Node copies a handle, not the tree beneath it, so the stack
    // stays cheap.
    std::vector<std::pair<YAML::Node, int>> pending = {{root, 0}};
    while (!pending.empty()) {
        const YAML::Node node = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (depth > deepestNesting)
            throw InputError(name + ":" + std::to_string(node.Mark().line + 1) + ": nested deeper than " +
                             std::to_string(deepestNesting) + " levels: expected a calibration file");
        // Made anew for each node, so the same key in two different maps is accepted. Keys are
        // compared by their scalar text and keys that are not scalars are passed over. The stored
        // line lets the message cite the first occurrence.
        std::map<std::string, int> seen;
        for (const auto& item : node) {
            // Maps and sequences share one iterator type: for a map the item is a key and value
            // pair, for a sequence it is the node itself.
            const YAML::Node value = node.IsMap() ? item.second : YAML::Node(item);
            if (node.IsMap() && item.first.IsScalar()) {
                const std::string key = item.first.Scalar();
                const int line = item.first.Mark().line + 1;
                const auto [at, fresh] = seen.emplace(key, line);
                if (!fresh)
                    throw InputError(name + ":" + std::to_string(line) + ": key '" + excerpt(key) +
                                     "' appears twice (also at line " + std::to_string(at->second) +
                                     "): expected each key once");
            }
            if (value.IsMap() || value.IsSequence())
                pending.emplace_back(value, depth + 1);
        }
    }
}

// The parser's events, for what a document may not hold before its nodes are built: an
// alias, which shares one node among many places (a few lines can stand for billions of
// nodes for the walks below), and a token no document consumes. yaml-cpp (0.7) answers a
// ',' outside brackets with an empty document that leaves the ',' where it was, forever:
// YAML::LoadAll then gathers documents until memory runs out.
class YamlDocumentCounter : public YAML::EventHandler {
public:
    // Keeps references only, so text and name must outlive the counter.
    YamlDocumentCounter(const std::string& text, const std::string& name) : text_(text), name_(name) {}

    std::size_t documents = 0;

    void OnDocumentStart(const YAML::Mark& mark) override
    {
        // A document that starts where the one before it started means the parser consumed nothing
        // in between. The first document has no predecessor, hence the test of documents.
        if (documents > 0 && mark.pos == lastStart_)
            throw InputError(where(mark) + ": not YAML: '" + at(mark) + "' outside [...] or {...}");
        lastStart_ = mark.pos;
        ++documents;
    }
    // Throws out of the middle of the parse at the first alias. An anchor nothing refers to
    // passes, since it arrives only as an ignored argument of the other events.
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override
    {
        throw InputError(where(mark) + ": YAML alias '" + at(mark) +
                         "': expected a calibration file without anchors and aliases");
    }
    // The events from here on are pure virtual in YAML::EventHandler, so they must be defined, but
    // they have no part in the count.
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

private:
    // yaml-cpp counts lines from 0, the messages from 1.
    std::string where(const YAML::Mark& mark) const { return name_ + ":" + std::to_string(mark.line + 1); }
    // The token at the mark: up to the next blank, line end or flow indicator, at least one character.
    std::string at(const YAML::Mark& mark) const
    {
        // from is held to the size of the text because substr throws beyond it. At a ',' the
        // search ends where it began, giving length 0, and max raises that to 1 so that the
        // message shows the comma. With no delimiter left, npos - from is huge and substr stops at
        // the end.
        const std::size_t from = mark.pos >= 0 ? std::min(std::size_t(mark.pos), text_.size()) : text_.size();
        return excerpt(text_.substr(from, std::max<std::size_t>(1, text_.find_first_of(" \t\r\n,[]{}", from) - from)));
    }

    const std::string& text_;
    const std::string& name_;
    int lastStart_ = -1;
};

// How many documents the text holds, each of which consumed part of it; work and memory
// linear in the text.
std::size_t countYamlDocuments(const std::string& text, const std::string& name)
{
    // No nodes are built here, so this pass can run before YAML::Load and refuse what would make
    // the tree costly. It ends when the parser has no further document, or with an exception from
    // the counter or the parser.
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    YamlDocumentCounter counter(text, name);
    while (parser.HandleNextDocument(counter)) {
    }
    return counter.documents;
}

// The order of the checks matters: brackets are counted before yaml-cpp sees the text, documents
// and aliases before nodes are built, and repeated keys before the first lookup, which would
// silently settle on one of them.
veltrane::Camera fromYaml(const std::string& text, const std::string& name, bool fisheye, std::string* note)
{
    // cv::FileStorage writes the directive as "%YAML:1.0", which YAML 1.2 parsers refuse;
    // the line is dropped (keeping the line count for messages).
    std::string body = text;
    if (body.rfind("%YAML:", 0) == 0)
        body.replace(0, body.find('\n') == std::string::npos ? body.size() : body.find('\n'), "");
    refuseDeepNesting(body, name, true);
    YAML::Node root;
    // DeepRecursion derives from YAML::Exception, so its handler has to stand first or the general
    // one would take it.
    try {
        const std::size_t documents = countYamlDocuments(body, name);
        if (documents > 1)
            throw InputError(name + ": " + std::to_string(documents) +
                             " YAML documents ('---' between them): expected one calibration");
        // With no document, as when the dropped directive was the only line, root stays a null
        // node and the map test below refuses it.
        if (documents == 1)
            root = YAML::Load(body);
#ifdef VELTRANE_YAML_DEPTH_GUARD
    } catch (const YAML::DeepRecursion& error) {
        // Block collections, which the count of brackets does not see: yaml-cpp's own limit.
        throw InputError(name + ":" + std::to_string(error.mark.line + 1) +
                         ": nested too deep: expected a calibration file");
#endif
    } catch (const YAML::Exception& error) {
        throw InputError(name + ":" + std::to_string(error.mark.line + 1) + ": not YAML: " + excerpt(error.msg));
    }
    if (!root.IsMap())
        throw InputError(name + ": expected a YAML map of keys such as camera_matrix");
    refuseDuplicateYamlKeys(root, name);
    OpenCVDocument document;
    document.name = name;
    for (const auto& item : root)
        if (item.first.IsScalar())
            document.keys.push_back(item.first.Scalar());
    // Accepts a map with rows, cols and data, a list of rows, or a flat list.
    // [[500,0,320],[0,500,240],[0,0,1]] gives rows = 3, cols = 3 and nine values; the same numbers
    // in one flat list give 1 x 9, which fromOpenCV reshapes for the camera matrix.
    document.matrix = [&](const std::string& key) -> std::optional<Matrix> {
        const YAML::Node node = root[key];
        if (!node)
            return std::nullopt;
        const std::string where = name + ":" + std::to_string(node.Mark().line + 1) + ": " + key;
        // as<>() throws a YAML exception for a scalar it cannot convert, such as a word in data;
        // the handler below turns that into an InputError with the key and its line.
        try {
            Matrix matrix;
            if (node.IsMap()) {
                if (!node["rows"] || !node["cols"] || !node["data"] || !node["data"].IsSequence())
                    throw InputError(where + ": expected an opencv-matrix with rows, cols and data");
                matrix.rows = node["rows"].as<std::size_t>();
                matrix.cols = node["cols"].as<std::size_t>();
                for (const YAML::Node& value : node["data"])
                    matrix.values.push_back(value.as<double>());
            } else if (node.IsSequence()) {
                for (const YAML::Node& row : node) {
                    if (row.IsSequence()) {
                        ++matrix.rows;
                        matrix.cols = row.size();
                        for (const YAML::Node& value : row)
                            matrix.values.push_back(value.as<double>());
                    } else {
                        matrix.values.push_back(row.as<double>());
                    }
                }
                // rows counts nested rows only, so 0 here means a flat or an empty list.
                if (matrix.rows == 0) {
                    matrix.rows = 1;
                    matrix.cols = matrix.values.size();
                }
            } else {
                throw InputError(where + ": expected an opencv-matrix (rows, cols, data) or a list of numbers");
            }
            if (matrix.rows * matrix.cols != matrix.values.size())
                throw InputError(where + ": expected rows x cols = " + std::to_string(matrix.rows * matrix.cols) +
                                 " values in data, found " + std::to_string(matrix.values.size()));
            // YAML can write infinity and not-a-number as .inf and .nan, and yaml-cpp converts
            // them, so they are refused here. The XML reader does this in parseNumber, and JSON
            // has no way to write them.
            for (double value : matrix.values)
                if (!std::isfinite(value))
                    throw InputError(where + ": expected finite numbers");
            return matrix;
        } catch (const YAML::Exception&) {
            throw InputError(where + ": expected numbers in rows, cols and data");
        }
    };
    document.text = [&](const std::string& key) -> std::optional<std::string> {
        const YAML::Node node = root[key];
        if (!node || !node.IsScalar())
            return std::nullopt;
        return node.as<std::string>();
    };
    return fromOpenCV(document, fisheye, note);
}
#endif

#ifdef VELTRANE_HAVE_TINYXML2
// Refuses an element with two children of one name (tinyxml2 finds the first), at any
// depth; tinyxml2 itself refuses nesting beyond its limit of 100 elements.
void refuseDuplicateXmlElements(const tinyxml2::XMLElement* root, const std::string& name)
{
    // No depth is carried here, as the parser's own limit has already applied by the time a tree
    // exists. Names are compared only among the children of one element, so <data> may occur under
    // several matrices.
    std::vector<const tinyxml2::XMLElement*> pending = {root};
    while (!pending.empty()) {
        const tinyxml2::XMLElement* element = pending.back();
        pending.pop_back();
        std::map<std::string, int> seen;
        for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            const auto [at, fresh] = seen.emplace(child->Name(), child->GetLineNum());
            if (!fresh)
                throw InputError(name + ":" + std::to_string(child->GetLineNum()) + ": <" + excerpt(child->Name()) +
                                 "> appears twice in <" + excerpt(element->Name()) + "> (also at line " +
                                 std::to_string(at->second) + "): expected each key once");
            pending.push_back(child);
        }
    }
}

// The elements belong to xml and the callbacks hold pointers into it, so xml has to live until
// fromOpenCV returns, as it does here. Only direct children of <opencv_storage> count as keys.
veltrane::Camera fromXml(const std::string& text, const std::string& name, bool fisheye, std::string* note)
{
    tinyxml2::XMLDocument xml;
    if (xml.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        throw InputError(name + ":" + std::to_string(xml.ErrorLineNum()) + ": not XML: " + xml.ErrorName());
    const tinyxml2::XMLElement* root = xml.FirstChildElement("opencv_storage");
    if (!root)
        throw InputError(name + ": expected <opencv_storage> as cv::FileStorage writes it");
    refuseDuplicateXmlElements(root, name);
    OpenCVDocument document;
    document.name = name;
    for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
        document.keys.push_back(child->Name());
    document.matrix = [&](const std::string& key) -> std::optional<Matrix> {
        const tinyxml2::XMLElement* node = root->FirstChildElement(key.c_str());
        if (!node)
            return std::nullopt;
        const std::string where = name + ":" + std::to_string(node->GetLineNum()) + ": " + key;
        const tinyxml2::XMLElement* rows = node->FirstChildElement("rows");
        const tinyxml2::XMLElement* cols = node->FirstChildElement("cols");
        const tinyxml2::XMLElement* data = node->FirstChildElement("data");
        Matrix matrix;
        // A full opencv-matrix comes first, then a bare element whose text is the numbers; an
        // element with other children is refused. <K>500 0 320 0 500 240 0 0 1</K> has no child
        // elements, so it becomes 1 x 9 and fromOpenCV reshapes it.
        if (rows && cols && data) {
            unsigned r = 0, c = 0;
            if (rows->QueryUnsignedText(&r) != tinyxml2::XML_SUCCESS || cols->QueryUnsignedText(&c) != tinyxml2::XML_SUCCESS)
                throw InputError(where + ": expected whole numbers in <rows> and <cols>");
            matrix.rows = r, matrix.cols = c;
            // GetText returns null for an element without text, and a std::string must not be
            // built from null; the empty string gives no values instead, which the count test
            // below then compares with rows x cols.
            matrix.values = numbersOf(data->GetText() ? data->GetText() : "", where + ": <data>", "a number");
        } else if (!node->FirstChildElement()) {
            matrix.values = numbersOf(node->GetText() ? node->GetText() : "", where, "a number");
            matrix.rows = 1;
            matrix.cols = matrix.values.size();
        } else {
            throw InputError(where + ": expected an opencv-matrix with <rows>, <cols> and <data>");
        }
        if (matrix.rows * matrix.cols != matrix.values.size())
            throw InputError(where + ": expected rows x cols = " + std::to_string(matrix.rows * matrix.cols) +
                             " values in <data>, found " + std::to_string(matrix.values.size()));
        return matrix;
    };
    document.text = [&](const std::string& key) -> std::optional<std::string> {
        const tinyxml2::XMLElement* node = root->FirstChildElement(key.c_str());
        if (!node || !node->GetText())
            return std::nullopt;
        std::string value = node->GetText();
        // Quotes round a string are part of an XML text, so they are cut from both ends along with
        // blanks. For a blank followed by "plumb_bob" in quotes, first is 2 and last is 10, and
        // substr takes nine characters. A text of blanks and quotes alone gives an empty string.
        const std::size_t first = value.find_first_not_of(" \t\r\n\"");
        const std::size_t last = value.find_last_not_of(" \t\r\n\"");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    };
    return fromOpenCV(document, fisheye, note);
}
#endif

#ifdef VELTRANE_HAVE_NLOHMANN_JSON
// What a JSON value is, for messages that must not quote it (it may be megabytes).
const char* jsonKind(const nlohmann::json& value)
{
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "an array";
    if (value.is_string())
        return "a string";
    if (value.is_boolean())
        return "a boolean";
    if (value.is_null())
        return "null";
    // A parsed JSON text yields no other kind, so what is left here is a number.
    return "a number";
}

// The document, refused when an object holds a key twice (nlohmann-json keeps the last)
// or nesting is deeper than deepestNesting; the parser itself keeps its own stack.
nlohmann::json parseJson(const std::string& text, const std::string& name)
{
    // Passing false keeps an apostrophe from opening a string, as JSON has double quotes only.
    refuseDeepNesting(text, name, false);
    // One set of key names for each object still open, the innermost last. A set goes when its
    // object closes, so {"a": {"a": 1}} passes while {"a": 1, "a": 2} is refused.
    std::vector<std::set<std::string>> keysOfOpenObjects;
    const auto refuseDuplicates = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start)
            keysOfOpenObjects.emplace_back();
        else if (event == Event::object_end && !keysOfOpenObjects.empty())
            keysOfOpenObjects.pop_back();
        else if (event == Event::key && !keysOfOpenObjects.empty() &&
                 !keysOfOpenObjects.back().insert(parsed.get<std::string>()).second)
            throw InputError(name + ": key '" + excerpt(parsed.get<std::string>()) +
                             "' appears twice in one object: expected each key once");
        // true tells the parser to keep the value; false would drop it from the result.
        return true;
    };
    try {
        return nlohmann::json::parse(text, refuseDuplicates);
    } catch (const nlohmann::json::exception& error) {
        // Syntax, and numbers beyond double's range; what the message quotes ("last read:
        // '...'", "parsing '...'") may be much of the input.
        std::string what = error.what();
        // What stands before the first quote is the library's own wording and stays whole; the
        // rest goes through excerpt, which shortens it and makes it printable.
        const std::size_t quoted = what.find('\'');
        if (quoted != std::string::npos)
            what = what.substr(0, quoted + 1) + excerpt(what.substr(quoted + 1));
        throw InputError(name + ": not JSON: " + what);
    }
}

// An object with "model" goes straight to makeCamera, its keys other than "params" unread and note
// untouched; any other object is taken as OpenCV keys. root is const, and operator[] on a const
// json with a missing key is undefined behaviour, so a contains test comes before each lookup.
veltrane::Camera fromJson(const std::string& text, const std::string& name, bool fisheye, std::string* note)
{
    const nlohmann::json root = parseJson(text, name);
    if (!root.is_object())
        throw InputError(name + ": expected a JSON object {\"model\": ..., \"params\": [...]}");
    // Flattens one level of nesting, row after row: [[1,2],[3,4]] and [1,2,3,4] both give 1, 2, 3,
    // 4. Row lengths are not kept, and a third level is refused with "found an array".
    auto numbers = [&](const nlohmann::json& value, const std::string& key) {
        std::vector<double> values;
        if (!value.is_array())
            throw InputError(name + ": " + key + ": expected an array of numbers or an opencv-matrix, found " +
                             jsonKind(value));
        for (const nlohmann::json& item : value) {
            if (item.is_array()) {
                for (const nlohmann::json& inner : item) {
                    if (!inner.is_number())
                        throw InputError(name + ": " + key + ": expected numbers, found " + jsonKind(inner));
                    values.push_back(inner.get<double>());
                }
            } else if (item.is_number()) {
                values.push_back(item.get<double>());
            } else {
                throw InputError(name + ": " + key + ": expected numbers, found " + jsonKind(item));
            }
        }
        return values;
    };
    if (root.contains("model")) {
        if (!root["model"].is_string())
            throw InputError(name + ": model: expected a model name such as \"OPENCV\"");
        if (!root.contains("params"))
            throw InputError(name + ": params: expected the model's parameters");
        // The file's model already settles the question, so the option is refused rather than
        // silently ignored.
        if (fisheye)
            throw InputError(name + ": --fisheye, but the file names its model");
        veltrane::Camera camera;
        std::string error;
        if (!veltrane::makeCamera(root["model"].get<std::string>(), numbers(root["params"], "params"), camera, error))
            throw InputError(name + ": " + error);
        return camera;
    }
    OpenCVDocument document;
    document.name = name;
    for (const auto& item : root.items())
        document.keys.push_back(item.key());
    document.matrix = [&](const std::string& key) -> std::optional<Matrix> {
        if (!root.contains(key))
            return std::nullopt;
        const nlohmann::json& value = root[key];
        Matrix matrix;
        // cv::FileStorage's JSON: {"type_id": "opencv-matrix", "rows": 3, "cols": 3, "dt": "d", "data": [...]}.
        if (value.is_object()) {
            // is_number_unsigned holds only for whole numbers without a sign: 3 passes, -3 and 3.0
            // are refused, so the conversion to size_t cannot wrap a negative.
            const auto count = [&](const char* field) {
                if (!value.contains(field) || !value[field].is_number_unsigned())
                    throw InputError(name + ": " + key + ": expected an opencv-matrix with whole rows, cols and data");
                return value[field].get<std::size_t>();
            };
            matrix.rows = count("rows");
            matrix.cols = count("cols");
            if (!value.contains("data"))
                throw InputError(name + ": " + key + ": expected an opencv-matrix with rows, cols and data");
            matrix.values = numbers(value["data"], key + ": data");
            if (matrix.rows * matrix.cols != matrix.values.size())
                throw InputError(name + ": " + key + ": expected rows x cols = " +
                                 std::to_string(matrix.rows * matrix.cols) + " values in data, found " +
                                 std::to_string(matrix.values.size()));
            return matrix;
        }
        // A list has no shape left after numbers(), so it counts as one row. That suits a
        // distortion vector, and fromOpenCV makes nine values a 3 x 3 matrix.
        matrix.values = numbers(value, key);
        matrix.rows = 1;
        matrix.cols = matrix.values.size();
        return matrix;
    };
    document.text = [&](const std::string& key) -> std::optional<std::string> {
        if (!root.contains(key) || !root[key].is_string())
            return std::nullopt;
        return root[key].get<std::string>();
    };
    return fromOpenCV(document, fisheye, note);
}
#endif

// The first ids of a list for a message, and how many there are in all.
std::string idsShown(const std::vector<std::string>& ids)
{
    // Twelve ids give the first ten followed by ", ... (12 in all)"; ten or fewer give the plain
    // list.
    const std::size_t shown = 10;
    std::string text;
    for (std::size_t k = 0; k < ids.size() && k < shown; ++k)
        text += (k ? ", " : "") + ids[k];
    if (ids.size() > shown)
        text += ", ... (" + std::to_string(ids.size()) + " in all)";
    return text;
}

// Reads to the end even once the camera is found, so a malformed line or a repeated id is refused
// whichever camera was asked for. With an id, the line carrying it is chosen; without one, the
// file must hold exactly one camera.
veltrane::Camera fromColmap(const std::string& text, const std::string& name, const std::string& cameraId,
                            bool fisheye)
{
    if (fisheye)
        throw InputError(name + ": --fisheye, but a COLMAP camera names its model (OPENCV_FISHEYE for a fisheye)");
    // The id asked for, read as the file's ids are ("01" is camera 1).
    std::uint64_t wanted = 0;
    // The id is put before a made-up but complete PINHOLE camera, so that it passes through the
    // same parser as the file's lines; that camera is thrown away and only wanted is kept. For an
    // empty cameraId wanted stays 0 and is not consulted.
    if (!cameraId.empty()) {
        veltrane::Camera unused;
        std::string error;
        if (!veltrane::cameraFromColmap(cameraId + " PINHOLE 1 1 1 1 0 0", unused, error, &wanted))
            throw InputError("--camera-id: expected a COLMAP camera id (a whole number), found '" + excerpt(cameraId) +
                             "'");
    }
    std::istringstream lines(text);
    std::string line;
    unsigned long number = 0;
    std::vector<std::string> ids;
    std::map<std::uint64_t, unsigned long> lineOfId;
    std::optional<veltrane::Camera> chosen;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so that messages give the true place
        // in the file.
        ++number;
        // getline cuts at the line feed only; in a file with CRLF line ends the carriage return
        // would otherwise stay attached to the last parameter.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        veltrane::Camera camera;
        std::string error;
        std::uint64_t id = 0;
        if (!veltrane::cameraFromColmap(line, camera, error, &id))
            throw InputError(name + ":" + std::to_string(number) + ": " + error);
        // Keyed by the number rather than its spelling, so 1 and 01 clash. emplace leaves an
        // existing entry as it was, and the message takes the earlier line from it.
        const auto [at, fresh] = lineOfId.emplace(id, number);
        if (!fresh)
            throw InputError(name + ":" + std::to_string(number) + ": camera id " + std::to_string(id) +
                             " again (also at line " + std::to_string(at->second) + "): expected each id once");
        ids.push_back(std::to_string(id));
        // Without an id the first camera is taken provisionally; the count after the loop refuses
        // the file if there were more.
        if (cameraId.empty() ? !chosen : id == wanted)
            chosen = camera;
    }
    if (ids.empty())
        throw InputError(name + ": expected a camera line 'CAMERA_ID MODEL WIDTH HEIGHT PARAMS...', found none");
    if (!cameraId.empty() && !chosen)
        throw InputError(name + ": no camera with id " + excerpt(cameraId) + " (the file has " + idsShown(ids) + ")");
    if (cameraId.empty() && ids.size() > 1)
        throw InputError(name + ": " + std::to_string(ids.size()) + " cameras (ids " + idsShown(ids) +
                         "): choose one with --camera-id");
    // chosen is set by now: ids is not empty, so without cameraId the first camera line filled it,
    // and with cameraId an empty chosen has thrown above.
    return *chosen;
}

// The format by its first character: '%' or a "key:" line is YAML, '<' XML, '{' JSON;
// COLMAP's lines start with a number.
enum class CameraFormat { yaml, xml, json, colmap };

// Skips blanks and '#' comment lines and judges by what follows. '<' and '{' are tested before the
// colon, since a line of XML or JSON may hold one too. "1 PINHOLE 640 480 500 500 320 240" has
// none of these, so it is COLMAP; so is a text of comments alone, for which fromColmap gives the
// error.
CameraFormat formatOf(const std::string& body)
{
    std::size_t first = 0;
    while (true) {
        first = body.find_first_not_of(" \t\r\n", first);
        if (first == std::string::npos || body[first] != '#')
            break;
        // If the comment is the last line and has no newline, first becomes npos, the next search
        // returns npos as well, and the loop ends.
        first = body.find('\n', first);
    }
    const char lead = first == std::string::npos ? '\0' : body[first];
    const std::string firstLine = first == std::string::npos ? "" : body.substr(first, body.find('\n', first) - first);
    if (lead == '<')
        return CameraFormat::xml;
    if (lead == '{')
        return CameraFormat::json;
    if (lead == '%' || firstLine.find(':') != std::string::npos)
        return CameraFormat::yaml;
    return CameraFormat::colmap;
}

}  // namespace

// name is used only in messages, so it need not be a path. note reaches the YAML, XML and JSON
// readers but not COLMAP's, whose lines name their model.
veltrane::Camera parseCameraText(const std::string& text, const std::string& name, const std::string& cameraId,
                                 bool fisheye, std::string* note)
{
    // A UTF-8 byte order mark would otherwise be the first character formatOf sees and would hide
    // the '%', '<' or '{' after it.
    const std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    const CameraFormat format = formatOf(body);
    if (!cameraId.empty() && format != CameraFormat::colmap)
        throw InputError(name + ": --camera-id chooses among the cameras of a COLMAP cameras.txt, and this is not one");
    // The smaller limit can be applied only now that the format is known. COLMAP text is not
    // measured here; readCameraFile holds it to largestColmapFile.
    if (format != CameraFormat::colmap && body.size() > largestCalibrationFile)
        throw InputError(name + ": expected a calibration file of at most 1 MB (a COLMAP cameras.txt may have 64 MB)");
    switch (format) {
    case CameraFormat::yaml:
#ifdef VELTRANE_HAVE_YAML_CPP
        return fromYaml(body, name, fisheye, note);
#else
        missingParser(name, "OpenCV YAML", "yaml-cpp (Debian package libyaml-cpp-dev)");
#endif
    case CameraFormat::xml:
#ifdef VELTRANE_HAVE_TINYXML2
        return fromXml(body, name, fisheye, note);
#else
        missingParser(name, "OpenCV XML", "tinyxml2 (Debian package libtinyxml2-dev)");
#endif
    case CameraFormat::json:
#ifdef VELTRANE_HAVE_NLOHMANN_JSON
        return fromJson(body, name, fisheye, note);
#else
        missingParser(name, "JSON", "nlohmann-json (Debian package nlohmann-json3-dev)");
#endif
    case CameraFormat::colmap:
        break;
    }
    return fromColmap(body, name, cameraId, fisheye);
}

veltrane::Camera readCameraFile(const std::string& path, const std::string& cameraId, bool fisheye, std::string* note)
{
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::string text;
    char block[65536];
    std::size_t got = 0;
    // The size is tested after each block, so at most one block beyond the limit is held. This
    // also works for a source whose size is not known beforehand, such as a pipe.
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
        text.append(block, got);
        if (text.size() > largestColmapFile) {
            std::fclose(stream);
            throw InputError(path + ": expected a camera file of at most 64 MB");
        }
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // has to be asked before fclose ends the stream.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed)
        throw InputError(path + ": read error");
    // strtod stops at a zero byte, so a token of "1", a zero byte and "junk" would pass
    // parseNumber as 1. This also refuses UTF-16 text with ASCII characters in it.
    if (text.find('\0') != std::string::npos)
        throw InputError(path + ": expected a text file, found a zero byte");
    return parseCameraText(text, path, cameraId, fisheye, note);
}

// Blanks separate as well as commas. numbersOf accepts however many numbers come, so the count is
// tested afterwards: "0.1,-0.05,0,0" passes with four, while three are refused.
std::vector<double> parseDistortion(const std::string& text)
{
    const std::vector<double> values =
        numbersOf(text, "--distortion", "k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (4, 5, 8 or 12 numbers)");
    if (values.size() != 4 && values.size() != 5 && values.size() != 8 && values.size() != 12)
        throw InputError("--distortion: expected k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (4, 5, 8 or 12 numbers), "
                         "found " + std::to_string(values.size()));
    return values;
}

// Builds an undistorted pinhole from the four values and lets cameraProblem judge it, so the
// option follows the library's own rule; an empty answer means no problem.
void refuseBadIntrinsics(const Intrinsics& k)
{
    const std::string problem = veltrane::cameraProblem({veltrane::CameraModel::pinhole, {k.fx, k.fy, k.cx, k.cy}});
    // "PINHOLE parameter fx is ...": the option has no model name to give.
    const std::string prefix = "PINHOLE parameter ";
    // The prefix goes only where the problem starts with it: "PINHOLE parameter fx is ..." becomes
    // "--intrinsics: fx is ...", and other wording stays whole.
    if (!problem.empty())
        throw InputError("--intrinsics: " + (problem.rfind(prefix, 0) == 0 ? problem.substr(prefix.size()) : problem));
}

// A model whose first parameter is named f has one focal length, then cx and cy: {500, 320, 240}
// gives fx = fy = 500, cx = 320, cy = 240. Others are read as fx, fy, cx, cy. Parameters after
// these, such as distortion, are left out.
Intrinsics pinholeOf(const veltrane::Camera& camera)
{
    const std::vector<double>& p = camera.parameters;
    if (veltrane::cameraParameterNames(camera.model)[0] == "f")
        return Intrinsics{p[0], p[0], p[1], p[2]};
    return Intrinsics{p[0], p[1], p[2], p[3]};
}

// Overwrites imageRays[i] with the ray of pixel i. pixelsU, pixelsV and lineNumbers must have an
// entry for each ray. It throws at the first pixel without a ray, when the rays before it are
// already replaced, so input is a mixture after a failure.
void raysThroughCamera(Correspondences& input, const veltrane::Camera& camera, const std::string& name)
{
    for (std::size_t i = 0; i < input.imageRays.size(); ++i) {
        std::array<double, 3> ray;
        if (!veltrane::unprojectPixel(camera, {input.pixelsU[i], input.pixelsV[i]}, ray)) {
            char pixel[80];
            std::snprintf(pixel, sizeof pixel, "(%.9g, %.9g)", input.pixelsU[i], input.pixelsV[i]);
            // Four focal lengths out is 76° off the axis, beyond what the radial–tangential
            // calibrations of real lenses cover; a focal length in the wrong unit puts pixels there.
            const Intrinsics k = pinholeOf(camera);
            // The pixel's distance from the principal point in focal lengths, which for a pinhole
            // is the tangent of the angle off the axis. With fx = 500, cx = 320 and v equal to cy,
            // u = 2820 gives 2500 / 500 = 5, so the message adds 5 focal lengths and 79 degrees.
            // At 4 or less, far stays empty.
            const double radius = std::hypot((input.pixelsU[i] - k.cx) / k.fx, (input.pixelsV[i] - k.cy) / k.fy);
            char far[160] = "";
            if (radius > 4.0)
                std::snprintf(far, sizeof far,
                              " (%.3g focal lengths from the principal point, %.0f degrees off the axis: is the focal "
                              "length in pixels?)",
                              radius, std::atan(radius) * 57.29577951308232);
            throw InputError(name + ":" + std::to_string(input.lineNumbers[i]) + ": the pixel " + pixel +
                             " has no unique ray in the camera model: its distortion folds back before it" + far);
        }
        input.imageRays[i] = CVeltrane::point3d(ray[0], ray[1], ray[2]);
    }
}

// The options' counterpart to fromOpenCV. K is laid out row by row with no skew, and an empty
// distortion passes a count of 0. A failure is reported under --distortion, so k should have been
// through refuseBadIntrinsics first, or a fault in it could be blamed on the wrong option.
veltrane::Camera cameraOfIntrinsics(const Intrinsics& k, const std::vector<double>& distortion, bool fisheye)
{
    const double K[9] = {k.fx, 0.0, k.cx, 0.0, k.fy, k.cy, 0.0, 0.0, 1.0};
    veltrane::Camera camera;
    std::string error;
    if (!veltrane::cameraFromOpenCV(K, distortion.data(), distortion.size(), fisheye, camera, error))
        throw InputError("--distortion: " + error);
    return camera;
}

}  // namespace veltrane_cli
