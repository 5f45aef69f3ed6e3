#pragma once

// A duplicate index for the store's tests. Each comparison waits for the test
// to script it: texts to report, then an end (index the folder for real, or
// fail), or the store's stop. Page and copies reads read the real index
// unless the test holds them, fails them or scripts their answer. Closing the
// fake ends every worker that still waits, so no thread outlives a test.

#include "base/Cancellation.h"
#include "store/StoreServices.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dornave::testing {

class FakeDuplicates {
public:
    // One comparison, in the order the store starts them.
    class Comparison {
    public:
        // Reported through the store's progress action, one after another.
        void report(std::string text) {
            post({.text = std::move(text), .finish = false, .failure = nullptr});
        }
        // Indexes the store's root under its rules for real.
        void finish() { post({.text = std::nullopt, .finish = true, .failure = nullptr}); }
        void fail(std::exception_ptr failure) {
            post({.text = std::nullopt, .finish = false, .failure = std::move(failure)});
        }
        // Whether the store's stop reached the worker.
        bool sawStop() const {
            std::scoped_lock lock(owner_->mutex_);
            return sawStop_;
        }
        // Texts handed to the progress action so far.
        int reported() const {
            std::scoped_lock lock(owner_->mutex_);
            return reported_;
        }

    private:
        friend class FakeDuplicates;
        struct Step {
            std::optional<std::string> text;
            bool finish = false;
            std::exception_ptr failure;
        };
        explicit Comparison(FakeDuplicates* owner, bool ignoresStop)
            : owner_(owner)
            , ignoresStop_(ignoresStop) {}
        void post(Step step) {
            {
                std::scoped_lock lock(owner_->mutex_);
                steps_.push_back(std::move(step));
            }
            owner_->changed_.notify_all();
        }
        FakeDuplicates* owner_;
        bool ignoresStop_;
        std::deque<Step> steps_;
        bool sawStop_ = false;
        int reported_ = 0;
    };

    ~FakeDuplicates() { close(); }

    // The next comparison the store starts. One that ignores the stop runs
    // on to its end, as a walk that had already finished would.
    std::shared_ptr<Comparison> expect(bool ignoresStop = false) {
        std::scoped_lock lock(mutex_);
        auto comparison = std::shared_ptr<Comparison>(new Comparison(this, ignoresStop));
        scripted_.push_back(comparison);
        return comparison;
    }
    int comparisons() const {
        std::scoped_lock lock(mutex_);
        return comparisons_;
    }
    std::filesystem::path lastRoot() const {
        std::scoped_lock lock(mutex_);
        return lastRoot_;
    }
    FileRules lastRules() const {
        std::scoped_lock lock(mutex_);
        return lastRules_;
    }

    // Reads wait until release() while held.
    void hold() {
        std::scoped_lock lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::scoped_lock lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Reads that entered (and are waiting or done).
    int reads() const {
        std::scoped_lock lock(mutex_);
        return reads_;
    }
    // The next read fails with `failure`.
    void failNextRead(std::exception_ptr failure) {
        std::scoped_lock lock(mutex_);
        readFailure_ = std::move(failure);
    }
    // The next page read answers `groups` instead of the index's own.
    void answerNextPage(std::vector<DuplicateGroup> groups) {
        std::scoped_lock lock(mutex_);
        pages_.push_back(std::move(groups));
    }
    // Offsets of the page reads, in order.
    std::vector<std::int64_t> pageOffsets() const {
        std::scoped_lock lock(mutex_);
        return pageOffsets_;
    }

    // Ends every waiting worker (as stopped) and waits until none runs.
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        idle_.wait(lock, [this] { return running_ == 0; });
    }

    // Installs the fake in `services`; the fake must outlive the store.
    void install(StoreServices& services) {
        services.compareDuplicates =
            [this](const std::filesystem::path& root, const FileRules& rules,
                   const DuplicateIndex::Progress& progress, std::stop_token stop) {
                return compare(root, rules, progress, std::move(stop));
            };
        services.duplicatePage = [this](const DuplicateIndex& index, std::int64_t offset,
                                        std::int64_t limit, std::stop_token stop) {
            auto scripted = enterRead(offset);
            return scripted ? std::move(*scripted) : index.page(offset, limit, std::move(stop));
        };
        services.duplicateCopies = [this](const DuplicateIndex& index, std::int64_t group,
                                          std::int64_t offset, std::int64_t limit,
                                          std::stop_token stop) {
            enterRead(std::nullopt);
            return index.copies(group, offset, limit, std::move(stop));
        };
    }

private:
    // Counts a worker in and out, so that close() can wait for it; made
    // before the worker's own lock and ended after it.
    class Running {
    public:
        explicit Running(FakeDuplicates& owner)
            : owner_(owner) {
            std::scoped_lock lock(owner_.mutex_);
            ++owner_.running_;
        }
        ~Running() {
            {
                std::scoped_lock lock(owner_.mutex_);
                --owner_.running_;
            }
            owner_.idle_.notify_all();
        }

    private:
        FakeDuplicates& owner_;
    };

    DuplicateIndex compare(const std::filesystem::path& root, const FileRules& rules,
                           const DuplicateIndex::Progress& progress, std::stop_token stop) {
        Running running(*this);
        std::unique_lock lock(mutex_);
        ++comparisons_;
        lastRoot_ = root;
        lastRules_ = rules;
        if (scripted_.empty()) {
            scripted_.push_back(std::shared_ptr<Comparison>(new Comparison(this, false)));
        }
        const auto comparison = scripted_.front();
        scripted_.pop_front();
        const std::stop_token watched = comparison->ignoresStop_ ? std::stop_token() : stop;
        for (;;) {
            changed_.wait(lock, watched, [&] { return closed_ || !comparison->steps_.empty(); });
            if (closed_ || comparison->steps_.empty()) {
                comparison->sawStop_ = true;
                throw Cancelled();
            }
            auto step = std::move(comparison->steps_.front());
            comparison->steps_.pop_front();
            if (step.text) {
                ++comparison->reported_;
                lock.unlock();
                progress(*step.text);
                lock.lock();
            } else if (step.failure) {
                std::rethrow_exception(step.failure);
            } else {
                lock.unlock();
                return DuplicateIndex::scan(root, rules, progress, watched);
            }
        }
    }

    std::optional<std::vector<DuplicateGroup>> enterRead(std::optional<std::int64_t> pageOffset) {
        Running running(*this);
        std::unique_lock lock(mutex_);
        ++reads_;
        if (pageOffset) {
            pageOffsets_.push_back(*pageOffset);
        }
        changed_.wait(lock, [this] { return closed_ || !held_; });
        if (auto failure = std::exchange(readFailure_, nullptr)) {
            std::rethrow_exception(failure);
        }
        if (pageOffset && !pages_.empty()) {
            auto groups = std::move(pages_.front());
            pages_.pop_front();
            return groups;
        }
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::condition_variable_any idle_;
    std::deque<std::shared_ptr<Comparison>> scripted_;
    int comparisons_ = 0;
    std::filesystem::path lastRoot_;
    FileRules lastRules_;
    bool held_ = false;
    int reads_ = 0;
    std::exception_ptr readFailure_;
    std::deque<std::vector<DuplicateGroup>> pages_;
    std::vector<std::int64_t> pageOffsets_;
    bool closed_ = false;
    int running_ = 0;
};

} // namespace dornave::testing
