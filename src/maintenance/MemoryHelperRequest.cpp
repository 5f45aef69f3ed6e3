/*
 * Settles one helper call exactly once and runs delayed actions on threads of their own. Whichever
 * of begin and finish takes the lock second delivers the outcome, so either order works. The timer
 * keeps its entries until a later schedule sweeps the finished ones or its destructor joins them.
 */
#include "MemoryHelperRequest.h"

#include <stop_token>

namespace dornave {

bool MemoryHelperRequest::begin(Continuation continuation,
                                std::shared_ptr<HelperConnection> connection) {
    std::unique_lock guard(lock_);
    if (!result_) {
        continuation_ = std::move(continuation);
        connection_ = std::move(connection);
        return true;
    }
    const Outcome outcome = *result_;
    guard.unlock();
    continuation(outcome);
    return false;
}

void MemoryHelperRequest::finish(Outcome outcome) {
    // Declared outside the locked block so that the callback and the connection are used and
    // released without the lock.
    Continuation continuation;
    std::shared_ptr<HelperConnection> connection;
    {
        std::scoped_lock guard(lock_);
        if (result_) {
            return;
        }
        result_ = outcome;
        continuation = std::move(continuation_);
        connection = std::move(connection_);
        continuation_ = nullptr;
        connection_.reset();
    }
    // Empty when finish came before begin; begin then delivers the stored result itself.
    if (continuation) {
        continuation(outcome);
    }
    if (connection) {
        connection->invalidate();
    }
}

bool MemoryHelperRequest::finished() const {
    std::scoped_lock guard(lock_);
    return result_.has_value();
}

struct DeadlineTimer::Entry {
    std::jthread thread;
    std::atomic<bool> done{false};
};

DeadlineTimer::~DeadlineTimer() {
    std::list<std::shared_ptr<Entry>> entries;
    {
        std::scoped_lock guard(lock_);
        entries.swap(entries_);
    }
    // All are stopped before the first join, so no wait runs to its deadline.
    for (auto& entry : entries) {
        entry->thread.request_stop();
    }
    // Each jthread joins as its entry goes.
}

void DeadlineTimer::schedule(std::chrono::milliseconds after, std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    const auto deadline = std::chrono::steady_clock::now() + after;
    Entry* raw = entry.get();
    {
        std::scoped_lock guard(lock_);
        // Dropping an entry joins its thread; done is set after the action, so an action that
        // schedules another never joins itself.
        entries_.remove_if([](const std::shared_ptr<Entry>& e) { return e->done.load(); });
        entries_.push_back(entry);
    }
    // The thread takes a raw pointer, as a shared one would let it own, and perhaps join, itself.
    raw->thread = std::jthread([raw, deadline, action = std::move(action)](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock hold(m);
        // Returns early only when stopped; either way the action runs.
        wake.wait_until(hold, stop, deadline, [] { return false; });
        action();
        raw->done.store(true);
    });
}

DeadlineTimer& DeadlineTimer::shared() {
    static DeadlineTimer timer;
    return timer;
}

} // namespace dornave
