// How a failure text leaves the library: as a char* to a constant text, which a host
// can catch as char*, const char* or void*; and the test helper that reads it.
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "containers/cluster.h"
#include "support/expect_message.h"

namespace {

const char* const clusterIndexText = "Cluster Class Error : InvalidIndex() const";

void readPastTheEnd()
{
    const veltrane::cluster<double> empty;
    (void)empty[0];
}

TEST(ThrownMessage, HelperReportsTextAbsenceAndForeignExceptions)
{
    EXPECT_EQ(veltrane_test::thrownMessage([] { throw const_cast<char*>("x"); }), "x");
    EXPECT_EQ(veltrane_test::thrownMessage([] {}), "<no exception>");
    EXPECT_EQ(veltrane_test::thrownMessage([] { throw 1; }), "<other exception>");
    // A const char* is not what the library promises, so the helper does not accept it.
    EXPECT_EQ(veltrane_test::thrownMessage([] { throw "x"; }), "<other exception>");
}

TEST(ThrownMessage, MacroComparesTheWholeText)
{
    EXPECT_THROWS_MESSAGE(readPastTheEnd(), clusterIndexText);
    EXPECT_NONFATAL_FAILURE(EXPECT_THROWS_MESSAGE(readPastTheEnd(), "Cluster Class Error : "),
                            "Cluster Class Error : InvalidIndex() const");
}

TEST(ThrownMessage, LibraryTextIsCaughtAsCharPointer)
{
    try {
        readPastTheEnd();
        FAIL() << "no exception";
    } catch (char* text) {
        EXPECT_STREQ(text, clusterIndexText);
    }
}

TEST(ThrownMessage, LibraryTextIsCaughtAsConstCharPointer)
{
    try {
        readPastTheEnd();
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, clusterIndexText);
    }
}

TEST(ThrownMessage, LibraryTextIsCaughtAsVoidPointer)
{
    try {
        readPastTheEnd();
        FAIL() << "no exception";
    } catch (void* text) {
        EXPECT_STREQ(static_cast<const char*>(text), clusterIndexText);
    }
}

}  // namespace
