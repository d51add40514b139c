#include "camera_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#ifdef VELTRANE_HAVE_YAML_CPP
#include <yaml-cpp/yaml.h>
#endif
#ifdef VELTRANE_HAVE_TINYXML2
#include <tinyxml2.h>
#endif
#ifdef VELTRANE_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

namespace veltrane_cli {

namespace {

// Calibration files are a few kilobytes; anything this large is not one.
const std::size_t largestCameraFile = 1 << 20;

const char* const matrixKeys[] = {"camera_matrix", "cameraMatrix", "K"};
const char* const distortionKeys[] = {"distortion_coefficients", "dist_coeffs", "distCoeffs", "D"};

struct Matrix {
    std::size_t rows = 0, cols = 0;
    std::vector<double> values;
};

// What the OpenCV forms have in common: matrices and strings by key, from whichever
// parser read the file. A reader throws InputError naming the key when a key is there
// but not a matrix.
struct OpenCVDocument {
    std::string name;
    std::function<std::optional<Matrix>(const std::string&)> matrix;
    std::function<std::optional<std::string>(const std::string&)> text;
};

bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

std::vector<double> numbersOf(const std::string& text, const std::string& where, const char* what)
{
    std::vector<double> values;
    std::string token;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        const char c = k < text.size() ? text[k] : ' ';
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (token.empty())
                continue;
            double value;
            if (!parseNumber(token, value))
                throw InputError(where + ": expected " + what + ", found '" + token + "'");
            values.push_back(value);
            token.clear();
        } else {
            token += c;
        }
    }
    return values;
}

[[maybe_unused]] veltrane::Camera fromOpenCV(const OpenCVDocument& document)
{
    std::optional<Matrix> K;
    std::string matrixKey;
    for (const char* key : matrixKeys)
        if ((K = document.matrix(key))) {
            matrixKey = key;
            break;
        }
    if (!K)
        throw InputError(document.name + ": expected a camera matrix under camera_matrix, cameraMatrix or K");
    if (K->rows != 3 || K->cols != 3)
        throw InputError(document.name + ": " + matrixKey + ": expected a 3 x 3 matrix, found " +
                         std::to_string(K->rows) + " x " + std::to_string(K->cols));
    std::optional<Matrix> D;
    std::string distortionKey;
    for (const char* key : distortionKeys)
        if ((D = document.matrix(key))) {
            distortionKey = key;
            break;
        }
    if (D && D->rows != 1 && D->cols != 1)
        throw InputError(document.name + ": " + distortionKey + ": expected a vector (1 x k or k x 1), found " +
                         std::to_string(D->rows) + " x " + std::to_string(D->cols));
    bool fisheye = false;
    if (const std::optional<std::string> model = document.text("distortion_model")) {
        fisheye = *model == "equidistant" || *model == "fisheye";
        if (!fisheye && *model != "plumb_bob" && *model != "rational_polynomial" && *model != "radtan")
            throw InputError(document.name + ": distortion_model: expected plumb_bob, rational_polynomial or "
                                             "equidistant, found '" + *model + "'");
    }
    std::vector<double> coefficients = D ? D->values : std::vector<double>();
    // A vector of zeros is no distortion, whatever its length.
    bool allZero = true;
    for (double c : coefficients)
        allZero = allZero && c == 0.0;
    if (allZero && !fisheye)
        coefficients.clear();
    veltrane::Camera camera;
    std::string error;
    if (!veltrane::cameraFromOpenCV(K->values.data(), coefficients.data(), coefficients.size(), fisheye, camera, error))
        throw InputError(document.name + ": " + (D && !coefficients.empty() ? distortionKey + " with " : "") +
                         matrixKey + ": " + error);
    return camera;
}

[[noreturn, maybe_unused]] void missingParser(const std::string& name, const char* format, const char* package)
{
    throw InputError(name + ": reading " + format + " needs " + package +
                     ", which this build of veltrane was made without");
}

