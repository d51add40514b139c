// matrix<T>: a dense row-major matrix on a buffer, with a row skip so that one type
// serves owning matrices and views. Element (i, j) lies at
//   data() + i * (columnCount() + rowSkip()) + j.
// Views borrow (mode 0) a rectangle of their parent and are valid while it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "containers/buffer.h"
#include "containers/message.h"

namespace veltrane {

namespace detail {

inline unsigned elementCount(unsigned rows, unsigned columns)
{
    const std::uint64_t count = std::uint64_t(rows) * columns;
    if (count > std::numeric_limits<unsigned>::max())
        throw std::bad_array_new_length();  // storage of that size cannot be described
    return unsigned(count);
}

inline std::uintptr_t addressPlus(const void* p, std::size_t bytes)
{
    return reinterpret_cast<std::uintptr_t>(p) + bytes;
}

}  // namespace detail

// Copies a rows x columns block between two blocks given by their first element and
// row stride, with the element type's assignment. The direction is chosen from the
// addresses so that overlapping blocks end as if copied through a temporary; a
// temporary is made only when neither direction is safe.
template <class T>
void blockCopy(T* destination, const T* source, unsigned rows, unsigned columns,
               unsigned destinationStride, unsigned sourceStride)
{
    const std::uintptr_t d = detail::addressPlus(destination, 0);
    const std::uintptr_t s = detail::addressPlus(source, 0);
    const std::size_t sourceBytes = std::size_t(rows) * sourceStride * sizeof(T);
    const std::size_t destinationBytes = std::size_t(rows) * destinationStride * sizeof(T);

    if (s <= d && (sourceStride <= destinationStride || s + sourceBytes <= d)) {
        for (std::size_t i = rows; i-- > 0;)
            for (std::size_t j = columns; j-- > 0;)
                destination[i * destinationStride + j] = source[i * sourceStride + j];
    } else if (d <= s && (destinationStride <= sourceStride || d + destinationBytes <= s)) {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < columns; ++j)
                destination[i * destinationStride + j] = source[i * sourceStride + j];
    } else {
        buffer<T> temporary(detail::elementCount(rows, columns));
        blockCopy(temporary.data(), source, rows, columns, columns, sourceStride);
        blockCopy(destination, temporary.data(), rows, columns, destinationStride, columns);
    }
}

template <class T>
class matrix : public buffer<T> {
public:
    // Owning 0 x 0, no storage.
    matrix() : buffer<T>(0u), rows_(0), columns_(0), skip_(0) {}

    // Owning column vector of n elements.
    explicit matrix(unsigned n) : buffer<T>(n), rows_(n), columns_(1), skip_(0) {}

    // Owning rows x columns; doubles uninitialised, class-type elements default-constructed.
    matrix(unsigned rows, unsigned columns)
        : buffer<T>(detail::elementCount(rows, columns)), rows_(rows), columns_(columns), skip_(0)
    {
    }

    // Mirrors the source: an owning source gets new storage holding all its capacity
    // elements; a view's copy is another view of the same storage.
    matrix(const matrix& source)
        : buffer<T>(source), rows_(source.rows_), columns_(source.columns_), skip_(source.skip_)
    {
    }

    // Takes over an owning source's storage; the source is left an empty matrix.
    matrix(matrix&& source) noexcept
        : buffer<T>(std::move(source)), rows_(source.rows_), columns_(source.columns_),
          skip_(source.skip_)
    {
        if (source.owns())
            source.rows_ = source.columns_ = 0;
    }

    unsigned rowCount() const { return rows_; }
    unsigned columnCount() const { return columns_; }
    unsigned rowSkip() const { return skip_; }
    unsigned rowStride() const { return columns_ + skip_; }

    T& operator()(unsigned row, unsigned column) { return this->elements_[offsetOf(row, column)]; }
    const T& operator()(unsigned row, unsigned column) const
    {
        return this->elements_[offsetOf(row, column)];
    }

    // Vector access: a row vector first, then a column vector (whose elements lie
    // one row stride apart).
    T& operator()(unsigned index) { return this->elements_[vectorOffsetOf(index)]; }
    const T& operator()(unsigned index) const { return this->elements_[vectorOffsetOf(index)]; }

    [[noreturn]] void InvalidIndex() const { throwMessage("Matrix Class Error : InvalidIndex() const"); }

    // Views. Ranges are inclusive and all range arithmetic is unsigned on purpose:
    // last = first - 1 is an empty range, and a last further below wraps to a huge
    // count that the check rejects.
    matrix column(unsigned j) { return columnView(j); }
    const matrix column(unsigned j) const { return columnView(j); }
    matrix columnRange(unsigned first, unsigned last) { return columnRangeView(first, last); }
    const matrix columnRange(unsigned first, unsigned last) const
    {
        return columnRangeView(first, last);
    }
    matrix rowRange(unsigned first, unsigned last) { return rowRangeView(first, last); }
    const matrix rowRange(unsigned first, unsigned last) const { return rowRangeView(first, last); }
    matrix subMatrix(unsigned firstRow, unsigned firstColumn, unsigned lastRow, unsigned lastColumn)
    {
        return subMatrixView(firstRow, firstColumn, lastRow, lastColumn);
    }
    const matrix subMatrix(unsigned firstRow, unsigned firstColumn, unsigned lastRow,
                           unsigned lastColumn) const
    {
        return subMatrixView(firstRow, firstColumn, lastRow, lastColumn);
    }

