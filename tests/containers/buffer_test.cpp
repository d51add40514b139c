// buffer<T>: copies mirror the ownership, assignment and swap never change it,
// allocate/reset/adopt follow their own storage rules, class-type elements are made
// in index order and destroyed last to first, and every failure throws its text.
#include "containers/buffer.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element_probes.h"
#include "support/expect_message.h"
#include "support/message_texts.h"

namespace {

namespace text = veltrane_test::text;
using veltrane::buffer;
using veltrane_test::Counted;
using veltrane_test::Tracked;

// Compares as a snapshot: two results are equal only when the capacities and all elements agree,
// while block address and ownership play no part, so tests check those separately. For a zero
// capacity the range is null to null + 0, which is valid and gives an empty vector.
template <class T>
std::vector<T> contents(const buffer<T>& b)
{
    return std::vector<T>(b.data(), b.data() + b.capacity());
}

// The size constructor makes a buffer of mode 1, so the result owns its block and does not refer
// to the vector passed in. Callers may therefore hand over a temporary list.
buffer<double> owningBufferOf(const std::vector<double>& values)
{
    buffer<double> result(unsigned(values.size()));
    for (unsigned i = 0; i < values.size(); ++i)
        result[i] = values[i];
    return result;
}

TEST(BufferStorage, OwningBufferHasABlockExactlyWhenItsCapacityIsPositive)
{
    // An empty owner still reports mode 1; the null data pointer, not the mode, shows that there
    // is no block.
    const buffer<double> empty(0);
    EXPECT_EQ(empty.ownership(), 1);
    EXPECT_EQ(empty.capacity(), 0u);
    EXPECT_EQ(empty.data(), nullptr);

    const buffer<double> three(3);
    EXPECT_EQ(three.ownership(), 1);
    EXPECT_EQ(three.capacity(), 3u);
    EXPECT_NE(three.data(), nullptr);
}

TEST(BufferStorage, ClassTypeElementsAreMadeInIndexOrderAndDestroyedLastToFirst)
{
    // The ids and the destroyed list are shared by every test that uses Tracked. Without this
    // reset the expected ids would not start at 0 and the list could hold entries from an earlier
    // test.
    Tracked::resetRecords();
    {
        buffer<Tracked> elements(3);
        EXPECT_EQ(elements[0].id, 0);
        EXPECT_EQ(elements[1].id, 1);
        EXPECT_EQ(elements[2].id, 2);
        EXPECT_TRUE(Tracked::destroyed.empty());
    }
    // Checked after the inner scope has closed, because the buffer's destructor is what fills the
    // list.
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{2, 1, 0}));
}

