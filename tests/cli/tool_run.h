// Runs the built command-line tool as a user does, for the CLI tests: arguments, text on
// standard input, and its standard output, standard error and exit status captured.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string examplePath(const std::string& name)
{
    return std::string(VELTRANE_EXAMPLES) + "/" + name;
}

// Runs the tool with the arguments, the given text on standard input, and the
// outputs captured in files (no pipes, so no output size can block the child). With
// `terminal`, standard error is a pseudo-terminal instead, read as the child writes;
// with `memoryLimit` (MB), the child's address space is limited to it.
inline ToolRun runTool(const std::vector<std::string>& arguments, const std::string& input = "",
                unsigned long memoryLimit = 0, bool terminal = false)
{
    // ctest runs the cases in parallel processes: each has files of its own.
    const std::string prefix = ::testing::TempDir() + "veltrane_cli_" + std::to_string(getpid());
    const std::string inPath = prefix + "_in";
    const std::string outPath = prefix + "_out";
    const std::string errPath = prefix + "_err";
    writeFile(inPath, input);

    std::vector<std::string> all = {VELTRANE_CLI};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int controller = -1;
    int device = -1;
    if (terminal && openpty(&controller, &device, nullptr, nullptr, nullptr) != 0)
        return ToolRun{};

    const pid_t child = fork();
    if (child == 0) {
        if (memoryLimit) {
            const rlimit limit{memoryLimit << 20, memoryLimit << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = terminal ? device : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    if (terminal) {
        // Read until the child's side closes (EIO), so that it never blocks on a full terminal.
        close(device);
        char block[4096];
        ssize_t got = 0;
        while ((got = read(controller, block, sizeof block)) > 0)
            run.err.append(block, std::size_t(got));
        close(controller);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = readFile(outPath);
    if (!terminal)
        run.err = readFile(errPath);
    return run;
}

}  // namespace
