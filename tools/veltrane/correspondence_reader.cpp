// Streaming reader of correspondence files: lines are cut from fixed-size blocks, so
// memory is bounded by the longest accepted line plus the points kept.
#include "correspondence_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace veltrane_cli {

std::string printable(const std::string& token, std::size_t limit)
{
    std::string shown;
    for (std::size_t i = 0; i < token.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    if (token.size() > limit)
        shown += "...";
    return shown;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A control character that no text file holds (NUL, or any other below 0x20 but the
// white space tab, vertical tab, form feed and carriage return; DEL).
bool isBinary(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && !isBlank(c)) || u == 0x7f;
}

// A field without the blanks around it and, as CSV quotes text, without one pair of
// double quotes.
std::string trimmed(const std::string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    if (last - first >= 2 && text[first] == '"' && text[last - 1] == '"')
        ++first, --last;
    return text.substr(first, last - first);
}

// The fields of a line, up to a '#': separated by commas when the line holds one (CSV
// as spreadsheets and numpy write it; an empty field is kept, so that its column can
// be named), otherwise by blanks (spaces, tabs).
std::vector<std::string> fieldsOf(const std::string& line)
{
    const std::string text = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    if (text.find(',') != std::string::npos) {
        std::size_t first = 0;
        for (;;) {
            const std::size_t comma = text.find(',', first);
            fields.push_back(trimmed(text.substr(first, comma - first)));
            if (comma == std::string::npos)
                break;
            first = comma + 1;
        }
        return fields;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        fields.push_back(text.substr(first, i - first));
    }
    return fields;
}

bool startsAName(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// strtod in the C locale (the tool never changes it), the whole token consumed and
// the value finite: "nan", "inf" and overflowing literals are refused.
bool parseFiniteNumber(const std::string& token, double& value)
{
    const char* begin = token.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    return end != begin && *end == '\0' && std::isfinite(value);
}

// Cuts a stream into lines with their numbers. Binary data or a line whose text
// before any '#' is longer than maximumLineLength ends the reading with an InputError.
class LineReader {
public:
    LineReader(std::FILE* stream, const std::string& name) : stream_(stream), name_(name) {}

    bool next(std::string& line)
    {
        if (!startChecked_)
            checkStart();
        line.clear();
        comment_.clear();
        commentCut_ = false;
        bool sawAnything = false;
        bool inComment = false;
        for (;;) {
            if (position_ == end_ && !refill())
                break;
            const char c = block_[position_++];
            // The line feed of a CR LF pair, whose CR ended the line.
            if (afterCarriageReturn_) {
                afterCarriageReturn_ = false;
                if (c == '\n')
                    continue;
            }
            sawAnything = true;
            // LF, CR LF, and CR alone (old Mac files) each end a line.
            if (c == '\n' || c == '\r') {
                afterCarriageReturn_ = c == '\r';
                ++lineNumber_;
                return true;
            }
            if (isBinary(c)) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(c));
                throw InputError(where(lineNumber_ + 1) + "binary data (byte " + byte +
                                 "): expected a text file of correspondences");
            }
            // A comment is checked for binary data but not kept, so it may be of any
            // length; the '#' stays to end the fields.
            if (inComment) {
                if (comment_.size() < maximumLineLength)
                    comment_ += c;
                else
                    commentCut_ = true;
                continue;
            }
            if (line.size() == maximumLineLength)
                throw InputError(where(lineNumber_ + 1) + "line longer than " +
                                 std::to_string(maximumLineLength) +
                                 " bytes: expected a text file of correspondences");
            line += c;
            inComment = c == '#';
        }
        if (!sawAnything)
            return false;
        ++lineNumber_;  // a last line without a line break
        return true;
    }

    unsigned long lineNumber() const { return lineNumber_; }
    // The comment of the last line after its '#', its first maximumLineLength bytes, and
    // whether it had more.
    const std::string& comment() const { return comment_; }
    bool commentCut() const { return commentCut_; }
    std::string where(unsigned long line) const { return name_ + ":" + std::to_string(line) + ": "; }

private:
    // A UTF-8 byte-order mark (files saved on Windows) is skipped. UTF-16 is named as
    // such: by its byte-order mark, or by a NUL beside an ASCII character in the
    // first two bytes (every ASCII character of UTF-16 has one).
    void checkStart()
    {
        startChecked_ = true;
        if (position_ == end_ && !refill())
            return;
        // The first block holds the whole start unless the stream ends sooner.
        const std::size_t available = end_ - position_;
        const unsigned char* start = reinterpret_cast<const unsigned char*>(block_ + position_);
        if (available >= 3 && start[0] == 0xef && start[1] == 0xbb && start[2] == 0xbf) {
            position_ += 3;
            return;
        }
        if (available >= 2) {
            const bool byteOrderMark = (start[0] == 0xff && start[1] == 0xfe) ||
                                       (start[0] == 0xfe && start[1] == 0xff);
            const bool asciiBesideNul = (start[0] == 0 && start[1] >= 0x20 && start[1] < 0x7f) ||
                                        (start[1] == 0 && start[0] >= 0x20 && start[0] < 0x7f);
            if (byteOrderMark || asciiBesideNul)
                throw InputError(name_ + ": UTF-16 text; save the file as UTF-8");
        }
    }

    bool refill()
    {
        position_ = 0;
        end_ = std::fread(block_, 1, sizeof block_, stream_);
        if (end_ == 0 && std::ferror(stream_))
            throw InputError(name_ + ": read error: " + std::strerror(errno));
        return end_ != 0;
    }

    std::FILE* stream_;
    const std::string& name_;
    std::string comment_;
    bool commentCut_ = false;
    bool afterCarriageReturn_ = false;
    char block_[65536];
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    unsigned long lineNumber_ = 0;
    bool startChecked_ = false;
};

}  // namespace

