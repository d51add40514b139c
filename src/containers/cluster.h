// cluster<T>: a buffer with a count of elements in use (elements 0 .. count-1).
// Index access is tested against the count; copies take only the elements in use,
// so after a copy or an assignment the capacity of an owning cluster is its count.
#pragma once

#include <utility>

#include "containers/buffer.h"
#include "containers/message.h"

namespace veltrane {

template <class T>
class cluster : public buffer<T> {
public:
    // Empty: owning, no storage, count 0.
    cluster() : buffer<T>(0u), count_(0) {}

    // Owning, capacity count + spare; the caller writes the elements in use.
    cluster(unsigned count, unsigned spare) : buffer<T>(count + spare), count_(count) {}

    // Wraps an array of n elements: the usual mode is 0, borrowing.
    cluster(unsigned n, T* elements, int mode) : buffer<T>(n, elements, mode), count_(n) {}

    // An owning source is copied into a block of exactly its count; a borrowing
    // source is shared.
    cluster(const cluster& source)
        : buffer<T>(source.count_, source.elements_, 0), count_(source.count_)
    {
        if (source.owns()) {
            this->elements_ = buffer<T>::copyOfBlock(source.elements_, source.count_);
            this->mode_ = 1;
        }
    }

    // Takes over the block when the copy would produce exactly that block (an
    // owning source whose capacity is its count); otherwise it is the copy.
    cluster(cluster&& source)
        : buffer<T>(source.count_, source.elements_, 0), count_(source.count_)
    {
        if (!source.owns())
            return;
        if (source.capacity_ == source.count_) {
            source.elements_ = nullptr;
            source.capacity_ = 0;
            source.count_ = 0;
        } else {
            this->elements_ = buffer<T>::copyOfBlock(source.elements_, source.count_);
        }
        this->mode_ = 1;
    }

    unsigned count() const { return count_; }

    T& operator[](unsigned index)
    {
        if (index >= count_)
            InvalidIndex();
        return this->elements_[index];
    }
    const T& operator[](unsigned index) const
    {
        if (index >= count_)
            InvalidIndex();
        return this->elements_[index];
    }

    [[noreturn]] void InvalidIndex() const { throwMessage("Cluster Class Error : InvalidIndex() const"); }

    // The elements in use of the source, seen as a borrowing buffer, are assigned
    // with the buffer's rules; the ownership of this cluster never changes.
    cluster& operator=(const cluster& source)
    {
        const buffer<T> inUse(source.count_, source.elements_, 0);
        buffer<T>::operator=(inUse);
        count_ = source.count_;
        return *this;
    }

    // Where the copy would replace this cluster's block anyway (an owning target of
    // another capacity), an owning source of exact capacity hands over its block;
    // the old block goes with the source. Every other case is the copy.
    cluster& operator=(cluster&& source)
    {
        if (this->owns() && source.owns() && source.capacity_ == source.count_ &&
            this->capacity_ != source.count_) {
            buffer<T>::swap(source);
            std::swap(count_, source.count_);
            return *this;
        }
        return *this = static_cast<const cluster&>(source);
    }

    // Grows the storage with allocate (losing the old values) only when the
    // capacity is too small; the count is set in any case.
    void resize(unsigned n)
    {
        if (this->capacity_ < n)
            this->allocate(n);
        count_ = n;
    }

    void swap(cluster& other)
    {
        buffer<T>::swap(other);
        std::swap(count_, other.count_);
    }

private:
    unsigned count_;
};

}  // namespace veltrane
