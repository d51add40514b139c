// Memory figures of a running process, read from Linux's /proc/<pid>/status.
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

}  // namespace veltrane_bench
