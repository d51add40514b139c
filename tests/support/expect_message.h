// Checks of the library's failure texts. A violated precondition throws a plain
// char* to a constant text; these helpers catch exactly that type and compare the
// text character for character.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace veltrane_test {

// The thrown text; "<no exception>" when f returns, "<other exception>" when it
// throws anything but a char* (a const char* included: hosts rely on char*).
template <class F>
std::string thrownMessage(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (char* text) {
        return text ? std::string(text) : std::string("<null message>");
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

}  // namespace veltrane_test

#define EXPECT_THROWS_MESSAGE(statement, text)                                           \
    EXPECT_EQ(::veltrane_test::thrownMessage([&]() { statement; }), std::string(text)) \
        << "statement: " #statement