    // An owning compact matrix with this matrix's elements in row order.
    matrix compactCopy() const
    {
        matrix copy(rows_, columns_);
        blockCopy(copy.elements_, this->elements_, rows_, columns_, columns_, rowStride());
        return copy;
    }

    void fill(const T& value)
    {
        for (std::size_t i = 0; i < rows_; ++i)
            for (std::size_t j = 0; j < columns_; ++j)
                this->elements_[i * rowStride() + j] = value;
    }

    // Never changes the ownership. A view must have the source's shape and receives
    // the values in its parent's storage. An owning matrix takes the source compactly,
    // in place when the capacities agree (whatever the shapes), otherwise in new
    // storage that replaces the old.
    matrix& operator=(const matrix& source)
    {
        if (!this->owns()) {
            if (rows_ != source.rows_ || columns_ != source.columns_)
                throwMessage("Matrix Class Error : operator =(const matrix &)");
            blockCopy(this->elements_, source.elements_, rows_, columns_, rowStride(),
                      source.rowStride());
            return *this;
        }
        if (this->capacity_ == source.capacity_) {
            blockCopy(this->elements_, source.elements_, source.rows_, source.columns_,
                      source.columns_, source.rowStride());
        } else {
            buffer<T> storage(source.capacity_);
            blockCopy(storage.data(), source.elements_, source.rows_, source.columns_,
                      source.columns_, source.rowStride());
            buffer<T>::swap(storage);
        }
        rows_ = source.rows_;
        columns_ = source.columns_;
        return *this;
    }

    // Where the copy would give an owning target new storage anyway, a compact owning
    // source hands over its own; every other case is the copy.
    matrix& operator=(matrix&& source)
    {
        if (this->owns() && source.owns() && source.skip_ == 0 &&
            this->capacity_ != source.capacity_) {
            buffer<T>::swap(source);
            std::swap(rows_, source.rows_);
            std::swap(columns_, source.columns_);
            return *this;
        }
        return *this = static_cast<const matrix&>(source);
    }

private:
    // A view: borrowing, capacity equal to its own element count.
    matrix(T* first, unsigned rows, unsigned columns, unsigned skip)
        : buffer<T>(rows * columns, first, 0), rows_(rows), columns_(columns), skip_(skip)
    {
    }

    std::size_t offsetOf(unsigned row, unsigned column) const
    {
        if (row >= rows_ || column >= columns_)
            InvalidIndex();
        return std::size_t(row) * rowStride() + column;
    }

    std::size_t vectorOffsetOf(unsigned index) const
    {
        if (rows_ == 1 && index < columns_)
            return index;
        if (columns_ == 1 && index < rows_)
            return std::size_t(index) * (skip_ + 1);
        InvalidIndex();
    }

    // The parent may have no storage (an empty owning matrix); a view of it then
    // has none either.
    T* elementAt(std::size_t offset) const
    {
        return this->elements_ ? this->elements_ + offset : nullptr;
    }

    matrix columnView(unsigned j) const
    {
        if (j >= columns_)
            InvalidIndex();
        return matrix(elementAt(j), rows_, 1, skip_ + columns_ - 1);
    }

    matrix columnRangeView(unsigned first, unsigned last) const
    {
        const unsigned count = last - first + 1;
        if (first > columns_ || count > columns_ - first)
            InvalidIndex();
        return matrix(elementAt(first), rows_, count, skip_ + columns_ - count);
    }

    matrix rowRangeView(unsigned first, unsigned last) const
    {
        const unsigned count = last - first + 1;
        if (first > rows_ || count > rows_ - first)
            InvalidIndex();
        return matrix(elementAt(std::size_t(first) * rowStride()), count, columns_, skip_);
    }

    matrix subMatrixView(unsigned firstRow, unsigned firstColumn, unsigned lastRow,
                         unsigned lastColumn) const
    {
        const unsigned rows = lastRow - firstRow + 1;
        const unsigned columns = lastColumn - firstColumn + 1;
        if (firstRow > rows_ || rows > rows_ - firstRow || firstColumn > columns_ ||
            columns > columns_ - firstColumn)
            InvalidIndex();
        return matrix(elementAt(std::size_t(firstRow) * rowStride() + firstColumn), rows, columns,
                      columns_ + skip_ - columns);
    }

    unsigned rows_;
    unsigned columns_;
    unsigned skip_;
};

// rows x columns, the diagonal value where i = j and the other value elsewhere.
template <class T>
matrix<T> diagonalMatrix(unsigned rows, unsigned columns, const T& diagonal, const T& other)
{
    matrix<T> result(rows, columns);
    T* element = result.data();
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < columns; ++j)
            *element++ = (i == j) ? diagonal : other;
    return result;
}

// rows x columns, every element assigned from value.
template <class T>
matrix<T> filledMatrix(unsigned rows, unsigned columns, const T& value)
{
    matrix<T> result(rows, columns);
    T* element = result.data();
    for (std::size_t k = 0, n = std::size_t(rows) * columns; k < n; ++k)
        element[k] = value;
    return result;
}

}  // namespace veltrane
