// matrix<T>: row-major addressing through the row skip, views (also of views) with
// their unsigned range checks, assignment into views and into owning matrices,
// overlap-safe blockCopy against a copy through a temporary, the factories, buffers
// of matrices, moves that end like copies, and the failure texts.
#include "containers/matrix.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element_probes.h"
#include "support/expect_message.h"
#include "support/matrix_values.h"
#include "support/message_texts.h"

namespace {

namespace text = veltrane_test::text;
using veltrane_test::rowOrder;
using veltrane::blockCopy;
using veltrane::buffer;
using veltrane::diagonalMatrix;
using veltrane::filledMatrix;
using veltrane::matrix;
using veltrane_test::Counted;

// Element (i, j) is 10 i + j, so a value names its place.
matrix<double> numbered(unsigned rows, unsigned columns)
{
    // Both factors stay below 10 in these tests, so no two elements share a value: 12 can only be
    // row 1, column 2.
    matrix<double> m(rows, columns);
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j)
            m(i, j) = 10.0 * i + j;
    return m;
}

// Takes the values in row order and expects rows * columns of them. A surplus value would address
// row `rows` and throw.
matrix<double> fromRows(unsigned rows, unsigned columns, const std::vector<double>& values)
{
    matrix<double> m(rows, columns);
    // With 3 columns, value 4 goes to row 4 / 3 = 1, column 4 % 3 = 1. For a 0 x 0 matrix the list
    // is empty, so the loop never divides by zero.
    for (unsigned k = 0; k < values.size(); ++k)
        m(k / columns, k % columns) = values[k];
    return m;
}

// The storage block as laid out, capacity elements from the element pointer.
std::vector<double> storage(const matrix<double>& m)
{
    // Meant for compact matrices. The capacity of a view is rows * columns without the skipped
    // elements, so on a view this would read across the row gaps; rowOrder is used there instead.
    return std::vector<double>(m.data(), m.data() + m.capacity());
}

// A view of `root` whose element (0, 0) is root's (firstRow, firstColumn).
void expectViewInto(const matrix<double>& view, const matrix<double>& root, unsigned firstRow,
                    unsigned firstColumn, unsigned rows, unsigned columns)
{
    // A view reports ownership 0, and its capacity counts its own elements only, not the stretch
    // of parent storage it spans.
    EXPECT_EQ(view.ownership(), 0);
    EXPECT_EQ(view.rowCount(), rows);
    EXPECT_EQ(view.columnCount(), columns);
    EXPECT_EQ(view.capacity(), rows * columns);
    // The stride is that of the root even for a view of a view, since stepping down one row always
    // means stepping over a full root row.
    EXPECT_EQ(view.rowStride(), root.rowStride());
    // For subMatrix(1, 2, 3, 3) of a 4 x 5 root this is offset 1 * 5 + 2 = 7. For an empty view at
    // row 4 it is 20, one past the last element, a pointer that may be formed but not read.
    EXPECT_EQ(view.data(), root.data() + firstRow * root.rowStride() + firstColumn);
    // Addresses are compared, not values, so a copy holding equal numbers would fail. An empty
    // view runs no iteration and is covered by the checks above.
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j)
            EXPECT_EQ(&view(i, j), &root(firstRow + i, firstColumn + j)) << "at " << i << ", " << j;
}

