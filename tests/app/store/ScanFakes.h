#pragma once

// Fakes for the scan road of the store: a scanner whose walk the test steps
// (batches, progress, the end, a failure) and that honours its stop token as
// the real walk does, an analyzer that answers when the test says so, and a
// way into the saved-scan load's handle for the tests that wait on it.

#include "store/AppStore.h"
#include "store/StoreServices.h"

#include "base/Cancellation.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace dornave {

// What the launch does that a test stands in for.
struct ScanTestAccess {
    // As the launch does with a data file it could neither read nor keep aside.
    static void blockStateFile(AppStore& store, const std::string& name) {
        store.data().block(name);
    }
};

namespace testing {

// One walk at a time is stepped by the test: each call of the service is a
// walk that waits for the test's steps. A stopped walk returns the files it
// handed over so far with `cancelled` set, as the real scanner does.
class FakeScanner {
public:
    struct Batch {
        std::vector<FileRecord> files;
        std::int64_t count = 0;
        std::filesystem::path path;
    };

    decltype(StoreServices::scanFiles) service() {
        return
            [state = state_](const FileScanner::ScanParameters& parameters,
                             const FileScanner::BatchCallback& batch,
                             const FileScanner::ProgressCallback& progress, std::stop_token stop) {
                return state->walk(parameters, batch, progress, stop);
            };
    }

    // Hands a batch and a progress report to the walk; returns once the walk
    // has passed both to the store's callbacks.
    void hand(Batch batch) { state_->push(std::move(batch), true); }
    // Ends the walk with `result` (its files as the test gives them).
    void finish(FileScan result) { state_->push(std::move(result), false); }
    // Ends the walk with this failure.
    void fail(std::exception_ptr failure) { state_->push(std::move(failure), false); }
    // Every later walk ends at once with `result`.
    void finishEveryWalkWith(FileScan result) {
        std::scoped_lock lock(state_->mutex);
        state_->always = std::move(result);
    }

    int walks() const {
        std::scoped_lock lock(state_->mutex);
        return state_->walks;
    }
    // The parameters of the latest walk.
    FileScanner::ScanParameters parameters() const {
        std::scoped_lock lock(state_->mutex);
        return state_->parameters;
    }
    // Blocks until `count` walks have started (false after ten seconds).
    bool waitForWalks(int count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state_->walks >= count; });
    }
    // Blocks until the latest walk has seen its stop (false after ten seconds).
    bool waitForStopSeen() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state_->stopSeen; });
    }

private:
    using Step = std::variant<Batch, FileScan, std::exception_ptr>;
    struct State {
        mutable std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<Step> steps;
        std::optional<FileScan> always;
        FileScanner::ScanParameters parameters;
        int walks = 0;
        std::uint64_t pushed = 0;
        std::uint64_t done = 0;
        bool stopSeen = false;

        void push(Step step, bool waitUntilPassed) {
            std::unique_lock lock(mutex);
            steps.push_back(std::move(step));
            const auto mine = ++pushed;
            changed.notify_all();
            if (waitUntilPassed) {
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return done >= mine; });
            }
        }

        FileScan walk(const FileScanner::ScanParameters& given,
                      const FileScanner::BatchCallback& batch,
                      const FileScanner::ProgressCallback& progress, std::stop_token stop) {
            std::unique_lock lock(mutex);
            parameters = given;
            ++walks;
            stopSeen = false;
            changed.notify_all();
            if (always) {
                return *always;
            }
            std::vector<FileRecord> handed;
            std::int64_t visited = 0;
            while (true) {
                changed.wait(lock, stop, [&] { return !steps.empty(); });
                if (steps.empty()) {
                    stopSeen = true;
                    changed.notify_all();
                    FileScan partial;
                    partial.files = std::move(handed);
                    partial.visited = visited;
                    partial.cancelled = true;
                    return partial;
                }
                Step step = std::move(steps.front());
                steps.pop_front();
                if (auto* next = std::get_if<Batch>(&step)) {
                    lock.unlock();
                    batch(next->files);
                    progress(next->count, next->path);
                    lock.lock();
                    handed.insert(handed.end(), next->files.begin(), next->files.end());
                    visited = next->count;
                    ++done;
                    changed.notify_all();
                    continue;
                }
                ++done;
                changed.notify_all();
                if (auto* failure = std::get_if<std::exception_ptr>(&step)) {
                    std::rethrow_exception(*failure);
                }
                return std::get<FileScan>(std::move(step));
            }
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The analyzer: each run waits until the test answers (a report or a
// failure) or its stop comes, which ends it as a cancelled run does.
class FakeAnalyzer {
public:
    decltype(StoreServices::analyze) service() {
        return [state = state_](const std::filesystem::path& root,
                                const std::optional<std::string>& custom, std::optional<double>,
                                std::stop_token stop) -> MoleReport {
            std::unique_lock lock(state->mutex);
            ++state->runs;
            state->root = root;
            state->custom = custom;
            state->changed.notify_all();
            state->changed.wait(lock, stop, [&] { return state->answer.has_value(); });
            if (!state->answer) {
                state->stopSeen = true;
                state->changed.notify_all();
                throw Cancelled();
            }
            if (auto* failure = std::get_if<std::exception_ptr>(&*state->answer)) {
                std::rethrow_exception(*failure);
            }
            return std::get<MoleReport>(*state->answer);
        };
    }

    void answer(MoleReport report) { set(std::move(report)); }
    void fail(std::exception_ptr failure) { set(std::move(failure)); }

    int runs() const {
        std::scoped_lock lock(state_->mutex);
        return state_->runs;
    }
    std::optional<std::string> custom() const {
        std::scoped_lock lock(state_->mutex);
        return state_->custom;
    }
    bool waitForRuns(int count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state_->runs >= count; });
    }
    bool waitForStopSeen() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state_->stopSeen; });
    }

private:
    using Answer = std::variant<MoleReport, std::exception_ptr>;
    void set(Answer answer) {
        std::scoped_lock lock(state_->mutex);
        state_->answer = std::move(answer);
        state_->changed.notify_all();
    }
    struct State {
        mutable std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<Answer> answer;
        int runs = 0;
        bool stopSeen = false;
        std::filesystem::path root;
        std::optional<std::string> custom;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace testing
} // namespace dornave