bool readsAsNumber(const std::string& text)
{
    double value;
    return parseFiniteNumber(text, value);
}

Intrinsics parseIntrinsics(const std::string& text)
{
    const char* expected = "--intrinsics: expected fx,fy,cx,cy (four numbers, fx and fy positive) or a 3 x 3 "
                           "camera matrix fx,0,cx,0,fy,cy,0,0,1 (nine numbers, row-major), separated by commas "
                           "or spaces";
    // Commas separate when there are any (each field a number, spaces around it
    // allowed); otherwise runs of spaces do.
    const bool commas = text.find(',') != std::string::npos;
    std::vector<double> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = commas ? text.find(',', start) : text.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = text.size();
        std::string field = text.substr(start, end - start);
        const std::size_t first = field.find_first_not_of(" \t"), last = field.find_last_not_of(" \t");
        field = first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
        start = end + 1;
        if (field.empty() && !commas)
            continue;
        double value;
        if (!parseFiniteNumber(field, value))
            throw InputError(std::string(expected) + ", found '" + printable(field.empty() ? text : field) + "'");
        values.push_back(value);
    }
    Intrinsics k;
    if (values.size() == 4) {
        k = Intrinsics{values[0], values[1], values[2], values[3]};
    } else if (values.size() == 9 && values[1] == 0.0 && values[3] == 0.0 && values[6] == 0.0 && values[7] == 0.0 &&
               values[8] == 1.0) {
        k = Intrinsics{values[0], values[4], values[2], values[5]};
    } else {
        throw InputError(std::string(expected) + ", found '" + printable(text) + "'");
    }
    if (!(k.fx > 0.0) || !(k.fy > 0.0))
        throw InputError(std::string(expected) + ", found '" + printable(text) + "'");
    return k;
}

