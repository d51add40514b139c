// Files of many frames are solved and written a window of frames at a time as they are
// read: the results come out one per frame, in input order, across windows, with each
// bad frame's line where it belongs.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// 3,000 frames (three windows of 1,024 and a part) of the box's correspondences, named
// f1 ... f3000; every 499th has a bad field on its third line, every 701st two points only.
TEST(FrameStream, ManyFramesComeOutInInputOrder)
{
    std::istringstream box(readFile(examplePath("box_pixels.txt")));
    std::vector<std::string> rows;
    for (std::string line; std::getline(box, line);)
        if (!line.empty() && line[0] != '#')
            rows.push_back(line);
    ASSERT_GE(rows.size(), 5u);
    std::string input;
    std::vector<unsigned long> badLine(3001, 0);
    unsigned long line = 0;
    for (int f = 1; f <= 3000; ++f) {
        input += "# frame f" + std::to_string(f) + "\n";
        ++line;
        const std::size_t count = f % 701 == 0 ? 2 : rows.size();
        for (std::size_t k = 0; k < count; ++k) {
            ++line;
            if (f % 499 == 0 && k == 2) {
                input += "1 2 x 4 5\n";
                badLine[std::size_t(f)] = line;
            } else {
                input += rows[k] + "\n";
            }
        }
        if (f % 701 == 0)
            badLine[std::size_t(f)] = line - count;  // the separator's line
    }
    const ToolRun run = runTool({"pose", "--json", "--intrinsics", "800,800,400,400"}, input);
    EXPECT_EQ(run.status, 2);
    std::istringstream out(run.out);
    int f = 0;
    for (std::string result; std::getline(out, result);) {
        ++f;
        const std::string named = "{\"frame\": \"f" + std::to_string(f) + "\", ";
        ASSERT_EQ(result.rfind(named, 0), 0u) << result.substr(0, 80);
        if (badLine[std::size_t(f)] != 0)
            EXPECT_EQ(result.rfind(named + "\"line\": " + std::to_string(badLine[std::size_t(f)]) +
                                       ", \"status\": \"bad input\"", 0),
                      0u)
                << result;
        else
            EXPECT_NE(result.find("\"status\": \"solved\""), std::string::npos) << result.substr(0, 200);
    }
    EXPECT_EQ(f, 3000);
}

}  // namespace
