#pragma once

// The store's handle on work it started on the executor's threads, so a screen can cancel it
// and a later step can wait for it to end.

#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

namespace dornave {

// The handle of one piece of background work of the store: cancelling it
// asks the work to stop; the work ends through its own steps.
class BackgroundTask {
public:
    void cancel() { stop_.request_stop(); }
    std::stop_token token() const { return stop_.get_token(); }
    bool isCancelled() const { return stop_.stop_requested(); }

    // Main thread only. The work's last step calls finish(); whoever must
    // wait for the work (a scan saving after the saved-scan load) asks to be
    // run then, or at once when the work has already finished.
    bool isFinished() const { return finished_; }
    void whenFinished(std::function<void()> action) {
        if (finished_) {
            action();
        } else {
            waiting_.push_back(std::move(action));
        }
    }
    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        auto waiting = std::move(waiting_);
        for (auto& action : waiting) {
            action();
        }
    }

private:
    std::stop_source stop_;
    bool finished_ = false;
    std::vector<std::function<void()>> waiting_;
};

} // namespace dornave
