// buffer<T>: a block of elements with an ownership mode. Mode 1 owns the block
// (made with new[], released with delete[]); any other mode borrows a block owned
// elsewhere and never releases it. Every operation asks only "is the mode 1?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "containers/message.h"

namespace veltrane {

namespace detail {

template <class T, class = void>
struct hasMemberSwap : std::false_type {};
template <class T>
struct hasMemberSwap<T, std::void_t<decltype(std::declval<T&>().swap(std::declval<T&>()))>>
    : std::true_type {};

// Exchanges two elements with the element type's own exchange, so nested
// containers follow their ownership rules one level down.
template <class T>
void exchangeElements(T& a, T& b)
{
    if constexpr (hasMemberSwap<T>::value)
        a.swap(b);
    else
        std::swap(a, b);
}

inline bool lowerAddress(const void* a, const void* b)
{
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}

// Copies n elements with the element type's assignment. When the source lies
// below the destination the copy runs from the last element down, so an
// overlapping copy ends as if made through a temporary.
template <class T>
void copyElements(T* destination, const T* source, unsigned n)
{
    if (lowerAddress(source, destination)) {
        for (unsigned i = n; i-- > 0;)
            destination[i] = source[i];
    } else {
        for (unsigned i = 0; i < n; ++i)
            destination[i] = source[i];
    }
}

// new[] default-constructs class-type elements in index order and leaves doubles
// uninitialised; capacity 0 gives no block.
template <class T>
T* newBlock(unsigned capacity)
{
    return capacity == 0 ? nullptr : new T[capacity];
}

}  // namespace detail

template <class T>
class buffer {
public:
    using value_type = T;

    // Owning, with a fresh block of capacity elements.
    explicit buffer(unsigned capacity = 0)
        : mode_(1), capacity_(capacity), elements_(detail::newBlock<T>(capacity))
    {
    }

    // Takes the three fields as given; mode 0 wraps an existing array.
    buffer(unsigned capacity, T* elements, int mode)
        : mode_(mode), capacity_(capacity), elements_(elements)
    {
    }

    // Mirrors the source: an owning source is copied deeply, a borrowing one shared.
    buffer(const buffer& source)
        : mode_(source.mode_), capacity_(source.capacity_), elements_(source.elements_)
    {
        if (source.owns())
            elements_ = copyOfBlock(source.elements_, source.capacity_);
    }

    // Takes over an owning source's block (the same result as a copy, without one);
    // the source is left an empty owning buffer.
    buffer(buffer&& source) noexcept
        : mode_(source.mode_), capacity_(source.capacity_), elements_(source.elements_)
    {
        if (source.owns()) {
            source.capacity_ = 0;
            source.elements_ = nullptr;
        }
    }

    ~buffer() { releaseBlock(); }

    int ownership() const { return mode_; }
    bool owns() const { return mode_ == 1; }
    unsigned capacity() const { return capacity_; }
    T* data() { return elements_; }
    const T* data() const { return elements_; }

    T& operator[](unsigned index)
    {
        if (index >= capacity_)
            InvalidIndex();
        return elements_[index];
    }
    const T& operator[](unsigned index) const
    {
        if (index >= capacity_)
            InvalidIndex();
        return elements_[index];
    }

    [[noreturn]] void InvalidIndex() const { throwMessage("Buffer Class Error : InvalidIndex() const"); }

    // Makes the capacity n. An owning buffer keeps its contents when n is already
    // its capacity and otherwise gets a fresh block; a borrowing one cannot change.
    void allocate(unsigned n)
    {
        if (!owns()) {
            if (n != capacity_)
                throwMessage("Buffer Class Error : allocate(unsigned)");
            return;
        }
        if (n == capacity_)
            return;
        releaseBlock();
        elements_ = nullptr;
        capacity_ = 0;
        elements_ = detail::newBlock<T>(n);
        capacity_ = n;
    }

    // Always replaces the block and becomes owning.
    void reset(unsigned n)
    {
        releaseBlock();
        mode_ = 1;
        elements_ = nullptr;
        capacity_ = 0;
        elements_ = detail::newBlock<T>(n);
        capacity_ = n;
    }

    void adopt(unsigned capacity, T* elements, int mode)
    {
        releaseBlock();
        mode_ = mode;
        capacity_ = capacity;
        elements_ = elements;
    }

    // Two owning buffers trade blocks without touching an element. Otherwise the
    // capacities must match and the contents are exchanged element by element, so a
    // borrowed block receives the other buffer's values and keeps its owner.
    void swap(buffer& other)
    {
        if (owns() && other.owns()) {
            std::swap(capacity_, other.capacity_);
            std::swap(elements_, other.elements_);
            return;
        }
        if (capacity_ != other.capacity_)
            throwMessage("Buffer Class Error : swap(buffer &)");
        if (detail::lowerAddress(other.elements_, elements_)) {
            for (unsigned i = capacity_; i-- > 0;)
                detail::exchangeElements(elements_[i], other.elements_[i]);
        } else {
            for (unsigned i = 0; i < capacity_; ++i)
                detail::exchangeElements(elements_[i], other.elements_[i]);
        }
    }

    // Never changes the ownership: a borrowing target must have the source's
    // capacity and receives the values in the storage it borrows; an owning target
    // reuses its block when the capacities agree and otherwise installs a new one
    // before releasing the old.
    buffer& operator=(const buffer& source)
    {
        if (!owns()) {
            if (capacity_ != source.capacity_)
                throwMessage("Buffer Class Error : operator =(const buffer &)");
            detail::copyElements(elements_, source.elements_, capacity_);
        } else if (capacity_ == source.capacity_) {
            detail::copyElements(elements_, source.elements_, capacity_);
        } else {
            std::unique_ptr<T[]> fresh(detail::newBlock<T>(source.capacity_));
            detail::copyElements(fresh.get(), source.elements_, source.capacity_);
            T* old = elements_;
            elements_ = fresh.release();
            capacity_ = source.capacity_;
            if (old)
                delete[] old;
        }
        return *this;
    }

protected:
    // A new block of n elements assigned from source in index order.
    static T* copyOfBlock(const T* source, unsigned n)
    {
        std::unique_ptr<T[]> fresh(detail::newBlock<T>(n));
        for (unsigned i = 0; i < n; ++i)
            fresh[i] = source[i];
        return fresh.release();
    }

    void releaseBlock()
    {
        if (owns() && elements_)
            delete[] elements_;
    }

    int mode_;
    unsigned capacity_;
    T* elements_;
};

}  // namespace veltrane
