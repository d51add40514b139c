// cluster<T>: index access against the count, copies and assignments that take only
// the elements in use (so an owning result has capacity == count), resize within or
// beyond the capacity, swap one level down for nested clusters, moves that end like
// copies, and the failure texts.
#include "containers/cluster.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element_probes.h"
#include "support/expect_message.h"
#include "support/message_texts.h"

namespace {

namespace text = veltrane_test::text;
using veltrane::cluster;
using veltrane_test::Counted;

// All capacity elements, also those beyond the count.
template <class T>
std::vector<T> storage(const cluster<T>& c)
{
    // Read through data() rather than operator[], because operator[] throws for an index at or
    // beyond the count.
    return std::vector<T>(c.data(), c.data() + c.capacity());
}

// Stops at the count, so a comparison with it does not depend on what the spare elements happen to
// hold. Use storage() where the capacity itself is part of the claim.
template <class T>
std::vector<T> inUse(const cluster<T>& c)
{
    return std::vector<T>(c.data(), c.data() + c.count());
}

// Owning, count = values.size() - spare: the last `spare` values sit beyond the count.
void fillOwning(std::optional<cluster<double>>& slot, const std::vector<double>& values,
                unsigned spare)
{
    // The constructor takes the count and the number of spare elements: 8 values with spare 5 give
    // count 3 and capacity 8. The cluster is built inside the caller's slot because returning it
    // by value could drop the spare elements, as the copy and move tests below expect. The spare
    // must not exceed values.size(), or the unsigned subtraction wraps.
    slot.emplace(unsigned(values.size()) - spare, spare);
    // The loop runs over the whole capacity, so it has to write through data(); slot's operator[]
    // would throw from index count on.
    for (unsigned i = 0; i < values.size(); ++i)
        slot->data()[i] = values[i];
}

// Safe to return by value, unlike a cluster with spare elements: with spare 0 the capacity already
// equals the count, so the copy made by the return statement loses nothing.
cluster<double> exactOwning(const std::vector<double>& values)
{
    std::optional<cluster<double>> slot;
    fillOwning(slot, values, 0);
    return *slot;
}

// The spare elements are set to 7.0, a value absent from the part in use, so a copy that took over
// the full capacity would show up both in capacity() and in storage().
TEST(ClusterCopy, CopyOfAnOwningClusterHoldsExactlyTheElementsInUse)
{
    std::optional<cluster<double>> source;
    fillOwning(source, {1.0, 2.0, 3.0, 7.0, 7.0, 7.0, 7.0, 7.0}, 5);  // capacity 8, count 3

    cluster<double> copy(*source);
    EXPECT_EQ(copy.ownership(), 1);
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(copy.count(), 3u);
    EXPECT_NE(copy.data(), source->data());
    EXPECT_EQ(storage(copy), (std::vector<double>{1.0, 2.0, 3.0}));
    // Writing to the copy and reading the source proves that the two blocks are separate, beyond
    // their addresses being different.
    copy[0] = -1.0;
    EXPECT_EQ((*source)[0], 1.0);

    // A default cluster owns nothing yet reports ownership 1 with a null block. Its copy must end
    // the same way and not allocate a block of zero elements.
    const cluster<double> empty;
    const cluster<double> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.ownership(), 1);
    EXPECT_EQ(emptyCopy.capacity(), 0u);
    EXPECT_EQ(emptyCopy.data(), nullptr);
}

TEST(ClusterCopy, CopyOfABorrowingClusterBorrowsTheCallersArray)
{
    double caller[4] = {1.0, 2.0, 3.0, 4.0};
    cluster<double> borrowed(4, caller, 0);
    // Shortening to 2 makes count and capacity differ (2 against 4); without it the capacity check
    // below could not tell which of the two the copy takes over.
    borrowed.resize(2);

    cluster<double> copy(borrowed);
    EXPECT_EQ(copy.ownership(), 0);
    EXPECT_EQ(copy.data(), caller);
    EXPECT_EQ(copy.count(), 2u);
    EXPECT_EQ(copy.capacity(), 2u);  // the count, not the borrowed capacity
    // The copy aliases the caller's array, so a write through it must be visible there. The
    // caller's array therefore has to outlive the copy as well as the original.
    copy[0] = 9.0;
    EXPECT_EQ(caller[0], 9.0);
}

