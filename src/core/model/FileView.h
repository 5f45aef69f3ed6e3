#pragma once

// A list of files as positions into shared records, so sorting and searching a large scan
// never copies the records.

#include "model/FileRecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace dornave {

// The files a list shows, as their positions in a list of records that the
// view shares, never as copies: re-sorting or searching half a million files
// moves four bytes a file. A holder keeps the records alive, so whoever made
// the list may replace it (a new scan, a rebuilt list) while the view is
// still read. The list is never changed under a view but by appending, which
// leaves every position it holds where it was.
class FileView {
public:
    using Records = std::shared_ptr<const std::vector<FileRecord>>;
    using Positions = std::vector<std::uint32_t>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const FileRecord*;
        using reference = const FileRecord&;

        const_iterator() = default;
        const_iterator(const FileView* view, std::size_t at)
            : view_(view)
            , at_(at) {}
        reference operator*() const { return (*view_)[at_]; }
        pointer operator->() const { return &(*view_)[at_]; }
        reference operator[](difference_type n) const {
            return (*view_)[at_ + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --at_;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.at_ == b.at_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.at_ <=> b.at_;
        }

    private:
        const FileView* view_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = const_iterator;
    using value_type = FileRecord;
    using size_type = std::size_t;

    FileView() = default;
    // The first `count` records of `records`, in their order.
    FileView(Records records, std::size_t count)
        : records_(std::move(records))
        , count_(records_ ? std::min(count, records_->size()) : 0) {}
    // The records of `records` at `positions`, in that order.
    FileView(Records records, Positions positions)
        : records_(std::move(records))
        , positions_(std::make_shared<const Positions>(std::move(positions)))
        , count_(positions_->size()) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The position in records() of the file at `at` of this list.
    std::size_t positionOf(std::size_t at) const { return positions_ ? (*positions_)[at] : at; }
    const FileRecord& operator[](std::size_t at) const { return (*records_)[positionOf(at)]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

    // The records the positions point into, and whether this view shows
    // `records` whole and in their order.
    const Records& records() const { return records_; }
    bool showsAllOf(const std::vector<FileRecord>& records) const {
        return !positions_ && records_.get() == &records && count_ == records.size();
    }
    // The positions, in list order; the identity when showsAllOf(records()).
    Positions positions() const {
        if (positions_) {
            return *positions_;
        }
        Positions all(count_);
        for (std::size_t at = 0; at < count_; ++at) {
            all[at] = static_cast<std::uint32_t>(at);
        }
        return all;
    }

    friend bool operator==(const FileView& view, const std::vector<FileRecord>& files) {
        return view.size() == files.size() && std::equal(files.begin(), files.end(), view.begin());
    }

private:
    Records records_;
    std::shared_ptr<const Positions> positions_;
    std::size_t count_ = 0;
};

} // namespace dornave
