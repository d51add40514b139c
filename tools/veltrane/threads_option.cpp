/*
 * Turns the option's text into a thread count, rejecting malformed text and zero, and capping
 * oversized numbers.
 */
#include "threads_option.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "correspondence_reader.h"

namespace veltrane_cli {

unsigned parseThreadCount(const std::string& text)
{
    if (text == "all")
        return 0;
    // strtoull alone would skip leading blanks and accept a sign, wrapping "-1" to a huge count.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // strtoull sets errno on overflow but never clears it.
    errno = 0;
    const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || value == 0)
        throw InputError("--threads: expected a positive count or 'all', found '" + text.substr(0, 24) + "'");
    // More than there are cores is the cores anyway.
    return errno == ERANGE || value > UINT_MAX ? UINT_MAX : unsigned(value);
}

}  // namespace veltrane_cli
