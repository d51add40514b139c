// `veltrane localize` on the stored castel model (tests/data/colmap/castel): a photograph
// of the scene posed, one of another scene told "inconsistent", several at once, the
// leave-one-out check of a registered image, and refusals that name what was wrong.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// Runs the localize command on one stored model and its database, and checks the exit status,
// stdout and stderr. Status 0 goes with images that were posed, 1 with an image that got no pose,
// and 2 with a request that was refused. The tests that read the database are built only with
// VELTRANE_CLI_READS_COLMAP_DATABASES; without it a single test takes their place and expects the
// command to say it is not built. The checks of a registered image and of the options run in both
// builds.
const std::string castel = std::string(VELTRANE_SOURCE) + "/tests/data/colmap/castel";
const std::string model = castel + "/model";
const std::string database = castel + "/database.db";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

#ifdef VELTRANE_CLI_READS_COLMAP_DATABASES

TEST(Localize, PhotographOfTheSceneIsPosedAsPosePrintsIt)
{
    const ToolRun run = runTool({"localize", "--model", model, "--database", database, "--image", "image_0015.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // rfind with position 0 can match only at the very start, so this demands that the output
    // begin with the image's name and its matches; find would also accept them further down.
    EXPECT_EQ(run.out.rfind("image: image_0015.pgm\nmatches: ", 0), 0u) << run.out;
    for (const char* block : {"rotation (object frame to camera frame):\n", "camera centre (object frame):\n",
                              "rms residual: ", "inliers: "})
        EXPECT_TRUE(contains(run.out, block)) << block;

    // The option is written --image=NAME here and --image NAME above, so the two spellings are
    // both exercised.
    const ToolRun json =
        runTool({"localize", "--model", model, "--database", database, "--image=image_0015.pgm", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* key : {"{\n  \"image\": \"image_0015.pgm\",\n  \"matches\": ", "\"point_ids\": [",
                            "\"status\": \"solved\"", "\"inlier_count\": ", "\"rotation\": [["})
        EXPECT_TRUE(contains(json.out, key)) << key << "\n" << json.out.substr(0, 400);
}

TEST(Localize, PhotographOfAnotherSceneIsInconsistent)
{
    const ToolRun run = runTool({"localize", "--model", model, "--database", database, "--image", "klimt.png"});
    // Status 1 sets a photograph that was examined and fits no pose apart from a refused request,
    // which gives 2. The verdict is a result on stdout, and stderr repeats it with the image's
    // name.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "status: inconsistent\n")) << run.out;
    EXPECT_TRUE(contains(run.err, "veltrane: klimt.png: inconsistent")) << run.err;
    const ToolRun json = runTool({"localize", "--model", model, "--database", database, "--image", "klimt.png", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(contains(json.out, "\"status\": \"inconsistent\"")) << json.out;
}

TEST(Localize, SeveralPhotographsAreEachTold)
{
    const std::string names = ::testing::TempDir() + "localize_names.txt";
    writeFile(names, "image_0001.pgm\n# a comment\ncube_0000.pgm\n");
    // The list and --image add up: two names from the file, then one from the option, three
    // results in that order, whichever of the two threads finishes first.
    const ToolRun run = runTool({"localize", "--model", model, "--database", database, "--images", names,
                                 "--image", "image_0029.pgm", "--threads", "2"});
    EXPECT_EQ(run.status, 1) << run.err;  // the cube has no pose
    const std::size_t first = run.out.find("# image image_0001.pgm\nimage: image_0001.pgm\n");
    const std::size_t second = run.out.find("# image cube_0000.pgm\n");
    const std::size_t third = run.out.find("# image image_0029.pgm\n");
    // A missing header gives npos, the largest size_t, so the chain also proves that each one was
    // found: without the second, npos < third is false, and without the third, the last condition
    // fails.
    EXPECT_TRUE(first < second && second < third && third != std::string::npos) << run.out.substr(0, 300);
    EXPECT_TRUE(contains(run.err, "cube_0000.pgm: ")) << run.err;
    // Both of these images are posed, so the status is 0. With more than one image the JSON is an
    // array, one object after another, and the checks below pin its opening, the joint between the
    // objects and its end.
    const ToolRun json = runTool({"localize", "--model", model, "--database", database, "--image", "image_0001.pgm",
                                  "--image", "image_0029.pgm", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("[\n{\n  \"image\": \"image_0001.pgm\"", 0), 0u) << json.out.substr(0, 100);
    EXPECT_TRUE(contains(json.out, "},\n{\n  \"image\": \"image_0029.pgm\""));
    EXPECT_EQ(json.out.substr(json.out.size() - 4), "}\n]\n");
}

TEST(Localize, DatabaseRefusalsAreNamed)
{
    const ToolRun unknown = runTool({"localize", "--model", model, "--database", database, "--image", "nowhere.png"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_TRUE(contains(unknown.err, "no image named 'nowhere.png'")) << unknown.err;
    // An existing text file stands in for the database, so the refusal has to come from its
    // content and not from a file that cannot be opened.
    const ToolRun notDatabase =
        runTool({"localize", "--model", model, "--database", castel + "/queries.txt", "--image", "image_0001.pgm"});
    EXPECT_EQ(notDatabase.status, 2);
    EXPECT_TRUE(contains(notDatabase.err, "not a COLMAP database")) << notDatabase.err;
}

// The README's example: every line it shows of the first command's output is printed (a
// line cut short with "..." by its beginning).
TEST(Localize, ReadmeExampleShowsWhatTheToolPrints)
{
    const std::string readme = readFile(std::string(VELTRANE_SOURCE) + "/README.md");
    const std::size_t section = readme.find("\n## A photograph in a COLMAP reconstruction");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section's heading, so an earlier mention of the same image is not
    // taken. The match begins at the end of the command, and the next "$ " prompt closes the
    // excerpt, which leaves the first command's output alone. If start is npos, the search for end
    // fails too, and one assertion covers both.
    const std::size_t start = readme.find("--image image_0015.pgm\n", section);
    const std::size_t end = readme.find("\n$ ", start);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
    const ToolRun run = runTool({"localize", "--model", model, "--database", database, "--image", "image_0015.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream shown(readme.substr(start, end - start));
    std::string line;
    std::getline(shown, line);  // the command's last line
    std::size_t at = 0;
    while (std::getline(shown, line)) {
        // A line of dots alone stands for output left out. It needs no handling beyond being
        // skipped, because the search below accepts a gap between any two shown lines: it checks
        // their order, not that they are adjacent.
        if (line == "...")
            continue;
        // A whole line is searched for with a newline on both sides, so it must match entirely. A
        // line such as "abc 1..." becomes "\nabc 1", which fixes its beginning and leaves the rest
        // free.
        const std::size_t cut = line.find("...");
        const std::string expected = "\n" + (cut == std::string::npos ? line + "\n" : line.substr(0, cut));
        // The newline put before the output lets its first line match like the others. The same
        // prefix is added in each round, so the position kept in at stays valid.
        const std::size_t found = ("\n" + run.out).find(expected, at);
        EXPECT_NE(found, std::string::npos) << line;
        // The position moves to the newline before the match, not past its end, because the
        // newline that closes this line is also the one that opens the next. After a miss it stays
        // put, so one wrong line does not make the following ones fail.
        if (found != std::string::npos)
            at = found;
    }
}

#else

// The same kind of request as in the other build must end as a refusal with status 2, and the
// message has to name the package to install.
TEST(Localize, WithoutSqliteTheCommandSaysItIsNotBuilt)
{
    const ToolRun run = runTool({"localize", "--model", model, "--database", database, "--image", "klimt.png"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "not built")) << run.err;
    EXPECT_TRUE(contains(run.err, "libsqlite3-dev")) << run.err;
}

#endif

TEST(Localize, RegisteredImageIsCheckedAgainstTheModel)
{
    // No database is given: the model's own data is enough for this check, which is why the test
    // stands outside the conditional block.
    const ToolRun run = runTool({"localize", "--model", model, "--registered", "image_0014.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "difference from the model's pose: rotation ")) << run.out;
    const ToolRun json = runTool({"localize", "--model", model, "--registered", "image_0014.pgm", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "\"rotation_difference_degrees\": ")) << json.out.substr(0, 300);
    EXPECT_TRUE(contains(json.out, "\"position_difference\": "));
}

TEST(Localize, UsageAndModelRefusalsAreNamed)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // These cases run in builds with and without database support, so a bad option value must be
    // reported ahead of any complaint that the command is not built. The messages are fragments
    // looked for anywhere in stderr.
    const std::vector<Case> cases = {
        {{"localize", "--database", database, "--image", "a.png"}, "localize needs --model DIR"},
        {{"localize", "--model", model}, "localize needs --database FILE and --image NAME"},
        {{"localize", "--model", model, "--registered", "image_0014.pgm", "--image", "a.png"},
         "--registered takes the model alone"},
        {{"localize", "--model", model, "--registered", "image_0001.pgm"},
         "no registered image named 'image_0001.pgm' in the model"},
        {{"localize", "--model", castel, "--registered", "image_0014.pgm"}, "neither cameras.bin nor cameras.txt"},
        {{"localize", "--model", model, "--registered", "image_0014.pgm", "--ransac=-1"}, "--ransac"},
        {{"localize", "--model", model, "--database", database, "--image", "a.png", "--ratio", "1.5"},
         "--ratio: expected at most 1"},
        {{"localize", "--model", model, "--frobnicate"}, "unknown option or argument '--frobnicate'"},
        // A count is digits: 15.7 is not fifteen, and 1e30 is not cast into one.
        {{"localize", "--model", model, "--database", database, "--image", "a.png", "--min-inliers", "15.7"},
         "--min-inliers: expected a positive whole number, found '15.7'"},
        {{"localize", "--model", model, "--database", database, "--image", "a.png", "--min-inliers", "1e30"},
         "--min-inliers: expected a positive whole number, found '1e30'"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    // Help that was asked for is a success: the usage text comes on stdout with status 0.
    const ToolRun help = runTool({"localize", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: veltrane localize", 0), 0u);
}

}  // namespace
