#pragma once

// One call from the app to the memory helper, with its time limit, cancellation and failure.

#include "HelperConnection.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

namespace dornave {

// The memory-helper client's failure: one complete user-facing sentence.
class HelperFailure : public std::exception {
public:
    explicit HelperFailure(std::string message)
        : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// One in-flight call to the helper, shared by the caller, the connection's
// thread, the time-out and the cancellation. The first outcome wins; the
// caller is resumed exactly once, outside the lock.
class MemoryHelperRequest {
public:
    // `true`, or the failure (a HelperFailure or Cancelled).
    using Outcome = std::variant<bool, std::exception_ptr>;
    using Continuation = std::function<void(const Outcome&)>;

    // Stores the caller and the connection and returns true, unless an outcome
    // exists already: then the caller is resumed with it at once and false is
    // returned.
    bool begin(Continuation continuation, std::shared_ptr<HelperConnection> connection);
    // Records the outcome unless one exists, then resumes the stored caller and
    // invalidates the stored connection, both outside the lock.
    void finish(Outcome outcome);

    bool finished() const;

private:
    mutable std::mutex lock_;
    Continuation continuation_;
    std::shared_ptr<HelperConnection> connection_;
    std::optional<Outcome> result_;
};

// Runs an action once a duration has passed on the steady clock, or at once
// when the timer is destroyed first (an interrupted wait still fires). Each
// scheduled action waits on a thread of its own.
class DeadlineTimer {
public:
    DeadlineTimer() = default;
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    void schedule(std::chrono::milliseconds after, std::function<void()> action);

    // The process-wide timer the application's requests use.
    static DeadlineTimer& shared();

private:
    struct Entry;
    std::mutex lock_;
    std::list<std::shared_ptr<Entry>> entries_;
};

} // namespace dornave
