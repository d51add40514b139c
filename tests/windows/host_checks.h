// Checks for the Windows host programs, which run under Wine without a test framework:
// each failed check prints its line, and the program's exit status is the count.
#pragma once

#include <cstdio>

namespace veltrane_windows {

inline int& failureCount()
{
    static int count = 0;
    return count;
}

inline void check(bool passed, const char* what, int line)
{
    if (passed)
        return;
    std::printf("FAILED line %d: %s\n", line, what);
    ++failureCount();
}

// Prints the summary and gives the exit status: 0 when every check passed.
inline int finish(const char* program)
{
    std::printf("%s: %d failed check%s\n", program, failureCount(), failureCount() == 1 ? "" : "s");
    return failureCount() == 0 ? 0 : 1;
}

}  // namespace veltrane_windows

#define VELTRANE_CHECK(condition) ::veltrane_windows::check((condition), #condition, __LINE__)