// Any mode other than 1 borrows: the copy shares the block and neither releases it
// (the sanitizer build would report a release of the caller's array). GCC cannot see
// that the release in the destructor is guarded by the mode and warns about a stack
// array given to delete[]; the sanitizer run is the real check here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
TEST(BufferCopy, CopyOfABorrowingBufferSharesTheCallersArray)
{
    // Three values other than 1, including a negative one, show that the copy keeps the exact mode
    // and does not reduce it to 0.
    for (int mode : {0, 2, -1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        double caller[3] = {1.0, 2.0, 3.0};
        const buffer<double> borrowed(3, caller, mode);
        buffer<double> copy(borrowed);
        EXPECT_EQ(copy.ownership(), mode);
        EXPECT_EQ(copy.capacity(), 3u);
        EXPECT_EQ(copy.data(), caller);
        // One write through the copy has to show up both in the caller's array and in the first
        // buffer, which proves sharing beyond equal pointers.
        copy[0] = 9.0;
        EXPECT_EQ(caller[0], 9.0);
        EXPECT_EQ(borrowed[0], 9.0);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(BufferCopy, CopyOfAnOwningBufferIsIndependent)
{
    buffer<std::string> source(3);
    source[0] = "a";
    source[1] = "b";
    source[2] = "c";
    buffer<std::string> copy(source);
    EXPECT_EQ(copy.ownership(), 1);
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(contents(copy), contents(source));
    // Changing the copy after the equality check shows that the strings themselves were
    // duplicated: source[0] stays "a".
    copy[0] = "changed";
    EXPECT_EQ(source[0], "a");
}

// Only the destination is examined. The state of the source after std::move is left open, so this
// test does not promise anything about it.
TEST(BufferCopy, MovedBufferEndsLikeTheCopy)
{
    buffer<double> owning = owningBufferOf({1.0, 2.0});
    const buffer<double> movedOwning(std::move(owning));
    EXPECT_EQ(movedOwning.ownership(), 1);
    EXPECT_EQ(contents(movedOwning), (std::vector<double>{1.0, 2.0}));

    double caller[2] = {5.0, 6.0};
    buffer<double> borrowed(2, caller, 0);
    const buffer<double> movedBorrowed(std::move(borrowed));
    EXPECT_EQ(movedBorrowed.ownership(), 0);
    EXPECT_EQ(movedBorrowed.data(), caller);
}

TEST(BufferAllocate, OwningBufferKeepsItsBlockOnlyAtTheSameCapacity)
{
    buffer<std::string> b(5);
    for (unsigned i = 0; i < 5; ++i)
        b[i] = std::to_string(i);
    // The address is kept to tell reuse from replacement: equal contents alone would also result
    // from a new block filled with copies.
    const std::string* block = b.data();

    b.allocate(5);
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(contents(b), (std::vector<std::string>{"0", "1", "2", "3", "4"}));

    b.allocate(6);
    EXPECT_EQ(b.ownership(), 1);
    EXPECT_EQ(b.capacity(), 6u);
    EXPECT_EQ(contents(b), std::vector<std::string>(6));  // nothing carried over

    b.allocate(0);
    EXPECT_EQ(b.ownership(), 1);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(BufferAllocate, BorrowingBufferCannotChangeItsCapacity)
{
    double caller[4] = {1.0, 2.0, 3.0, 4.0};
    buffer<double> borrowed(4, caller, 0);

    // Asking for the capacity it already has is accepted on a borrower. Any other request throws,
    // whether larger (5) or smaller (0), and the checks below show that the failed calls left
    // mode, capacity, pointer and values as they were.
    borrowed.allocate(4);
    EXPECT_THROWS_MESSAGE(borrowed.allocate(5), text::bufferAllocate);
    EXPECT_THROWS_MESSAGE(borrowed.allocate(0), text::bufferAllocate);

    EXPECT_EQ(borrowed.ownership(), 0);
    EXPECT_EQ(borrowed.capacity(), 4u);
    EXPECT_EQ(borrowed.data(), caller);
    EXPECT_EQ(contents(borrowed), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

TEST(BufferReset, ResetAlwaysInstallsAFreshOwnedBlock)
{
    std::string caller[2] = {"a", "b"};
    buffer<std::string> b(2, caller, 0);

    b.reset(2);  // same capacity, still a new block, now owned
    EXPECT_EQ(b.ownership(), 1);
    EXPECT_EQ(b.capacity(), 2u);
    EXPECT_NE(b.data(), caller);
    EXPECT_EQ(contents(b), std::vector<std::string>(2));
    // Letting go of a borrowed array must leave its elements alone, so the caller's strings still
    // hold their values.
    EXPECT_EQ(caller[0], "a");
    EXPECT_EQ(caller[1], "b");

    // The buffer now owns its block, so this covers the owning case: reset(2) at the same capacity
    // discards the value, where allocate(2) would have kept it.
    b[0] = "kept?";
    b.reset(2);
    EXPECT_EQ(b[0], "");

    b.reset(0);
    EXPECT_EQ(b.ownership(), 1);
    EXPECT_EQ(b.data(), nullptr);
}

TEST(BufferAdopt, AdoptReleasesTheOwnedBlockAndTakesTheGivenFields)
{
    Tracked::resetRecords();
    // Declared before the buffer so that it takes the first ids and outlives it. Its own elements
    // are destroyed only after the last check, so ids 0 to 2 must not appear in any expected list.
    Tracked caller[3];  // ids 0, 1, 2
    {
        buffer<Tracked> b(2);  // ids 3, 4
        b.adopt(3, caller, 0);
        // The owned elements are destroyed during adopt itself, not later when the buffer ends.
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{4, 3}));
        EXPECT_EQ(b.ownership(), 0);
        EXPECT_EQ(b.capacity(), 3u);
        EXPECT_EQ(b.data(), caller);

        // Mode 1 hands the array over to the buffer, so it has to come from new[]. Nothing is
        // destroyed at this call, because the block being dropped was only borrowed.
        b.adopt(2, new Tracked[2], 1);  // ids 5, 6; the caller's array is not released
        EXPECT_EQ(b.ownership(), 1);
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{4, 3}));
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{4, 3, 6, 5}));
}

TEST(BufferSwap, TwoOwningBuffersTradeBlocksWithoutTouchingAnElement)
{
    buffer<Counted> three(3), seven(7);
    Counted* block3 = three.data();
    Counted* block7 = seven.data();
    // Must come after both buffers are built, so that the count covers the swap alone and not the
    // making of the ten elements.
    Counted::resetCounts();

    // Capacities 3 and 7 may differ here because both sides own their blocks and can trade
    // pointers; with a borrower on either side the same call would throw.
    three.swap(seven);

    EXPECT_EQ(Counted::operations(), 0);
    EXPECT_EQ(three.capacity(), 7u);
    EXPECT_EQ(three.data(), block7);
    EXPECT_EQ(seven.capacity(), 3u);
    EXPECT_EQ(seven.data(), block3);
    EXPECT_EQ(three.ownership(), 1);
    EXPECT_EQ(seven.ownership(), 1);
}

// A borrower has to stay on the caller's array, so pointers and modes remain in place and only the
// values cross. Both call directions are run because the result must not depend on which side is
// the caller.
TEST(BufferSwap, OwningAndBorrowingBuffersExchangeValuesInPlace)
{
    for (bool owningCalls : {true, false}) {
        SCOPED_TRACE(owningCalls ? "owning.swap(borrowed)" : "borrowed.swap(owning)");
        double caller[3] = {1.0, 2.0, 3.0};
        buffer<double> borrowed(3, caller, 0);
        buffer<double> owning = owningBufferOf({7.0, 8.0, 9.0});
        const double* ownedBlock = owning.data();

        if (owningCalls)
            owning.swap(borrowed);
        else
            borrowed.swap(owning);

        EXPECT_EQ(contents(borrowed), (std::vector<double>{7.0, 8.0, 9.0}));
        EXPECT_EQ(borrowed.data(), caller);
        EXPECT_EQ(borrowed.ownership(), 0);
        EXPECT_EQ(contents(owning), (std::vector<double>{1.0, 2.0, 3.0}));
        EXPECT_EQ(owning.data(), ownedBlock);
        EXPECT_EQ(owning.ownership(), 1);
    }
}

TEST(BufferSwap, CapacityMismatchThrowsAndChangesNeither)
{
    double caller[4] = {1.0, 2.0, 3.0, 4.0};
    buffer<double> borrowed(4, caller, 0);
    buffer<double> owning = owningBufferOf({7.0, 8.0, 9.0});

    EXPECT_THROWS_MESSAGE(owning.swap(borrowed), text::bufferSwap);
    EXPECT_THROWS_MESSAGE(borrowed.swap(owning), text::bufferSwap);

    // Both buffers keep their values after two failed calls, so the capacities are compared before
    // the first element is exchanged.
    EXPECT_EQ(contents(borrowed), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(borrowed.capacity(), 4u);
    EXPECT_EQ(contents(owning), (std::vector<double>{7.0, 8.0, 9.0}));
    EXPECT_EQ(owning.capacity(), 3u);
}

// Two borrowers of one array, one element apart. The pairs are exchanged from the
// last down when the other block lies lower, from the first up otherwise; worked
// by hand, the first order rotates the four elements right, the second left.
TEST(BufferSwap, OverlappingBlocksExchangeInAddressOrder)
{
    double array[5] = {0.0, 1.0, 2.0, 3.0, 4.0};
    buffer<double> upper(3, array + 1, 0), lower(3, array, 0);
    // The pairs go (3,2), (2,1), (1,0) by array index: 0 1 2 3 becomes 0 1 3 2, then 0 3 1 2, then
    // 3 0 1 2. The 4.0 lies outside both blocks and must not move.
    upper.swap(lower);
    EXPECT_EQ(std::vector<double>(array, array + 5), (std::vector<double>{3.0, 0.0, 1.0, 2.0, 4.0}));

    double again[5] = {0.0, 1.0, 2.0, 3.0, 4.0};
    buffer<double> upper2(3, again + 1, 0), lower2(3, again, 0);
    // Now the other block lies higher, so the pairs go (0,1), (1,2), (2,3): 0 1 2 3 becomes 1 0 2
    // 3, then 1 2 0 3, then 1 2 3 0.
    lower2.swap(upper2);
    EXPECT_EQ(std::vector<double>(again, again + 5), (std::vector<double>{1.0, 2.0, 3.0, 0.0, 4.0}));
}

TEST(BufferAssign, BorrowingTargetReceivesTheValuesInTheBorrowedArray)
{
    const buffer<double> source = owningBufferOf({4.0, 5.0, 6.0});

    double caller[3] = {0.0, 0.0, 0.0};
    buffer<double> borrowed(3, caller, 0);
    borrowed = source;
    EXPECT_EQ(std::vector<double>(caller, caller + 3), (std::vector<double>{4.0, 5.0, 6.0}));
    EXPECT_EQ(borrowed.data(), caller);
    EXPECT_EQ(borrowed.ownership(), 0);

    // Capacity 2 cannot take three values and a borrower cannot grow, so the assignment throws
    // before it writes anything, even the two values that would fit.
    double tooShort[2] = {1.0, 2.0};
    buffer<double> shortBorrowed(2, tooShort, 0);
    EXPECT_THROWS_MESSAGE(shortBorrowed = source, text::bufferAssign);
    EXPECT_EQ(std::vector<double>(tooShort, tooShort + 2), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(shortBorrowed.capacity(), 2u);
}

TEST(BufferAssign, OwningTargetReusesItsBlockOnlyAtTheSourceCapacity)
{
    const buffer<double> five = owningBufferOf({1.0, 2.0, 3.0, 4.0, 5.0});

    buffer<double> sameCapacity = owningBufferOf({0.0, 0.0, 0.0, 0.0, 0.0});
    const double* block = sameCapacity.data();
    sameCapacity = five;
    EXPECT_EQ(sameCapacity.data(), block);
    EXPECT_EQ(contents(sameCapacity), contents(five));

    // The capacity differs (2 against 5), so the block is replaced. The new one must not be the
    // source's block, or both owners would release it.
    buffer<double> two = owningBufferOf({0.0, 0.0});
    two = five;
    EXPECT_EQ(two.ownership(), 1);
    EXPECT_EQ(two.capacity(), 5u);
    EXPECT_NE(two.data(), five.data());
    EXPECT_EQ(contents(two), contents(five));

    buffer<double> empty(0);
    empty = five;
    EXPECT_EQ(contents(empty), contents(five));
    // Assigning from an empty owner takes the target back to a null pointer with capacity 0.
    empty = buffer<double>(0);
    EXPECT_EQ(empty.capacity(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(BufferAssign, SelfAssignmentChangesNothing)
{
    buffer<double> b = owningBufferOf({1.0, 2.0, 3.0});
    const double* block = b.data();
    // Assigning through a reference keeps both operands the same object without the literal b = b
    // that some compilers warn about.
    buffer<double>& alias = b;
    b = alias;
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(contents(b), (std::vector<double>{1.0, 2.0, 3.0}));
}

// The old block is released only after the new one holds the values, so a source
// that lies inside the old block is read intact.
TEST(BufferAssign, SourceInsideTheReplacedBlockIsReadBeforeTheRelease)
{
    buffer<double> b = owningBufferOf({0.0, 1.0, 2.0, 3.0, 4.0});
    // After the assignment this borrower points into a released block. It must not be read from
    // then on; its destructor is harmless because mode 0 releases nothing.
    const buffer<double> middle(3, b.data() + 1, 0);
    b = middle;
    EXPECT_EQ(b.capacity(), 3u);
    EXPECT_EQ(contents(b), (std::vector<double>{1.0, 2.0, 3.0}));
}

// Against a copy through a temporary, worked by hand.
TEST(BufferAssign, OverlappingBlocksCopyAsThroughATemporary)
{
    double array[6] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    buffer<double> upper(4, array + 1, 0), lower(4, array, 0);
    // The target lies one element higher, so copying has to run from the last element down. Going
    // upward would read values already overwritten and spread 0.0 over the first five places.
    upper = lower;
    EXPECT_EQ(std::vector<double>(array, array + 6),
              (std::vector<double>{0.0, 0.0, 1.0, 2.0, 3.0, 5.0}));

    double again[6] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    buffer<double> upper2(4, again + 1, 0), lower2(4, again, 0);
    // The mirrored case needs the upward order: going down would spread 4.0 over the first five
    // places. The 5.0 lies outside both blocks in each case.
    lower2 = upper2;
    EXPECT_EQ(std::vector<double>(again, again + 6),
              (std::vector<double>{1.0, 2.0, 3.0, 4.0, 4.0, 5.0}));
}

// One row of the table that both message tests walk through. A row may be run several times, so
// run has to build its own buffers on each call and must not depend on an earlier one.
struct MessageCase {
    const char* operation;
    std::function<void()> run;
    const char* text;  // nullptr: must not throw
};

std::vector<MessageCase> bufferMessageCases()
{
    // For capacity 3, index 2 is the last valid one and 3 the first that throws. The index ~0u is
    // the largest unsigned value; a signed comparison would take it for -1 and let it pass as
    // below 3.
    return {
        {"operator[] at the capacity", [] { buffer<double> b(3); (void)b[3]; }, text::bufferIndex},
        {"operator[] below the capacity", [] { buffer<double> b(3); (void)b[2]; }, nullptr},
        {"const operator[] at the capacity",
         [] { const buffer<double> b(3); (void)b[3]; }, text::bufferIndex},
        {"operator[] of an empty buffer", [] { buffer<double> b(0); (void)b[0]; }, text::bufferIndex},
        {"operator[] far out (no signed wrap)",
         [] { buffer<double> b(3); (void)b[~0u]; }, text::bufferIndex},
        {"allocate of another capacity on a borrowing buffer",
         [] {
             double caller[2];
             buffer<double> b(2, caller, 0);
             b.allocate(3);
         },
         text::bufferAllocate},
        {"swap of owning and borrowing buffers of other capacities",
         [] {
             double caller[2];
             buffer<double> borrowed(2, caller, 0), owning(3);
             owning.swap(borrowed);
         },
         text::bufferSwap},
        {"swap of two borrowing buffers of other capacities",
         [] {
             double first[2], second[3];
             // Neither side owns its block, so there is no pointer trade to fall back on and
             // capacities 2 and 3 cannot be reconciled.
             buffer<double> a(2, first, 0), b(3, second, 0);
             a.swap(b);
         },
         text::bufferSwap},
        {"assignment into a borrowing buffer of another capacity",
         [] {
             double caller[2];
             buffer<double> borrowed(2, caller, 0);
             borrowed = buffer<double>(3);
         },
         text::bufferAssign},
    };
}

TEST(BufferMessages, EveryFailureThrowsItsTextAsCharPointer)
{
    for (const MessageCase& c : bufferMessageCases()) {
        SCOPED_TRACE(c.operation);
        // A null text is turned into the marker for a run that ends normally, so a row that should
        // not throw is compared in the same way as the others.
        EXPECT_EQ(veltrane_test::thrownMessage(c.run), c.text ? c.text : "<no exception>");
    }
}

// Handler is the exact type in the catch clause, so the language's matching rules are what is
// tested. A thrown char* converts to const char* and to void*, whereas a thrown const char* would
// miss the void* handler and end in the catch-all. The distinct markers tell a wrong type from no
// exception.
template <class Handler>
std::string caughtAs(const std::function<void()>& run)
{
    try {
        run();
    } catch (Handler text) {
        // The cast is valid for both handler types: it changes nothing for const char* and
        // restores the character pointer from void*. The text is copied into the returned string
        // before the handler ends.
        return static_cast<const char*>(text);
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

// A host may catch the thrown char* with either of the two wider handlers.
TEST(BufferMessages, ThrownTextIsCaughtAsConstCharAndVoidPointers)
{
    for (const MessageCase& c : bufferMessageCases()) {
        // A row without a text throws nothing, so there is no handler to test and no string to
        // compare with.
        if (!c.text)
            continue;
        SCOPED_TRACE(c.operation);
        // The left side is a std::string, so the characters are compared and not the addresses.
        EXPECT_EQ(caughtAs<const char*>(c.run), c.text);
        EXPECT_EQ(caughtAs<void*>(c.run), c.text);
    }
}

}  // namespace
