#pragma once

// A list whose copies share their records until one is changed, so a large scan can be shown,
// saved and compared at once without copying it.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace dornave {

// A list that its copies share until one of them is changed. A finished scan
// is shown, saved and compared at once: each of those holds the same records
// rather than a copy of hundreds of thousands of them. A shared list is never
// changed in place, so a copy handed to another thread stays as it was.
template <class T>
class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using const_reference = const T&;
    using reference = const T&;

    SharedList() = default;
    SharedList(std::vector<T> items) // NOLINT(google-explicit-constructor)
        : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items)
        : SharedList(std::vector<T>(items)) {}

    const std::vector<T>& vector() const { return items_ ? *items_ : none(); }
    operator const std::vector<T>&() const { return vector(); } // NOLINT

    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    std::size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t at) const { return (*items_)[at]; }
    const T& front() const { return items_->front(); }
    const T& back() const { return items_->back(); }

    // The list to change: first made its own when another copy shares it.
    std::vector<T>& edit() {
        if (!items_) {
            items_ = std::make_shared<std::vector<T>>();
        } else if (items_.use_count() > 1) {
            items_ = std::make_shared<std::vector<T>>(*items_);
        }
        return *items_;
    }
    void push_back(T item) { edit().push_back(std::move(item)); }
    void clear() { items_.reset(); }

    // The list itself, for a holder that must read it as it is now: a copy
    // that is changed afterwards changes a list of its own (null when empty).
    std::shared_ptr<const std::vector<T>> handle() const { return items_; }

    // Whether the two hold the very same list, not merely equal ones.
    bool shares(const SharedList& other) const { return items_ == other.items_; }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.items_ == b.items_ || a.vector() == b.vector();
    }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.vector() == b; }

private:
    static const std::vector<T>& none() {
        static const std::vector<T> empty;
        return empty;
    }

    std::shared_ptr<std::vector<T>> items_;
};

} // namespace dornave