#ifdef VELTRANE_HAVE_YAML_CPP
veltrane::Camera fromYaml(const std::string& text, const std::string& name)
{
    // cv::FileStorage writes the directive as "%YAML:1.0", which YAML 1.2 parsers refuse;
    // the line is dropped (keeping the line count for messages).
    std::string body = text;
    if (body.rfind("%YAML:", 0) == 0)
        body.replace(0, body.find('\n') == std::string::npos ? body.size() : body.find('\n'), "");
    YAML::Node root;
    try {
        root = YAML::Load(body);
    } catch (const YAML::Exception& error) {
        throw InputError(name + ":" + std::to_string(error.mark.line + 1) + ": not YAML: " + error.msg);
    }
    if (!root.IsMap())
        throw InputError(name + ": expected a YAML map of keys such as camera_matrix");
    OpenCVDocument document;
    document.name = name;
    document.matrix = [&](const std::string& key) -> std::optional<Matrix> {
        const YAML::Node node = root[key];
        if (!node)
            return std::nullopt;
        const std::string where = name + ":" + std::to_string(node.Mark().line + 1) + ": " + key;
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
    return fromOpenCV(document);
}
#endif

#ifdef VELTRANE_HAVE_TINYXML2
veltrane::Camera fromXml(const std::string& text, const std::string& name)
{
    tinyxml2::XMLDocument xml;
    if (xml.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        throw InputError(name + ":" + std::to_string(xml.ErrorLineNum()) + ": not XML: " + xml.ErrorName());
    const tinyxml2::XMLElement* root = xml.FirstChildElement("opencv_storage");
    if (!root)
        throw InputError(name + ": expected <opencv_storage> as cv::FileStorage writes it");
    OpenCVDocument document;
    document.name = name;
    document.matrix = [&](const std::string& key) -> std::optional<Matrix> {
        const tinyxml2::XMLElement* node = root->FirstChildElement(key.c_str());
        if (!node)
            return std::nullopt;
        const std::string where = name + ":" + std::to_string(node->GetLineNum()) + ": " + key;
        const tinyxml2::XMLElement* rows = node->FirstChildElement("rows");
        const tinyxml2::XMLElement* cols = node->FirstChildElement("cols");
        const tinyxml2::XMLElement* data = node->FirstChildElement("data");
        Matrix matrix;
        if (rows && cols && data) {
            unsigned r = 0, c = 0;
            if (rows->QueryUnsignedText(&r) != tinyxml2::XML_SUCCESS || cols->QueryUnsignedText(&c) != tinyxml2::XML_SUCCESS)
                throw InputError(where + ": expected whole numbers in <rows> and <cols>");
            matrix.rows = r, matrix.cols = c;
            matrix.values = numbersOf(data->GetText() ? data->GetText() : "", where + ": <data>", "a number");
        } else if (!node->FirstChildElement()) {
            matrix.values = numbersOf(node->GetText() ? node->GetText() : "", where, "a number");
            matrix.rows = matrix.values.size() == 9 ? 3 : 1;
            matrix.cols = matrix.values.size() == 9 ? 3 : matrix.values.size();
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
        const std::size_t first = value.find_first_not_of(" \t\r\n\"");
        const std::size_t last = value.find_last_not_of(" \t\r\n\"");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    };
    return fromOpenCV(document);
}
#endif

#ifdef VELTRANE_HAVE_NLOHMANN_JSON
veltrane::Camera fromJson(const std::string& text, const std::string& name)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Syntax, and numbers beyond double's range.
        throw InputError(name + ": not JSON: " + error.what());
    }
    if (!root.is_object())
        throw InputError(name + ": expected a JSON object {\"model\": ..., \"params\": [...]}");
    auto numbers = [&](const nlohmann::json& value, const std::string& key) {
        std::vector<double> values;
        if (!value.is_array())
            throw InputError(name + ": " + key + ": expected an array of numbers");
        for (const nlohmann::json& item : value) {
            if (item.is_array()) {
                for (const nlohmann::json& inner : item) {
                    if (!inner.is_number())
                        throw InputError(name + ": " + key + ": expected numbers, found " + inner.dump());
                    values.push_back(inner.get<double>());
                }
            } else if (item.is_number()) {
                values.push_back(item.get<double>());
            } else {
                throw InputError(name + ": " + key + ": expected numbers, found " + item.dump());
            }
        }
        return values;
    };
    if (root.contains("model")) {
        if (!root["model"].is_string())
            throw InputError(name + ": model: expected a model name such as \"OPENCV\"");
        if (!root.contains("params"))
            throw InputError(name + ": params: expected the model's parameters");
        veltrane::Camera camera;
        std::string error;
        if (!veltrane::makeCamera(root["model"].get<std::string>(), numbers(root["params"], "params"), camera, error))
            throw InputError(name + ": " + error);
        return camera;
    }
    OpenCVDocument document;
    document.name = name;
    document.matrix = [&](const std::string& key) -> std::optional<Matrix> {
        if (!root.contains(key))
            return std::nullopt;
        Matrix matrix;
        matrix.values = numbers(root[key], key);
        matrix.rows = matrix.values.size() == 9 ? 3 : 1;
        matrix.cols = matrix.values.size() == 9 ? 3 : matrix.values.size();
        return matrix;
    };
    document.text = [&](const std::string& key) -> std::optional<std::string> {
        if (!root.contains(key) || !root[key].is_string())
            return std::nullopt;
        return root[key].get<std::string>();
    };
    return fromOpenCV(document);
}
#endif

veltrane::Camera fromColmap(const std::string& text, const std::string& name, const std::string& cameraId)
{
    std::istringstream lines(text);
    std::string line;
    unsigned long number = 0;
    std::vector<std::string> ids;
    std::optional<veltrane::Camera> chosen;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        veltrane::Camera camera;
        std::string error;
        long long id = 0;
        if (!veltrane::cameraFromColmap(line, camera, error, &id))
            throw InputError(name + ":" + std::to_string(number) + ": " + error);
        ids.push_back(std::to_string(id));
        if (cameraId.empty() ? !chosen : ids.back() == cameraId)
            chosen = camera;
    }
    std::string idList;
    for (const std::string& id : ids)
        idList += (idList.empty() ? "" : ", ") + id;
    if (ids.empty())
        throw InputError(name + ": expected a camera line 'CAMERA_ID MODEL WIDTH HEIGHT PARAMS...', found none");
    if (!cameraId.empty() && !chosen)
        throw InputError(name + ": no camera with id " + cameraId + " (the file has " + idList + ")");
    if (cameraId.empty() && ids.size() > 1)
        throw InputError(name + ": " + std::to_string(ids.size()) + " cameras (ids " + idList +
                         "): choose one with --camera-id");
    return *chosen;
}

}  // namespace

