#pragma once
// A contiguous array whose erase and insert move the elements on the shorter
// side of the change. A deletion near the start of a survey of a million
// shots then slides the few records before it one place on, instead of
// every record after it one place back; its undo slides them back into the
// room left in front. Elements must be trivially copyable (they are moved
// as bytes).

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace velarn {

template <typename T>
class SlidingArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    SlidingArray() = default;
    // Takes the vector's storage as it is, no copy; implicit, so that a
    // vector read from a file becomes the survey's shots by assignment.
    SlidingArray(std::vector<T>&& elements) : store_(std::move(elements)) {}
    SlidingArray& operator=(std::vector<T>&& elements) {
        store_ = std::move(elements);
        front_ = 0;
        return *this;
    }

    size_type size() const { return store_.size() - front_; }
    bool empty() const { return size() == 0; }
    size_type capacity() const { return store_.capacity() - front_; }

    T* data() { return store_.data() + front_; }
    const T* data() const { return store_.data() + front_; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    T& operator[](size_type i) { return data()[i]; }
    const T& operator[](size_type i) const { return data()[i]; }
    T& front() { return *begin(); }
    const T& front() const { return *begin(); }
    T& back() { return end()[-1]; }
    const T& back() const { return end()[-1]; }

    void reserve(size_type n) { store_.reserve(front_ + n); }
    void resize(size_type n) { store_.resize(front_ + n); }
    void clear() {
        store_.clear();
        front_ = 0;
    }
    void push_back(const T& value) { store_.push_back(value); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return store_.emplace_back(std::forward<Args>(args)...);
    }
    void pop_back() { store_.pop_back(); }

    // The element at `at` goes; returns the position of the one after it.
    iterator erase(const_iterator at) {
        const auto i = static_cast<size_type>(at - begin());
        if (i < size() / 2) {
            std::move_backward(begin(), begin() + i, begin() + i + 1);
            ++front_;
        } else {
            store_.erase(store_.begin() + static_cast<std::ptrdiff_t>(front_ + i));
        }
        return begin() + i;
    }

    // `value` goes before `at`; returns its position.
    iterator insert(const_iterator at, const T& value) {
        const auto i = static_cast<size_type>(at - begin());
        const T copy = value;  // `value` may be one of the elements moved
        if (front_ > 0 && i < size() / 2) {
            --front_;
            std::move(begin() + 1, begin() + 1 + i, begin());
            begin()[i] = copy;
        } else {
            store_.insert(store_.begin() + static_cast<std::ptrdiff_t>(front_ + i), copy);
        }
        return begin() + i;
    }

private:
    std::vector<T> store_;
    size_type front_ = 0;  // elements before this one are room, not content
};

}  // namespace velarn