namespace {

// Whether a line holds no fields: blank, a comment, or nothing but an empty CSV field.
bool blankRow(const std::vector<std::string>& fields)
{
    return fields.empty() || (fields.size() == 1 && fields[0].empty());
}

// The correspondence of one line's fields, read at `here` ("file:line: "), added to
// result; when `mayBeHeader` (the input's first row), a row of column names, each
// starting with a letter, is skipped instead. Throws InputError when the line is
// neither.
void addCorrespondence(const std::vector<std::string>& fields, const std::string& here, unsigned long line,
                       const Intrinsics* intrinsics, bool mayBeHeader, Correspondences& result, bool sigmaColumn,
                       bool cameraColumn)
{
    // A rig's correspondences are pixels with their camera's label as a sixth field; a σ, when
    // asked for, is the last field of every layout.
    const std::size_t fieldCount = (intrinsics && !cameraColumn ? 5 : 6) + (sigmaColumn ? 1 : 0);
    const std::string layout = std::string(cameraColumn ? "X Y Z px py CAMERA" : intrinsics ? "X Y Z px py" : "X Y Z u v w") +
                               (sigmaColumn ? " sigma" : "");
    // Five numbers are what pixel input looks like.
    const auto countHint = [&](std::size_t found) {
        return !intrinsics && found == 5 ? "; pixel input (X Y Z px py) needs --intrinsics fx,fy,cx,cy" : "";
    };
    // Two ways of writing CSV that the columns would otherwise be misread by, said as such.
    for (const std::string& field : fields)
        if (field.find(';') != std::string::npos)
            throw InputError(here + "fields separated by semicolons (as CSV of a locale with decimal commas): "
                                    "expected commas or blanks between the fields and a point in the numbers");
    if (mayBeHeader && fields.size() > 1 && fields[0].empty() &&
        std::all_of(fields.begin() + 1, fields.end(), [](const std::string& field) {
            double ignored;
            return !field.empty() && startsAName(field[0]) && !parseFiniteNumber(field, ignored);
        }))
        throw InputError(here + "a header whose first column has no name, as pandas writes the index of a "
                                "DataFrame: write it with to_csv(index=False), or drop that column");
    std::vector<double> value(fields.size());
    bool names = mayBeHeader;
    for (std::size_t k = 0; k < fields.size() && names; ++k)
        names = !fields[k].empty() && startsAName(fields[k][0]) && !parseFiniteNumber(fields[k], value[k]);
    if (names) {
        if (fields.size() != fieldCount)
            throw InputError(here + "a header of " + std::to_string(fields.size()) + " columns: expected " +
                             std::to_string(fieldCount) + " (" + layout + ")" + countHint(fields.size()));
        return;
    }
    // Text that is not a number is named first: it says more about a wrong file
    // than its count of fields.
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (!(cameraColumn && k == 5) && !parseFiniteNumber(fields[k], value[k]))
            throw InputError(here + "column " + std::to_string(k + 1) + ": expected a finite number, found " +
                             (fields[k].empty() ? std::string("an empty field")
                                                : "'" + printable(fields[k], std::string::npos) + "'"));
    if (fields.size() != fieldCount)
        throw InputError(here + "expected " + std::to_string(fieldCount) + " numbers (" + layout + "), found " +
                         std::to_string(fields.size()) + (fields.size() == 1 ? " number" : " numbers") +
                         countHint(fields.size()));

    CVeltrane::point3d ray;
    if (intrinsics) {
        ray = CVeltrane::point3d((value[3] - intrinsics->cx) / intrinsics->fx,
                                 (value[4] - intrinsics->cy) / intrinsics->fy, 1.0);
        if (!std::isfinite(ray.x) || !std::isfinite(ray.y))
            throw InputError(here + "the ray of this pixel, ((px - cx) / fx, (py - cy) / fy, 1), is not "
                                    "finite: the focal lengths are too small for it");
        result.pixelsU.push_back(value[3]);
        result.pixelsV.push_back(value[4]);
    } else {
        ray = CVeltrane::point3d(value[3], value[4], value[5]);
    }
    // Only a ray that is no direction at all is bad input; whether the solver can
    // use a very short or very long one is its own question.
    if (ray.x == 0.0 && ray.y == 0.0 && ray.z == 0.0)
        throw InputError(here + "zero-length image ray: expected a direction (u v w) other than 0 0 0");
    if (sigmaColumn) {
        if (!(value.back() > 0.0))
            throw InputError(here + "column " + std::to_string(fieldCount) + ": expected a sigma above 0, found " +
                             printable(fields.back(), std::string::npos));
        result.pointSigmas.push_back(value.back());
    }
    result.objectPoints.push_back(CVeltrane::point3d(value[0], value[1], value[2]));
    result.imageRays.push_back(ray);
    result.lineNumbers.push_back(line);
    if (cameraColumn)
        result.cameraLabels.push_back(fields[5]);
}

// "at least five" of the input as a whole (where: "file: ").
std::string countError(const std::string& where, std::size_t count, std::size_t minimumCount)
{
    return where + "expected at least " + std::to_string(minimumCount) + " correspondences, found " +
           std::to_string(count);
}

// The name of a frame separator "# frame NAME" (blanks around "frame" optional, NAME
// may be empty), from a line's comment; false for any other comment.
bool frameSeparator(const std::string& comment, std::string& name)
{
    const std::string word = "frame";
    std::size_t at = 0;
    while (at < comment.size() && isBlank(comment[at]))
        ++at;
    if (comment.compare(at, word.size(), word) != 0)
        return false;
    at += word.size();
    if (at < comment.size() && !isBlank(comment[at]))
        return false;
    while (at < comment.size() && isBlank(comment[at]))
        ++at;
    std::size_t end = comment.size();
    while (end > at && isBlank(comment[end - 1]))
        --end;
    name = comment.substr(at, end - at);
    return true;
}

// Whether the line just read is a frame separator, and its name: the whole comment,
// byte for byte. A name longer than the reader keeps is refused rather than cut, so that
// two frames never share a name they did not have.
bool isSeparator(const std::string& line, const LineReader& reader, std::string& name)
{
    if (line.find('#') == std::string::npos || !frameSeparator(reader.comment(), name))
        return false;
    if (reader.commentCut())
        throw InputError(reader.where(reader.lineNumber()) + "a frame name longer than " +
                         std::to_string(maximumLineLength) + " bytes");
    return true;
}

}  // namespace