TEST(ClusterCopy, MovedClusterEndsLikeTheCopy)
{
    std::optional<cluster<double>> spare;
    fillOwning(spare, {1.0, 2.0, 3.0, 7.0, 7.0, 7.0, 7.0, 7.0}, 5);
    // Simply taking over the source's block would leave capacity 8 here. The expected capacity 3
    // means that a move has to drop the five spare elements just as the copy does.
    const cluster<double> fromSpare(std::move(*spare));
    EXPECT_EQ(fromSpare.ownership(), 1);
    EXPECT_EQ(fromSpare.capacity(), 3u);
    EXPECT_EQ(fromSpare.count(), 3u);
    EXPECT_EQ(storage(fromSpare), (std::vector<double>{1.0, 2.0, 3.0}));

    cluster<double> exact = exactOwning({4.0, 5.0});
    // Here capacity and count are both 2, so taking over the block and copying it give the same
    // observable result. The test accepts either and does not look at the address.
    const cluster<double> fromExact(std::move(exact));
    EXPECT_EQ(fromExact.ownership(), 1);
    EXPECT_EQ(fromExact.capacity(), 2u);
    EXPECT_EQ(storage(fromExact), (std::vector<double>{4.0, 5.0}));

    double caller[2] = {6.0, 7.0};
    cluster<double> borrowed(2, caller, 0);
    // Moving a borrowing cluster must not turn it into an owner: the result still points at the
    // caller's array and reports ownership 0.
    const cluster<double> fromBorrowed(std::move(borrowed));
    EXPECT_EQ(fromBorrowed.ownership(), 0);
    EXPECT_EQ(fromBorrowed.data(), caller);
}