TEST(MatrixStorage, ConstructorsGiveCompactOwningMatrices)
{
    const matrix<double> empty;
    EXPECT_EQ(empty.ownership(), 1);
    EXPECT_EQ(empty.rowCount(), 0u);
    EXPECT_EQ(empty.columnCount(), 0u);
    EXPECT_EQ(empty.capacity(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
    // compactCopy of the empty matrix must stay without a block, like its source.
    const matrix<double> emptyCopy = empty.compactCopy();
    EXPECT_EQ(emptyCopy.ownership(), 1);
    EXPECT_EQ(emptyCopy.capacity(), 0u);
    EXPECT_EQ(emptyCopy.data(), nullptr);

    // A single argument gives a column vector, n x 1, not a row vector or a square matrix.
    const matrix<double> vector(3);
    EXPECT_EQ(vector.rowCount(), 3u);
    EXPECT_EQ(vector.columnCount(), 1u);
    EXPECT_EQ(vector.capacity(), 3u);

    const matrix<double> rectangle(2, 3);
    EXPECT_EQ(rectangle.ownership(), 1);
    EXPECT_EQ(rectangle.capacity(), 6u);
    EXPECT_EQ(rectangle.rowSkip(), 0u);
}

// One way to make a view and the rectangle it must cover. Position and size are given in
// coordinates of the root, also for a view taken from another view.
struct ViewCase {
    const char* name;
    std::function<matrix<double>(matrix<double>&)> make;
    unsigned firstRow, firstColumn, rows, columns;
};

TEST(MatrixViews, ViewsAndViewsOfViewsAddressTheirRectangleOfTheParent)
{
    matrix<double> root = numbered(4, 5);
    // The subMatrix arguments are first row, first column, last row, last column, both ends
    // included: (1, 2, 3, 3) has 3 - 1 + 1 = 3 rows and 3 - 2 + 1 = 2 columns. Nested origins add
    // up: (1, 1) inside (1, 1) starts at (2, 2) of the root.
    const ViewCase cases[] = {
        {"column(0)", [](matrix<double>& m) { return m.column(0); }, 0, 0, 4, 1},
        {"column(4), the last", [](matrix<double>& m) { return m.column(4); }, 0, 4, 4, 1},
        {"columnRange(1, 3)", [](matrix<double>& m) { return m.columnRange(1, 3); }, 0, 1, 4, 3},
        {"columnRange(0, 4), all", [](matrix<double>& m) { return m.columnRange(0, 4); }, 0, 0, 4, 5},
        {"columnRange(5, 4), empty at the end",
         [](matrix<double>& m) { return m.columnRange(5, 4); }, 0, 5, 4, 0},
        {"rowRange(1, 2)", [](matrix<double>& m) { return m.rowRange(1, 2); }, 1, 0, 2, 5},
        {"rowRange(4, 3), empty at the end",
         [](matrix<double>& m) { return m.rowRange(4, 3); }, 4, 0, 0, 5},
        {"subMatrix(1, 2, 3, 3)", [](matrix<double>& m) { return m.subMatrix(1, 2, 3, 3); }, 1, 2, 3, 2},
        {"subMatrix(4, 0, 3, 0), no rows at the end",
         [](matrix<double>& m) { return m.subMatrix(4, 0, 3, 0); }, 4, 0, 0, 1},
        {"subMatrix(0, 5, 3, 4), no columns at the end",
         [](matrix<double>& m) { return m.subMatrix(0, 5, 3, 4); }, 0, 5, 4, 0},
        {"subMatrix(1, 1, 2, 2) of subMatrix(1, 1, 3, 3)",
         [](matrix<double>& m) { return m.subMatrix(1, 1, 3, 3).subMatrix(1, 1, 2, 2); }, 2, 2, 2, 2},
        {"column(3) of subMatrix(1, 1, 3, 4)",
         [](matrix<double>& m) { return m.subMatrix(1, 1, 3, 4).column(3); }, 1, 4, 3, 1},
        {"rowRange(1, 2) of columnRange(2, 4)",
         [](matrix<double>& m) { return m.columnRange(2, 4).rowRange(1, 2); }, 1, 2, 2, 3},
        {"columnRange(1, 2) of rowRange(1, 3) of subMatrix(0, 1, 3, 4)",
         [](matrix<double>& m) { return m.subMatrix(0, 1, 3, 4).rowRange(1, 3).columnRange(1, 2); },
         1, 2, 3, 2},
        {"subMatrix(1, 0, 2, 0) of column(2)",
         [](matrix<double>& m) { return m.column(2).subMatrix(1, 0, 2, 0); }, 1, 2, 2, 1},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Intermediate views made inside the callable are gone by now. The result must still be
        // valid, so it has to point into the root's storage and not at the view it was made from.
        expectViewInto(c.make(root), root, c.firstRow, c.firstColumn, c.rows, c.columns);
    }
}

// For a refused range no view comes into being, so rows and columns are placeholders of 0 and are
// not checked.
struct RangeCase {
    const char* name;
    std::function<matrix<double>(matrix<double>&)> make;
    bool accepted;
    unsigned rows, columns;
};

// Range counts are last - first + 1 in unsigned arithmetic: last = first - 1 is an
// empty range, a last further below wraps to a count the check refuses.
TEST(MatrixViews, RangeChecksAcceptEmptyRangesAndRefuseWrappedOnes)
{
    matrix<double> square = numbered(2, 2);
    // On the 2 x 2 matrix, subMatrix(2, 0, 0, 0) asks for 0 - 2 + 1 rows, which wraps to the
    // largest unsigned value and is refused. subMatrix(3, 0, 2, 0) has a row count of 0 but starts
    // at 3, beyond the end, so the start has to be checked as well as the count.
    const RangeCase cases[] = {
        {"subMatrix(2, 0, 1, 0)", [](matrix<double>& m) { return m.subMatrix(2, 0, 1, 0); }, true, 0, 1},
        {"subMatrix(1, 0, 0, 0)", [](matrix<double>& m) { return m.subMatrix(1, 0, 0, 0); }, true, 0, 1},
        {"subMatrix(0, 1, 0, 0)", [](matrix<double>& m) { return m.subMatrix(0, 1, 0, 0); }, true, 1, 0},
        {"subMatrix(2, 2, 1, 1)", [](matrix<double>& m) { return m.subMatrix(2, 2, 1, 1); }, true, 0, 0},
        {"column(1)", [](matrix<double>& m) { return m.column(1); }, true, 2, 1},
        {"columnRange(2, 1)", [](matrix<double>& m) { return m.columnRange(2, 1); }, true, 2, 0},
        {"rowRange(2, 1)", [](matrix<double>& m) { return m.rowRange(2, 1); }, true, 0, 2},
        {"subMatrix(2, 0, 0, 0)", [](matrix<double>& m) { return m.subMatrix(2, 0, 0, 0); }, false, 0, 0},
        {"subMatrix(0, 2, 0, 0)", [](matrix<double>& m) { return m.subMatrix(0, 2, 0, 0); }, false, 0, 0},
        {"subMatrix(3, 0, 2, 0)", [](matrix<double>& m) { return m.subMatrix(3, 0, 2, 0); }, false, 0, 0},
        {"subMatrix(0, 0, 2, 0)", [](matrix<double>& m) { return m.subMatrix(0, 0, 2, 0); }, false, 0, 0},
        {"subMatrix(0, 0, 0, 2)", [](matrix<double>& m) { return m.subMatrix(0, 0, 0, 2); }, false, 0, 0},
        {"column(2)", [](matrix<double>& m) { return m.column(2); }, false, 0, 0},
        {"columnRange(0, 2)", [](matrix<double>& m) { return m.columnRange(0, 2); }, false, 0, 0},
        {"columnRange(2, 0)", [](matrix<double>& m) { return m.columnRange(2, 0); }, false, 0, 0},
        {"columnRange(3, 2)", [](matrix<double>& m) { return m.columnRange(3, 2); }, false, 0, 0},
        {"rowRange(1, 2)", [](matrix<double>& m) { return m.rowRange(1, 2); }, false, 0, 0},
        {"rowRange(2, 0)", [](matrix<double>& m) { return m.rowRange(2, 0); }, false, 0, 0},
        {"rowRange(3, 2)", [](matrix<double>& m) { return m.rowRange(3, 2); }, false, 0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            // An accepted empty range is still a proper view: it borrows, and the dimension that
            // is not empty keeps its size, as in 2 x 0 for columnRange(2, 1).
            const matrix<double> view = c.make(square);
            EXPECT_EQ(view.ownership(), 0);
            EXPECT_EQ(view.rowCount(), c.rows);
            EXPECT_EQ(view.columnCount(), c.columns);
        } else {
            EXPECT_THROWS_MESSAGE(c.make(square), text::matrixIndex);
        }
    }

    // An empty owning matrix has no storage, and neither has its empty view.
    matrix<double> empty;
    // For a range starting at 0, last = first - 1 is ~0u. The count ~0u - 0 + 1 wraps back to 0,
    // so this is the one way to name an empty range at the start.
    const matrix<double> emptyView = empty.subMatrix(0, 0, ~0u, ~0u);
    EXPECT_EQ(emptyView.rowCount(), 0u);
    EXPECT_EQ(emptyView.columnCount(), 0u);
    EXPECT_EQ(emptyView.data(), nullptr);
}

// Gives the root position of element 0 and the direction in which the index runs from there.
struct VectorCase {
    const char* name;
    std::function<matrix<double>(matrix<double>&)> make;
    unsigned firstRow, firstColumn;
    bool rowVector;
};

// operator()(index): a row vector first; a column vector's elements lie one row
// stride apart; one past the end throws.
TEST(MatrixAccess, VectorAccessReachesTheParentsElements)
{
    matrix<double> root = numbered(4, 5);
    // A 1 x 1 view fits both directions. It is listed as a row vector, and since its length is 1
    // either way, index 0 is accepted and index 1 refused.
    const VectorCase cases[] = {
        {"rowRange(2, 2)", [](matrix<double>& m) { return m.rowRange(2, 2); }, 2, 0, true},
        {"column(3)", [](matrix<double>& m) { return m.column(3); }, 0, 3, false},
        {"1 x 1 subMatrix(2, 3, 2, 3)", [](matrix<double>& m) { return m.subMatrix(2, 3, 2, 3); }, 2, 3, true},
        {"column(1) of subMatrix(1, 1, 3, 4)",
         [](matrix<double>& m) { return m.subMatrix(1, 1, 3, 4).column(1); }, 1, 2, false},
        {"rowRange(1, 1) of columnRange(1, 3)",
         [](matrix<double>& m) { return m.columnRange(1, 3).rowRange(1, 1); }, 1, 1, true},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<double> vector = c.make(root);
        const unsigned length = c.rowVector ? vector.columnCount() : vector.rowCount();
        for (unsigned k = 0; k < length; ++k) {
            // Only one of row and column advances with k. For column(3), index 2 is root(2, 3),
            // two strides of 5 behind the first element; for rowRange(2, 2) it is root(2, 2), the
            // next but one in storage.
            const unsigned row = c.firstRow + (c.rowVector ? 0 : k);
            const unsigned column = c.firstColumn + (c.rowVector ? k : 0);
            EXPECT_EQ(&vector(k), &root(row, column)) << "index " << k;
        }
        // In a view the element after the last usually exists in the root's storage, so only the
        // check against the vector's length can stop this access.
        EXPECT_THROWS_MESSAGE(vector(length), text::matrixIndex);
    }

    // An owning column vector has a stride of 1, so its elements are adjacent, unlike those of a
    // column taken from a wider matrix.
    matrix<double> column(3);
    EXPECT_EQ(&column(2), column.data() + 2);
    matrix<double> single = fromRows(1, 1, {5.0});
    EXPECT_EQ(single(0), 5.0);
}

TEST(MatrixViews, WritingThroughAViewWritesOnlyItsRectangleOfTheParent)
{
    matrix<double> root = fromRows(3, 4, std::vector<double>(12, 0.0));
    matrix<double> view = root.subMatrix(1, 1, 2, 2);
    // Filling capacity() consecutive elements from data() would be wrong here: the four view
    // elements lie at offsets 5, 6, 9 and 10 of the root, and the two between them must stay 0.
    view.fill(7.0);
    view(0, 1) = 5.0;
    // Row 1 ends up as 0, 7, 5, 0 because view(0, 1) is root(1, 2).
    EXPECT_EQ(rowOrder(root), (std::vector<double>{0, 0, 0, 0,  //
                                                   0, 7, 5, 0,  //
                                                   0, 7, 7, 0}));
}

TEST(MatrixCopy, CopyOfAnOwningMatrixCopiesItsStorage)
{
    const matrix<double> source = numbered(2, 3);
    matrix<double> copy(source);
    EXPECT_EQ(copy.ownership(), 1);
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(copy.rowCount(), 2u);
    EXPECT_EQ(copy.columnCount(), 3u);
    EXPECT_EQ(copy.capacity(), 6u);
    // Both matrices are compact, so their raw blocks can be compared directly.
    EXPECT_EQ(storage(copy), storage(source));
    copy(0, 0) = -1.0;
    EXPECT_EQ(source(0, 0), 0.0);
}

TEST(MatrixCopy, CopyOfAViewIsAViewAndCompactCopyIsNot)
{
    matrix<double> root = numbered(3, 3);
    const matrix<double> view = root.subMatrix(1, 1, 2, 2);

    matrix<double> copy(view);
    // Copy construction of a view copies the reference to the parent, not the elements. Code that
    // needs independent values has to call compactCopy.
    expectViewInto(copy, root, 1, 1, 2, 2);
    EXPECT_EQ(copy.rowSkip(), view.rowSkip());
    copy(0, 0) = 99.0;
    EXPECT_EQ(root(1, 1), 99.0);

    // Taken after the write through the copy above, which is why its first element is 99 and not
    // 11.
    matrix<double> compact = view.compactCopy();
    EXPECT_EQ(compact.ownership(), 1);
    EXPECT_EQ(compact.rowSkip(), 0u);
    EXPECT_EQ(compact.capacity(), 4u);
    // The 2 x 2 view skips one element per row of the 3 x 3 root; the compact block closes that
    // gap.
    EXPECT_EQ(storage(compact), (std::vector<double>{99.0, 12.0, 21.0, 22.0}));
    compact(1, 1) = -1.0;
    EXPECT_EQ(root(2, 2), 22.0);
}

TEST(MatrixAssign, AssignmentIntoAViewWritesTheParentAndKeepsTheView)
{
    matrix<double> root = numbered(3, 4);
    matrix<double> view = root.subMatrix(1, 1, 2, 2);
    const double* first = view.data();

    // The right-hand side is a temporary that owns exactly four elements. Taking over its block
    // would detach the view from root, so the values have to be written through instead.
    view = fromRows(2, 2, {-1.0, -2.0, -3.0, -4.0});

    // Position, stride and ownership of the view are as before the assignment; only the elements
    // changed.
    expectViewInto(view, root, 1, 1, 2, 2);
    EXPECT_EQ(view.data(), first);
    EXPECT_EQ(rowOrder(root), (std::vector<double>{0, 1, 2, 3,       //
                                                   10, -1, -2, 13,   //
                                                   20, -3, -4, 23}));
}

TEST(MatrixAssign, ShapeMismatchIntoAViewThrowsAndLeavesTheParent)
{
    matrix<double> root = numbered(3, 3);
    const std::vector<double> before = rowOrder(root);
    // This is initialisation, so the variable becomes a view of root. The assignments below then
    // act on the elements of root.
    matrix<double> column = root.subMatrix(0, 0, 1, 0);     // 2 x 1
    matrix<double> rectangle = root.subMatrix(0, 0, 1, 2);  // 2 x 3

    EXPECT_THROWS_MESSAGE(column = fromRows(3, 1, {7, 7, 7}), text::matrixAssign);
    // 2 x 1 and 1 x 2 both hold two elements. A view compares rows and columns separately and
    // refuses, where an owning target of equal capacity would take on the new shape.
    EXPECT_THROWS_MESSAGE(column = fromRows(1, 2, {7, 7}), text::matrixAssign);  // same count
    EXPECT_THROWS_MESSAGE(rectangle = fromRows(3, 2, {7, 7, 7, 7, 7, 7}), text::matrixAssign);

    // The shape is checked before the first element is written, so none of the sevens reaches
    // root.
    EXPECT_EQ(rowOrder(root), before);
    expectViewInto(column, root, 0, 0, 2, 1);
}

// The source callable receives the root because some sources are views of it; those building their
// own matrix ignore it.
struct OwningAssignmentCase {
    const char* name;
    unsigned targetRows, targetColumns;
    std::function<matrix<double>(matrix<double>& root)> source;
    // Expected to be true exactly where target and source have the same rows * columns.
    bool storageKept;
};

// The capacities alone decide between in place and new storage; either way the
// result is compact with the source's shape.
TEST(MatrixAssign, OwningTargetTakesTheSourceCompactly)
{
    // 2 x 3 from 3 x 2 is 6 against 6, so the block stays and only the shape changes. 1 x 5 is 5
    // against 6, so the block is replaced although the values would fit.
    const OwningAssignmentCase cases[] = {
        {"2 x 3 from an owning 3 x 2", 2, 3, [](matrix<double>&) { return numbered(3, 2); }, true},
        {"2 x 3 from an owning 1 x 5", 2, 3, [](matrix<double>&) { return numbered(1, 5); }, false},
        {"2 x 3 from a 3 x 2 view", 2, 3,
         [](matrix<double>& root) { return root.subMatrix(1, 2, 3, 3); }, true},
        {"2 x 2 from a 2 x 3 view", 2, 2,
         [](matrix<double>& root) { return root.subMatrix(2, 1, 3, 3); }, false},
        {"2 x 3 from the empty matrix", 2, 3, [](matrix<double>&) { return matrix<double>(); }, false},
        {"0 x 0 from an owning 2 x 2", 0, 0, [](matrix<double>&) { return numbered(2, 2); }, false},
    };
    for (const OwningAssignmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<double> root = numbered(4, 5);
        // May be a view into root, so root has to be declared first and outlive it.
        const matrix<double> source = c.source(root);
        // Prefilled with -1, which does not occur in the numbered sources, so an element that was
        // not assigned is noticed.
        matrix<double> target = fromRows(c.targetRows, c.targetColumns,
                                         std::vector<double>(c.targetRows * c.targetColumns, -1.0));
        const double* before = target.data();

        target = source;

        EXPECT_EQ(target.ownership(), 1);
        EXPECT_EQ(target.rowCount(), source.rowCount());
        EXPECT_EQ(target.columnCount(), source.columnCount());
        EXPECT_EQ(target.rowSkip(), 0u);
        // The capacity must shrink along with the shape: nothing is kept in reserve for a later,
        // larger assignment.
        EXPECT_EQ(target.capacity(), source.rowCount() * source.columnCount());
        EXPECT_EQ(target.data() == before, c.storageKept);
        // The raw block of the target is set against the logical row order of the source. For a
        // view source this shows that the skipped elements were left out.
        EXPECT_EQ(storage(target), rowOrder(source));  // compact, in row order
        // Reading through a view must not alter the parent.
        EXPECT_EQ(rowOrder(root), rowOrder(numbered(4, 5)));
    }
}

TEST(MatrixAssign, SelfAssignmentChangesNothing)
{
    matrix<double> m = numbered(2, 3);
    const double* before = m.data();
    // Through the reference both sides of the assignment are the same object. Releasing the old
    // block before reading the source would destroy the values here.
    const matrix<double>& alias = m;
    m = alias;
    EXPECT_EQ(m.data(), before);
    EXPECT_EQ(rowOrder(m), rowOrder(numbered(2, 3)));
}

// Corners are inclusive and listed in the argument order of subMatrix.
struct Rectangle {
    unsigned firstRow, firstColumn, lastRow, lastColumn;
};

// Both rectangles are relative to the parent, have the same shape and, in the table below, share
// at least one element.
struct OverlapCase {
    const char* name;
    Rectangle destination, source;
};

// One view of a matrix assigned to another, overlapping view of it; the parent is
// either the whole root or a view with a row skip inside a larger root. The result
// must equal a copy through a temporary.
TEST(MatrixAssign, OverlappingViewsCopyAsThroughATemporary)
{
    // The copy direction matters: for rows 0-1 onto rows 1-2, going from the top would overwrite
    // row 1 before it is read, and row 0 would appear twice. Moving up has the opposite need. The
    // diagonal cases combine a row shift with a column shift.
    const OverlapCase cases[] = {
        {"rows 1-2 onto rows 0-1 (up)", {0, 0, 1, 3}, {1, 0, 2, 3}},
        {"rows 0-1 onto rows 1-2 (down)", {1, 0, 2, 3}, {0, 0, 1, 3}},
        {"one column right", {0, 1, 2, 3}, {0, 0, 2, 2}},
        {"one column left", {0, 0, 2, 2}, {0, 1, 2, 3}},
        {"down and right", {1, 1, 2, 3}, {0, 0, 1, 2}},
        {"up and left", {0, 0, 1, 2}, {1, 1, 2, 3}},
        {"down and left", {1, 0, 2, 2}, {0, 1, 1, 3}},
        {"up and right", {0, 1, 1, 3}, {1, 0, 2, 2}},
        {"onto itself", {0, 0, 2, 3}, {0, 0, 2, 3}},
    };
    struct ParentCase {
        const char* name;
        unsigned rootRows, rootColumns;
        Rectangle inRoot;  // the parent, 3 x 4
    };
    // The second parent takes columns 1 to 4 of a root with 6, so 6 - 4 = 2 elements are skipped
    // after each of its rows. It also starts at (1, 1), so both the offset and the gaps are
    // exercised.
    const ParentCase parents[] = {{"compact parent", 3, 4, {0, 0, 2, 3}},
                                  {"parent with row skip 2", 4, 6, {1, 1, 3, 4}}};
    for (const ParentCase& parentCase : parents) {
        for (const OverlapCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + parentCase.name);
            const Rectangle& p = parentCase.inRoot;
            // A new root for each pair, since the assignment below overwrites part of it.
            matrix<double> root = numbered(parentCase.rootRows, parentCase.rootColumns);
            matrix<double> parent = root.subMatrix(p.firstRow, p.firstColumn, p.lastRow, p.lastColumn);
            const Rectangle& d = c.destination;
            const Rectangle& s = c.source;

            // The reference: read the whole source first, then write.
            std::vector<double> sourceValues;
            for (unsigned i = s.firstRow; i <= s.lastRow; ++i)
                for (unsigned j = s.firstColumn; j <= s.lastColumn; ++j)
                    sourceValues.push_back(parent(i, j));
            // Starts as an independent copy of the whole root, so elements outside the
            // destination, including those in the row gaps, are expected to keep their values.
            matrix<double> expected = root.compactCopy();
            // Source and destination have the same shape, so one running index in row order pairs
            // their elements. The parent's corner is added because expected has root coordinates.
            for (unsigned i = d.firstRow, k = 0; i <= d.lastRow; ++i)
                for (unsigned j = d.firstColumn; j <= d.lastColumn; ++j)
                    expected(p.firstRow + i, p.firstColumn + j) = sourceValues[k++];

            matrix<double> destinationView =
                parent.subMatrix(d.firstRow, d.firstColumn, d.lastRow, d.lastColumn);
            // Views of one parent share its stride. The assignment writes elements in place and
            // does not make destinationView point at the source rectangle.
            destinationView = parent.subMatrix(s.firstRow, s.firstColumn, s.lastRow, s.lastColumn);

            // The whole root is compared, so a write that strays outside the destination is caught
            // too.
            EXPECT_EQ(rowOrder(root), rowOrder(expected));
        }
    }
}

// Rows moved up and down by one, worked by hand on a 3 x 2 matrix.
TEST(MatrixAssign, OverlappingRowRangesMoveRowsByOne)
{
    matrix<double> up = fromRows(3, 2, {1, 2, 3, 4, 5, 6});
    auto upper = up.rowRange(0, 1);
    // Row 0 must receive 3, 4 before row 1 is overwritten with 5, 6. Row 2 is only read and keeps
    // its values.
    upper = up.rowRange(1, 2);
    EXPECT_EQ(rowOrder(up), (std::vector<double>{3, 4, 5, 6, 5, 6}));

    matrix<double> down = fromRows(3, 2, {1, 2, 3, 4, 5, 6});
    auto lower = down.rowRange(1, 2);
    // Row 2 has to be written first, with 3, 4. Starting with row 1 would replace those values by
    // 1, 2 and copy them on into row 2.
    lower = down.rowRange(0, 1);
    EXPECT_EQ(rowOrder(down), (std::vector<double>{1, 2, 1, 2, 3, 4}));
}

// Offsets and strides are counted in elements of the shared array; a stride is the distance
// between the starts of two neighbouring rows.
struct BlockCopyCase {
    const char* name;
    unsigned destinationOffset, sourceOffset, rows, columns, destinationStride, sourceStride;
    bool throughTemporary;
};

// Blocks inside one array, compared with a copy that reads the whole source before
// writing (rows of each block do not overlap each other: stride >= columns). The
// element type counts its constructions, so a temporary shows as rows x columns
// default-constructed elements.
TEST(MatrixBlockCopy, OverlappingBlocksCopyAsThroughATemporary)
{
    // In the first temporary case the destination rows start at 2, 5, 8 and the source rows at 0,
    // 5, 10. Going forward, writing element 2 destroys the end of source row 0 before it is read;
    // going backward, writing element 10 destroys the start of source row 2. Neither order works,
    // so a temporary is needed.
    const BlockCopyCase cases[] = {
        {"backward: source below, smaller stride", 1, 0, 3, 3, 4, 3, false},
        {"backward: source below, equal stride", 5, 0, 3, 4, 4, 4, false},
        {"backward: source ends before the destination", 10, 0, 2, 3, 3, 5, false},
        {"forward: destination below, smaller stride", 0, 2, 3, 3, 3, 4, false},
        {"forward: destination below, equal stride", 0, 5, 3, 4, 4, 4, false},
        {"forward: destination ends before the source", 0, 10, 2, 3, 5, 3, false},
        {"temporary: source below, larger stride", 2, 0, 3, 3, 3, 5, true},
        {"temporary: destination below, larger stride", 0, 2, 3, 3, 5, 3, true},
        {"onto itself", 3, 3, 3, 4, 4, 4, false},
        {"no rows", 1, 0, 0, 3, 3, 5, false},
        {"no columns", 2, 0, 3, 0, 3, 5, true},
    };
    for (const BlockCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Counted> block;
        std::vector<double> expected;
        // Forty elements leave ample room: the highest index a case touches is 17. Element k
        // starts with value k, so a misplaced element names its origin.
        for (unsigned k = 0; k < 40; ++k) {
            block.emplace_back(double(k));
            expected.push_back(double(k));
        }
        // Expected values are read from this untouched copy, since reading from expected itself
        // would meet elements already overwritten.
        const std::vector<double> original = expected;
        for (unsigned i = 0; i < c.rows; ++i)
            for (unsigned j = 0; j < c.columns; ++j)
                expected[c.destinationOffset + i * c.destinationStride + j] =
                    original[c.sourceOffset + i * c.sourceStride + j];

        // Growing the vector copies elements and those copies are counted, so the tallies must be
        // cleared after the set-up and right before the call.
        Counted::resetCounts();
        blockCopy(block.data() + c.destinationOffset, block.data() + c.sourceOffset, c.rows,
                  c.columns, c.destinationStride, c.sourceStride);

        std::vector<double> values;
        for (const Counted& e : block)
            values.push_back(e.value);
        EXPECT_EQ(values, expected);
        // For the case without columns this is 0, so the expected tallies are 0 whichever way its
        // flag points.
        const int elements = int(c.rows * c.columns);
        EXPECT_EQ(Counted::defaultConstructions, c.throughTemporary ? elements : 0);
        // Through a temporary an element is assigned twice, once into it and once out of it: a 3 x
        // 3 block gives 9 constructions and 18 assignments. A block copied onto itself is still
        // expected to assign its 12 elements once.
        EXPECT_EQ(Counted::assignments, c.throughTemporary ? 2 * elements : elements);
    }
}

TEST(MatrixFactories, DiagonalMatrixPutsOneValueWhereRowEqualsColumn)
{
    // The arguments are rows, columns, the value on the diagonal and the value elsewhere. In the 2
    // x 3 block the diagonal lies at offsets 0 and 4.
    const matrix<double> wide = diagonalMatrix(2, 3, 1.0, 0.0);
    EXPECT_EQ(wide.ownership(), 1);
    EXPECT_EQ(wide.rowSkip(), 0u);
    EXPECT_EQ(wide.rowCount(), 2u);
    EXPECT_EQ(wide.columnCount(), 3u);
    EXPECT_EQ(storage(wide), (std::vector<double>{1, 0, 0, 0, 1, 0}));

    const matrix<double> tall = diagonalMatrix(3, 2, 5.0, -1.0);
    // With more rows than columns the diagonal ends at the last column, so row 2 holds only the
    // other value.
    EXPECT_EQ(storage(tall), (std::vector<double>{5, -1, -1, 5, -1, -1}));

    // Zero rows leave no elements and hence no block, whatever the column count.
    const matrix<double> none = diagonalMatrix(0, 2, 1.0, 0.0);
    EXPECT_EQ(none.capacity(), 0u);
    EXPECT_EQ(none.data(), nullptr);
}

TEST(MatrixFactories, FilledMatrixAssignsTheValueToEveryElement)
{
    // A class type as element, so the value has to be assigned properly to constructed strings and
    // cannot be spread as raw bytes.
    const matrix<std::string> filled = filledMatrix(2, 3, std::string("ab"));
    EXPECT_EQ(filled.ownership(), 1);
    EXPECT_EQ(filled.rowSkip(), 0u);
    EXPECT_EQ(filled.capacity(), 6u);
    EXPECT_EQ(std::vector<std::string>(filled.data(), filled.data() + 6), std::vector<std::string>(6, "ab"));
}

TEST(MatrixBufferOfMatrices, CopyOfAnOwningBufferHoldsIndependentCompactMatrices)
{
    matrix<double> root = numbered(4, 5);
    buffer<matrix<double>> factors(3);
    EXPECT_EQ(factors[2].capacity(), 0u);  // a default element is the empty matrix
    factors[0] = numbered(2, 3);
    // Assignment goes by the target's ownership: the default element is owning, so it takes the
    // values and does not become a view, although the source is one.
    factors[1] = root.subMatrix(1, 1, 3, 2);  // becomes a compact owning 3 x 2

    // Copying an owning buffer copies its matrices element by element, so the independence of the
    // result rests on how a matrix is assigned or copied.
    buffer<matrix<double>> copy(factors);
    EXPECT_EQ(copy.ownership(), 1);
    EXPECT_EQ(copy.capacity(), 3u);
    for (unsigned k = 0; k < 3; ++k) {
        SCOPED_TRACE("matrix " + std::to_string(k));
        EXPECT_EQ(copy[k].ownership(), 1);
        EXPECT_EQ(copy[k].rowCount(), factors[k].rowCount());
        EXPECT_EQ(copy[k].columnCount(), factors[k].columnCount());
        EXPECT_EQ(copy[k].capacity(), factors[k].capacity());
        EXPECT_EQ(copy[k].rowSkip(), 0u);
        EXPECT_EQ(rowOrder(copy[k]), rowOrder(factors[k]));
        // The third matrix is empty and has a null block in both buffers, so requiring different
        // addresses would fail for it.
        if (factors[k].capacity() > 0) {
            EXPECT_NE(copy[k].data(), factors[k].data());
        }
    }
    // Writes to two copied matrices must reach neither the matrices in factors nor, for the one
    // that came from a view, the root.
    copy[0](0, 0) = -1.0;
    copy[1](0, 0) = -1.0;
    EXPECT_EQ(factors[0](0, 0), 0.0);
    // Value 11 is root(1, 1), the first element of the rectangle assigned above.
    EXPECT_EQ(factors[1](0, 0), 11.0);
    EXPECT_EQ(root(1, 1), 11.0);

    // A borrowing buffer behaves differently: its copy refers to the very same matrix objects, so
    // factors has to outlive both.
    const buffer<matrix<double>> shared(3, factors.data(), 0);
    const buffer<matrix<double>> sharedCopy(shared);
    EXPECT_EQ(sharedCopy.data(), factors.data());
}

// A move may take over the source's storage only where the copy would give the
// same observable result: each pair of target and source is assigned once by copy
// and once by move and the outcomes compared.
enum class MatrixTargetKind { View2x3, Owning2x3, Owning2x2, Empty };
// Chosen against the targets: the same shape, the same capacity with another shape, another
// capacity, and a source that does not own its storage.
enum class MatrixSourceKind { Owning2x3, Owning3x2, Owning1x5, View2x3 };

// Like the cluster outcome, but with the failure text as a member, because some pairs are refused
// and the refusal has to be the same for copy and move.
struct MatrixAssignmentOutcome {
    std::string thrown;
    int ownership;
    unsigned rows, columns, capacity, skip;
    bool storageKept;
    // targetRoot is the matrix behind a View2x3 target. For the other targets it has to keep its
    // numbered values.
    std::vector<double> values, targetRoot;

    bool operator==(const MatrixAssignmentOutcome& o) const
    {
        return thrown == o.thrown && ownership == o.ownership && rows == o.rows &&
               columns == o.columns && capacity == o.capacity && skip == o.skip &&
               storageKept == o.storageKept && values == o.values && targetRoot == o.targetRoot;
    }
};

// Used by GoogleTest when a comparison fails. If the printed parts agree, the difference lies in
// values or targetRoot, which are compared but not shown.
void PrintTo(const MatrixAssignmentOutcome& o, std::ostream* os)
{
    *os << "{" << o.thrown << ", ownership " << o.ownership << ", " << o.rows << " x " << o.columns
        << ", capacity " << o.capacity << ", skip " << o.skip << ", storage "
        << (o.storageKept ? "kept" : "replaced") << "}";
}

MatrixAssignmentOutcome assignAndObserve(MatrixTargetKind targetKind, MatrixSourceKind sourceKind,
                                         bool byMove)
{
    // Both roots are declared before the optionals, so they outlive the views that may be stored
    // there.
    matrix<double> targetRoot = numbered(3, 4);
    // Filled with -7 so that elements taken from the source view cannot be mistaken for numbered
    // target values, none of which is negative.
    matrix<double> sourceRoot = fromRows(4, 5, std::vector<double>(20, -7.0));
    std::optional<matrix<double>> target, source;
    switch (targetKind) {
    // The slot is constructed from a temporary view and remains a view of targetRoot; no elements
    // are copied here.
    case MatrixTargetKind::View2x3: target.emplace(targetRoot.subMatrix(1, 1, 2, 3)); break;
    case MatrixTargetKind::Owning2x3: target.emplace(numbered(2, 3)); break;
    case MatrixTargetKind::Owning2x2: target.emplace(numbered(2, 2)); break;
    case MatrixTargetKind::Empty: target.emplace(); break;
    }
    switch (sourceKind) {
    case MatrixSourceKind::Owning2x3: source.emplace(fromRows(2, 3, {-1, -2, -3, -4, -5, -6})); break;
    case MatrixSourceKind::Owning3x2: source.emplace(fromRows(3, 2, {-1, -2, -3, -4, -5, -6})); break;
    case MatrixSourceKind::Owning1x5: source.emplace(fromRows(1, 5, {-1, -2, -3, -4, -5})); break;
    case MatrixSourceKind::View2x3: source.emplace(sourceRoot.subMatrix(2, 1, 3, 3)); break;
    }
    const double* before = target->data();
    // Catching the failure here lets the function go on and record the target's state after a
    // refusal, such as a 3 x 2 source for the 2 x 3 view.
    const std::string thrown = veltrane_test::thrownMessage([&] {
        if (byMove)
            *target = std::move(*source);
        else
            *target = *source;
    });
    // Filled by position, in the order of the struct's members. rowOrder is used for the values
    // because the target may be a view with a row skip.
    return {thrown, target->ownership(), target->rowCount(), target->columnCount(),
            target->capacity(), target->rowSkip(), target->data() == before, rowOrder(*target),
            rowOrder(targetRoot)};
}

TEST(MatrixMove, MoveAssignmentEndsExactlyLikeTheCopy)
{
    for (MatrixTargetKind t : {MatrixTargetKind::View2x3, MatrixTargetKind::Owning2x3,
                               MatrixTargetKind::Owning2x2, MatrixTargetKind::Empty}) {
        for (MatrixSourceKind s : {MatrixSourceKind::Owning2x3, MatrixSourceKind::Owning3x2,
                                   MatrixSourceKind::Owning1x5, MatrixSourceKind::View2x3}) {
            SCOPED_TRACE("target kind " + std::to_string(int(t)) + ", source kind " +
                         std::to_string(int(s)));
            // Two calls with separately built matrices, so the move cannot be affected by what the
            // copy did.
            EXPECT_EQ(assignAndObserve(t, s, true), assignAndObserve(t, s, false));
        }
    }
    // A view and an owning target of equal capacity are written in place.
    const MatrixAssignmentOutcome intoView =
        assignAndObserve(MatrixTargetKind::View2x3, MatrixSourceKind::Owning2x3, true);
    EXPECT_EQ(intoView.ownership, 0);
    EXPECT_TRUE(intoView.storageKept);
    // The view covers rows 1 and 2, columns 1 to 3 of the 3 x 4 root, so column 0 and row 0 must
    // be untouched.
    EXPECT_EQ(intoView.targetRoot, (std::vector<double>{0, 1, 2, 3,        //
                                                        10, -1, -2, -3,    //
                                                        20, -4, -5, -6}));
    // The shape changes from 2 x 3 to 3 x 2 while both capacities are 6. Taking over the source's
    // block would give the same values but a different address, so it is ruled out here.
    EXPECT_TRUE(assignAndObserve(MatrixTargetKind::Owning2x3, MatrixSourceKind::Owning3x2, true)
                    .storageKept);
}

TEST(MatrixMove, MovedMatrixEndsLikeTheCopy)
{
    matrix<double> owning = numbered(2, 3);
    // Ownership and values are checked, but not the address, so both taking over the block and
    // copying it pass.
    const matrix<double> fromOwning(std::move(owning));
    EXPECT_EQ(fromOwning.ownership(), 1);
    EXPECT_EQ(rowOrder(fromOwning), rowOrder(numbered(2, 3)));

    matrix<double> root = numbered(3, 3);
    matrix<double> view = root.subMatrix(1, 0, 2, 1);
    const matrix<double> fromView(std::move(view));
    // The moved view must still address the root. Element (0, 0) is root(1, 0), as it was for the
    // source.
    expectViewInto(fromView, root, 1, 0, 2, 2);
}

// The callable builds the matrices it needs itself, so a failure in one case leaves nothing behind
// for the next.
struct MessageCase {
    const char* operation;
    std::function<void()> run;
    const char* text;  // nullptr: must not throw
};

TEST(MatrixMessages, EveryFailureThrowsItsText)
{
    // A single index is accepted only for a vector, so index 0 of a 2 x 2 matrix throws although
    // that element exists. On a 1 x 1 matrix only index 0 is valid. The const cases matter because
    // const access can be a separate overload with its own check.
    const MessageCase cases[] = {
        {"(row, column) at the row count", [] { matrix<double> m(2, 3); (void)m(2, 0); }, text::matrixIndex},
        {"(row, column) at the column count", [] { matrix<double> m(2, 3); (void)m(0, 3); }, text::matrixIndex},
        {"(row, column) at the last element", [] { matrix<double> m(2, 3); (void)m(1, 2); }, nullptr},
        {"const (row, column) at the row count",
         [] { const matrix<double> m(2, 3); (void)m(2, 0); }, text::matrixIndex},
        {"(row, column) of the empty matrix", [] { matrix<double> m; (void)m(0, 0); }, text::matrixIndex},
        {"(index) 1 of a 1 x 1 matrix", [] { matrix<double> m(1, 1); (void)m(1); }, text::matrixIndex},
        {"(index) 0 of a 2 x 2 matrix", [] { matrix<double> m(2, 2); (void)m(0); }, text::matrixIndex},
        {"(index) at the length of a column vector", [] { matrix<double> m(3); (void)m(3); }, text::matrixIndex},
        {"(index) at the length of a row vector",
         [] { matrix<double> m(1, 3); (void)m(3); }, text::matrixIndex},
        {"(index) 0 of the empty matrix", [] { matrix<double> m; (void)m(0); }, text::matrixIndex},
        {"const (index) of a 2 x 2 matrix", [] { const matrix<double> m(2, 2); (void)m(0); }, text::matrixIndex},
        {"column at the column count", [] { matrix<double> m(2, 3); (void)m.column(3); }, text::matrixIndex},
        {"const subMatrix with a wrapped range",
         [] { const matrix<double> m(2, 2); (void)m.subMatrix(2, 0, 0, 0); }, text::matrixIndex},
        {"assignment into a view of another shape",
         [] {
             matrix<double> m(3, 3);
             // Initialisation makes this a 3 x 1 view of m; the assignment after it then tries to
             // write two rows into three and is refused.
             matrix<double> view = m.column(0);
             view = matrix<double>(2, 1);
         },
         text::matrixAssign},
        {"index of a buffer of matrices at its capacity",
         [] { buffer<matrix<double>> factors(3); (void)factors[3]; }, text::bufferIndex},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.operation);
        // Both the presence of a failure and its exact text are checked, so a change of wording or
        // a different check firing first is noticed too.
        EXPECT_EQ(veltrane_test::thrownMessage(c.run), c.text ? c.text : "<no exception>");
    }
}

}  // namespace