veltrane::Camera parseCameraText(const std::string& text, const std::string& name, const std::string& cameraId)
{
    std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    // The format by its first character: '%' or a "key:" line is YAML, '<' XML, '{' JSON;
    // COLMAP's lines start with a number.
    std::size_t first = 0;
    while (true) {
        first = body.find_first_not_of(" \t\r\n", first);
        if (first == std::string::npos || body[first] != '#')
            break;
        first = body.find('\n', first);
    }
    const char lead = first == std::string::npos ? '\0' : body[first];
    const std::string firstLine = first == std::string::npos ? "" : body.substr(first, body.find('\n', first) - first);
    const bool yaml = lead == '%' || (firstLine.find(':') != std::string::npos && lead != '<' && lead != '{');
    if (!cameraId.empty() && (yaml || lead == '<' || lead == '{'))
        throw InputError(name + ": --camera-id chooses among the cameras of a COLMAP cameras.txt, and this is not one");
    if (yaml) {
#ifdef VELTRANE_HAVE_YAML_CPP
        return fromYaml(body, name);
#else
        missingParser(name, "OpenCV YAML", "yaml-cpp (Debian package libyaml-cpp-dev)");
#endif
    }
    if (lead == '<') {
#ifdef VELTRANE_HAVE_TINYXML2
        return fromXml(body, name);
#else
        missingParser(name, "OpenCV XML", "tinyxml2 (Debian package libtinyxml2-dev)");
#endif
    }
    if (lead == '{') {
#ifdef VELTRANE_HAVE_NLOHMANN_JSON
        return fromJson(body, name);
#else
        missingParser(name, "JSON", "nlohmann-json (Debian package nlohmann-json3-dev)");
#endif
    }
    return fromColmap(body, name, cameraId);
}

veltrane::Camera readCameraFile(const std::string& path, const std::string& cameraId)
{
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::string text;
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
        text.append(block, got);
        if (text.size() > largestCameraFile) {
            std::fclose(stream);
            throw InputError(path + ": expected a camera file of at most 1 MB");
        }
    }
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed)
        throw InputError(path + ": read error");
    if (text.find('\0') != std::string::npos)
        throw InputError(path + ": expected a text file, found a zero byte");
    return parseCameraText(text, path, cameraId);
}

std::vector<double> parseDistortion(const std::string& text)
{
    const std::vector<double> values =
        numbersOf(text, "--distortion", "k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (4, 5, 8 or 12 numbers)");
    if (values.size() != 4 && values.size() != 5 && values.size() != 8 && values.size() != 12)
        throw InputError("--distortion: expected k1,k2,p1,p2[,k3[,k4,k5,k6[,s1,s2,s3,s4]]] (4, 5, 8 or 12 numbers), "
                         "found " + std::to_string(values.size()));
    return values;
}

Intrinsics pinholeOf(const veltrane::Camera& camera)
{
    const std::vector<double>& p = camera.parameters;
    if (veltrane::cameraParameterNames(camera.model)[0] == "f")
        return Intrinsics{p[0], p[0], p[1], p[2]};
    return Intrinsics{p[0], p[1], p[2], p[3]};
}

void raysThroughCamera(Correspondences& input, const veltrane::Camera& camera, const std::string& name)
{
    for (std::size_t i = 0; i < input.imageRays.size(); ++i) {
        std::array<double, 3> ray;
        if (!veltrane::unprojectPixel(camera, {input.pixelsU[i], input.pixelsV[i]}, ray)) {
            char pixel[80];
            std::snprintf(pixel, sizeof pixel, "(%.9g, %.9g)", input.pixelsU[i], input.pixelsV[i]);
            throw InputError(name + ":" + std::to_string(input.lineNumbers[i]) + ": the pixel " + pixel +
                             " has no unique ray in the camera model: its distortion folds back before it");
        }
        input.imageRays[i] = CVeltrane::point3d(ray[0], ray[1], ray[2]);
    }
}

veltrane::Camera cameraOfIntrinsics(const Intrinsics& k, const std::vector<double>& distortion)
{
    const double K[9] = {k.fx, 0.0, k.cx, 0.0, k.fy, k.cy, 0.0, 0.0, 1.0};
    veltrane::Camera camera;
    std::string error;
    if (!veltrane::cameraFromOpenCV(K, distortion.data(), distortion.size(), false, camera, error))
        throw InputError("--distortion: " + error);
    return camera;
}

}  // namespace veltrane_cli