Correspondences readCorrespondences(std::FILE* stream, const std::string& name,
                                    const Intrinsics* intrinsics, std::size_t minimumCount, bool sigmaColumn,
                                    bool cameraColumn)
{
    Correspondences result;
    LineReader reader(stream, name);
    std::string line;
    bool firstRow = true;
    while (reader.next(line)) {
        const std::vector<std::string> fields = fieldsOf(line);
        if (blankRow(fields))
            continue;
        addCorrespondence(fields, reader.where(reader.lineNumber()), reader.lineNumber(), intrinsics, firstRow, result,
                          sigmaColumn, cameraColumn);
        firstRow = false;
    }
    if (result.objectPoints.size() < minimumCount)
        throw InputError(countError(name + ": ", result.objectPoints.size(), minimumCount));
    return result;
}

FrameInput readFrames(std::FILE* stream, const std::string& name, const Intrinsics* intrinsics,
                      std::size_t minimumCount, bool sigmaColumn, bool cameraColumn,
                      const std::function<void(Frame&&)>& sink)
{
    FrameInput input;
    LineReader reader(stream, name);
    std::string line;
    bool firstRow = true;
    std::size_t frameCount = 0;
    const auto finishFrame = [&] {
        if (input.frames.empty())
            return;
        Frame& frame = input.frames.back();
        if (frame.error.empty() && frame.input.objectPoints.size() < minimumCount) {
            frame.error = countError(reader.where(frame.line) + "frame " + frame.name + ": ",
                                     frame.input.objectPoints.size(), minimumCount);
            frame.errorLine = frame.line;
        }
        if (sink) {
            sink(std::move(frame));
            input.frames.clear();
        }
    };
    while (reader.next(line)) {
        const std::vector<std::string> fields = fieldsOf(line);
        std::string frameName;
        if (blankRow(fields)) {
            if (isSeparator(line, reader, frameName)) {
                finishFrame();
                Frame frame;
                frame.line = reader.lineNumber();
                frame.name = frameName.empty() ? std::to_string(++frameCount) : (++frameCount, frameName);
                input.frames.push_back(frame);
            }
            continue;
        }
        const std::string here = reader.where(reader.lineNumber());
        if (frameCount == 0) {
            // A correspondence before any separator: one frame, read as ever, in which a
            // separator would split what is one frame's data from another's.
            Correspondences single;
            const unsigned long firstLine = reader.lineNumber();
            addCorrespondence(fields, here, reader.lineNumber(), intrinsics, firstRow, single, sigmaColumn,
                              cameraColumn);
            while (reader.next(line)) {
                const std::vector<std::string> more = fieldsOf(line);
                if (blankRow(more) && isSeparator(line, reader, frameName))
                    throw InputError(reader.where(reader.lineNumber()) +
                                     "a '# frame' line after correspondences that belong to no frame (from line " +
                                     std::to_string(firstLine) +
                                     "): expected a '# frame' line before the first correspondence too, or none");
                if (!blankRow(more))
                    addCorrespondence(more, reader.where(reader.lineNumber()), reader.lineNumber(), intrinsics,
                                      false, single, sigmaColumn, cameraColumn);
            }
            if (single.objectPoints.size() < minimumCount)
                throw InputError(countError(name + ": ", single.objectPoints.size(), minimumCount));
            input.frames.push_back({std::string(), 0, single, std::string()});
            return input;
        }
        Frame& frame = input.frames.back();
        const bool header = firstRow;
        firstRow = false;
        if (!frame.error.empty())
            continue;
        try {
            addCorrespondence(fields, here, reader.lineNumber(), intrinsics, header, frame.input, sigmaColumn,
                              cameraColumn);
        } catch (const InputError& error) {
            // "file:line: what" becomes "file:line: frame NAME: what".
            frame.error = here + "frame " + frame.name + ": " + std::string(error.what()).substr(here.size());
            frame.errorLine = reader.lineNumber();
        }
    }
    finishFrame();
    input.separated = frameCount > 0;
    if (!input.separated)
        throw InputError(countError(name + ": ", 0, minimumCount));
    return input;
}

}  // namespace veltrane_cli