TEST(ClusterAssign, OwningTargetEndsWithCapacityEqualToTheSourceCount)
{
    std::optional<cluster<double>> source;
    fillOwning(source, {1.0, 2.0, 3.0, 7.0, 7.0, 7.0, 7.0, 7.0}, 5);  // capacity 8, count 3

    std::optional<cluster<double>> five;
    // Capacity 5 would have room for the three elements, but an owning target must end with
    // capacity 3, so room alone is no reason to keep the old block.
    fillOwning(five, {0.0, 0.0, 0.0, 0.0, 0.0}, 0);
    *five = *source;
    EXPECT_EQ(five->ownership(), 1);
    EXPECT_EQ(five->capacity(), 3u);
    EXPECT_EQ(five->count(), 3u);
    EXPECT_EQ(storage(*five), (std::vector<double>{1.0, 2.0, 3.0}));

    std::optional<cluster<double>> threeWithSpare;
    fillOwning(threeWithSpare, {0.0, 0.0, 0.0}, 2);  // capacity 3, count 1
    // The target's capacity matches the source's count of 3 although its own count is 1. Capacity
    // decides, so the same block is reused and only the count rises from 1 to 3.
    const double* block = threeWithSpare->data();
    *threeWithSpare = *source;
    EXPECT_EQ(threeWithSpare->data(), block);
    EXPECT_EQ(threeWithSpare->count(), 3u);
    EXPECT_EQ(storage(*threeWithSpare), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(ClusterAssign, BorrowingTargetNeedsCapacityEqualToTheSourceCount)
{
    std::optional<cluster<double>> source;
    fillOwning(source, {1.0, 2.0, 3.0, 7.0, 7.0, 7.0, 7.0, 7.0}, 5);  // capacity 8, count 3

    double three[3] = {0.0, 0.0, 0.0};
    cluster<double> borrowedThree(3, three, 0);
    // The capacity is compared with the source's count of 3, not with the source's capacity of 8,
    // so this assignment is accepted and writes straight into the caller's array.
    borrowedThree = *source;
    EXPECT_EQ(std::vector<double>(three, three + 3), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(borrowedThree.data(), three);
    EXPECT_EQ(borrowedThree.ownership(), 0);
    EXPECT_EQ(borrowedThree.count(), 3u);

    // Capacity 4 refuses a count-3 source, also when its own count is 3.
    for (unsigned targetCount : {4u, 3u}) {
        SCOPED_TRACE("target count " + std::to_string(targetCount));
        double four[4] = {0.0, 0.0, 0.0, 0.0};
        cluster<double> borrowedFour(4, four, 0);
        // For 4 this changes nothing; for 3 it lowers the count and leaves the capacity at 4. The
        // second case shows that a matching count does not make up for a differing capacity.
        borrowedFour.resize(targetCount);
        EXPECT_THROWS_MESSAGE(borrowedFour = *source, text::bufferAssign);
        // The refusal has to come before the first write: count, capacity and all four caller
        // values must be as they were.
        EXPECT_EQ(borrowedFour.count(), targetCount);
        EXPECT_EQ(borrowedFour.capacity(), 4u);
        EXPECT_EQ(std::vector<double>(four, four + 4), std::vector<double>(4, 0.0));
    }
}

TEST(ClusterResize, ResizeWithinTheCapacityKeepsEveryValue)
{
    std::optional<cluster<double>> owning;
    fillOwning(owning, {1.0, 2.0, 3.0, 4.0}, 0);
    const double* block = owning->data();
    owning->resize(2);
    EXPECT_EQ(owning->count(), 2u);
    EXPECT_EQ(owning->capacity(), 4u);
    EXPECT_EQ(owning->data(), block);
    // Growing back to 4 must bring 3.0 and 4.0 back into use, which works only if shrinking
    // neither cleared them nor reallocated.
    owning->resize(4);
    EXPECT_EQ(inUse(*owning), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));

    double caller[3] = {1.0, 2.0, 3.0};
    cluster<double> borrowed(3, caller, 0);
    // Even at count 0 the cluster keeps its hold on the caller's array, so the later resize(3)
    // finds the same pointer and the same values.
    borrowed.resize(0);
    EXPECT_EQ(borrowed.count(), 0u);
    borrowed.resize(3);
    EXPECT_EQ(borrowed.data(), caller);
    EXPECT_EQ(inUse(borrowed), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(ClusterResize, ResizeBeyondTheCapacityReplacesOrThrows)
{
    // Strings make the loss visible: a freshly made std::string is empty, so an old value such as
    // "3" that survived the resize would break the comparison below.
    cluster<std::string> owning(4, 0);
    for (unsigned i = 0; i < 4; ++i)
        owning[i] = std::to_string(i);
    owning.resize(6);
    EXPECT_EQ(owning.ownership(), 1);
    EXPECT_EQ(owning.capacity(), 6u);
    EXPECT_EQ(owning.count(), 6u);
    EXPECT_EQ(inUse(owning), std::vector<std::string>(6));  // the old values are gone

    double caller[3] = {1.0, 2.0, 3.0};
    cluster<double> borrowed(3, caller, 0);
    // The count is lowered first so that it differs from the capacity. After the failed resize,
    // count 2 and capacity 3 must both still be there, which a half-done resize would disturb.
    borrowed.resize(2);
    EXPECT_THROWS_MESSAGE(borrowed.resize(4), text::bufferAllocate);
    EXPECT_EQ(borrowed.count(), 2u);
    EXPECT_EQ(borrowed.capacity(), 3u);
    EXPECT_EQ(borrowed.data(), caller);
}

TEST(ClusterSwap, TwoOwningClustersTradeBlocksAndCounts)
{
    // The second cluster has a spare element, count 5 and capacity 6, so the checks can tell
    // whether the capacity travels along with the count.
    cluster<Counted> two(2, 0), five(5, 1);
    const Counted* blockOfTwo = two.data();
    const Counted* blockOfFive = five.data();
    // Building the ten or so elements above was counted too, so the tallies are cleared right
    // before the swap under test.
    Counted::resetCounts();

    two.swap(five);

    // No construction, assignment or element swap is allowed: two owners exchange their pointers
    // and sizes, and the elements stay where they are.
    EXPECT_EQ(Counted::operations(), 0);
    EXPECT_EQ(two.count(), 5u);
    EXPECT_EQ(two.capacity(), 6u);
    EXPECT_EQ(two.data(), blockOfFive);
    EXPECT_EQ(five.count(), 2u);
    EXPECT_EQ(five.capacity(), 2u);
    EXPECT_EQ(five.data(), blockOfTwo);
}

// The whole capacity is exchanged, also the elements beyond the owning count.
TEST(ClusterSwap, OwningAndBorrowingClustersExchangeTheWholeCapacityInPlace)
{
    std::optional<cluster<double>> owning;
    fillOwning(owning, {7.0, 8.0, 9.0}, 1);  // capacity 3, count 2
    const double* block = owning->data();
    double caller[3] = {1.0, 2.0, 3.0};
    cluster<double> borrowed(3, caller, 0);

    // A borrowed array cannot be handed to the other cluster, so the values are exchanged and both
    // blocks stay put. The capacities must be equal, here 3 and 3, while the counts 2 and 3 may
    // differ and change sides.
    borrowed.swap(*owning);

    EXPECT_EQ(std::vector<double>(caller, caller + 3), (std::vector<double>{7.0, 8.0, 9.0}));
    EXPECT_EQ(borrowed.data(), caller);
    EXPECT_EQ(borrowed.count(), 2u);
    EXPECT_EQ(storage(*owning), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(owning->data(), block);
    EXPECT_EQ(owning->count(), 3u);

    double four[4] = {0.0, 0.0, 0.0, 0.0};
    cluster<double> borrowedFour(4, four, 0);
    // Capacity 4 against 3 is refused, and the checks that follow require that neither count nor
    // the owning values changed.
    EXPECT_THROWS_MESSAGE(borrowedFour.swap(*owning), text::bufferSwap);
    EXPECT_EQ(borrowedFour.count(), 4u);
    EXPECT_EQ(owning->count(), 3u);
    EXPECT_EQ(storage(*owning), (std::vector<double>{1.0, 2.0, 3.0}));
}

// Nested clusters are exchanged with their own swap, which one level down again
// writes into borrowed storage. A generic exchange through a temporary would leave
// the owning inner clusters holding their own values.
TEST(ClusterSwap, NestedClustersExchangeThroughTheirOwnSwap)
{
    double first[2] = {1.0, 2.0}, second[2] = {3.0, 4.0};
    cluster<double> inner[2] = {cluster<double>(2, first, 0), cluster<double>(2, second, 0)};
    // The outer cluster borrows an array whose elements borrow in turn, so an exchange has to
    // reach first and second through two levels.
    cluster<cluster<double>> borrowedOuter(2, inner, 0);

    cluster<cluster<double>> owningOuter;
    // Gives two default, empty inner clusters that own their storage. The assignments below then
    // give each of them capacity 2, which its borrowing partner needs for an in-place swap.
    owningOuter.resize(2);
    owningOuter[0] = exactOwning({5.0, 6.0});
    owningOuter[1] = exactOwning({7.0, 8.0});
    const double* ownedInnerBlock = owningOuter[0].data();

    // The outer pair is owning and borrowing, so the inner clusters are swapped one by one. Each
    // inner pair is again owning and borrowing, so {5, 6} is written into first while {1, 2} goes
    // into the owned block.
    owningOuter.swap(borrowedOuter);

    EXPECT_EQ(std::vector<double>(first, first + 2), (std::vector<double>{5.0, 6.0}));
    EXPECT_EQ(std::vector<double>(second, second + 2), (std::vector<double>{7.0, 8.0}));
    EXPECT_EQ(inner[0].data(), first);
    EXPECT_EQ(owningOuter[0].data(), ownedInnerBlock);
    EXPECT_EQ(storage(owningOuter[0]), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(storage(owningOuter[1]), (std::vector<double>{3.0, 4.0}));
}

// A move-assignment may take over the source's block only where the copy would
// give the same observable result; every combination of target and source below is
// assigned once by copy and once by move and the outcomes compared.
enum class TargetKind { Borrowing3, OwningCapacity3Count1, OwningCapacity5, Empty };
// All three sources have count 3; they differ in ownership and spare capacity, which are what
// decides whether a block could be taken over.
enum class SourceKind { OwningExact3, OwningCapacity8Count3, Borrowing3 };

// Everything observable about the target after an assignment. The members are filled by position
// in assignAndObserve, so a new one must be added in the same place there and also to operator==.
struct AssignmentOutcome {
    int ownership;
    unsigned capacity, count;
    bool storageKept;
    std::vector<double> valuesInUse;
    // The array behind a Borrowing3 target. For the owning targets it must remain all zeros.
    std::vector<double> targetCaller;

    bool operator==(const AssignmentOutcome& o) const
    {
        return ownership == o.ownership && capacity == o.capacity && count == o.count &&
               storageKept == o.storageKept && valuesInUse == o.valuesInUse &&
               targetCaller == o.targetCaller;
    }
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages. The
// two value vectors are compared but not printed.
void PrintTo(const AssignmentOutcome& o, std::ostream* os)
{
    *os << "{ownership " << o.ownership << ", capacity " << o.capacity << ", count " << o.count
        << ", storage " << (o.storageKept ? "kept" : "replaced") << "}";
}

// Builds target and source afresh on every call, because a moved-from source and an overwritten
// target cannot serve for a second run.
AssignmentOutcome assignAndObserve(TargetKind targetKind, SourceKind sourceKind, bool byMove)
{
    // Declared before the clusters that may borrow them, so the arrays are destroyed last.
    double targetCaller[3] = {0.0, 0.0, 0.0};
    double sourceCaller[3] = {4.0, 5.0, 6.0};
    std::optional<cluster<double>> target, source;
    switch (targetKind) {
    case TargetKind::Borrowing3: target.emplace(3, targetCaller, 0); break;
    case TargetKind::OwningCapacity3Count1: fillOwning(target, {-1.0, -2.0, -3.0}, 2); break;
    case TargetKind::OwningCapacity5: fillOwning(target, {-1.0, -2.0, -3.0, -4.0, -5.0}, 0); break;
    case TargetKind::Empty: target.emplace(); break;
    }
    switch (sourceKind) {
    case SourceKind::OwningExact3: fillOwning(source, {1.0, 2.0, 3.0}, 0); break;
    case SourceKind::OwningCapacity8Count3:
        fillOwning(source, {1.0, 2.0, 3.0, 9.0, 9.0, 9.0, 9.0, 9.0}, 5);
        break;
    case SourceKind::Borrowing3: source.emplace(3, sourceCaller, 0); break;
    }
    // Null for the Empty target. Assigning three elements then gives it a non-null block, which
    // counts as storage not kept.
    const double* before = target->data();
    if (byMove)
        *target = std::move(*source);
    else
        *target = *source;
    return {target->ownership(), target->capacity(), target->count(), target->data() == before,
            inUse(*target), std::vector<double>(targetCaller, targetCaller + 3)};
}

TEST(ClusterMove, MoveAssignmentEndsExactlyLikeTheCopy)
{
    for (TargetKind t : {TargetKind::Borrowing3, TargetKind::OwningCapacity3Count1,
                         TargetKind::OwningCapacity5, TargetKind::Empty}) {
        for (SourceKind s :
             {SourceKind::OwningExact3, SourceKind::OwningCapacity8Count3, SourceKind::Borrowing3}) {
            SCOPED_TRACE("target kind " + std::to_string(int(t)) + ", source kind " +
                         std::to_string(int(s)));
            // The copy is the reference; the move is compared with it on a second, independently
            // built pair.
            const AssignmentOutcome copied = assignAndObserve(t, s, false);
            EXPECT_EQ(assignAndObserve(t, s, true), copied);
            EXPECT_EQ(copied.capacity, copied.count);
        }
    }
    // Borrowing and equal-capacity targets are written in place, by move as by copy.
    EXPECT_TRUE(assignAndObserve(TargetKind::Borrowing3, SourceKind::OwningExact3, true).storageKept);
    EXPECT_TRUE(
        assignAndObserve(TargetKind::OwningCapacity3Count1, SourceKind::OwningExact3, true).storageKept);
}

// The callable builds its own clusters, so no case can influence another.
struct MessageCase {
    const char* operation;
    std::function<void()> run;
    const char* text;  // nullptr: must not throw
};

TEST(ClusterMessages, EveryFailureThrowsItsText)
{
    // cluster<double>(3, 2) has count 3 and capacity 5. Index 4 therefore lies inside the
    // allocated block and must still be refused, while index 2 is the last one accepted.
    const MessageCase cases[] = {
        {"operator[] at the count", [] { cluster<double> c(3, 2); (void)c[3]; }, text::clusterIndex},
        {"operator[] between count and capacity",
         [] { cluster<double> c(3, 2); (void)c[4]; }, text::clusterIndex},
        {"operator[] below the count", [] { cluster<double> c(3, 2); (void)c[2]; }, nullptr},
        {"const operator[] at the count",
         [] { const cluster<double> c(3, 2); (void)c[3]; }, text::clusterIndex},
        {"operator[] of the empty cluster", [] { cluster<double> c; (void)c[0]; }, text::clusterIndex},
        {"operator[] of a shortened borrowing cluster",
         [] {
             double caller[3];
             cluster<double> c(3, caller, 0);
             c.resize(1);
             (void)c[1];
         },
         text::clusterIndex},
        {"assignment into a borrowing cluster of another capacity",
         [] {
             double caller[2];
             cluster<double> c(2, caller, 0);
             // The target has capacity 2 and the source count 3, so the borrowed array cannot take
             // the values.
             c = cluster<double>(3, 0);
         },
         text::bufferAssign},
        {"resize of a borrowing cluster beyond its capacity",
         [] {
             double caller[2];
             cluster<double> c(2, caller, 0);
             c.resize(3);
         },
         text::bufferAllocate},
        {"swap of owning and borrowing clusters of other capacities",
         [] {
             double caller[2];
             cluster<double> borrowed(2, caller, 0), owning(3, 0);
             owning.swap(borrowed);
         },
         text::bufferSwap},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.operation);
        // The case name in the trace identifies the failing entry, since the loop carries on after
        // a mismatch. A null text is compared as "<no exception>".
        EXPECT_EQ(veltrane_test::thrownMessage(c.run), c.text ? c.text : "<no exception>");
    }
}

}  // namespace
