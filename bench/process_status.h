// Memory figures of a running process, read from Linux's /proc/<pid>/status, and the
// reset of this process's peak.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace veltrane_bench {

// A field of /proc/<process>/status in kB (process: a pid or "self"), or -1.
inline long statusKilobytes(const std::string& process, const char* field)
{
    std::FILE* file = std::fopen(("/proc/" + process + "/status").c_str(), "r");
    if (!file)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
            break;
        }
    std::fclose(file);
    return value;
}

// Resets this process's VmHWM to its resident set (writing 5 to clear_refs), so the
// peak of what follows can be read; false where the kernel does not allow it.
inline bool resetHighWaterMark()
{
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file)
        return false;
    const bool written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
}

}  // namespace veltrane_bench
