/*
 * Carries out a request to clear cached memory: it checks the helper, takes a reading, clears,
 * takes a second reading and publishes one sentence on the difference. requestCleanup either asks
 * for the setup sheet or starts run, through the injected starter or on a thread the object owns.
 * run hands its outcome to set, and the getters read it back. lock_ guards the published fields,
 * while tasksLock_ guards the worker thread and its done flag.
 */
#include "MemoryCleanup.h"

#include "base/Cancellation.h"
#include "base/Saturating.h"
#include "model/Format.h"

#include <array>
#include <string_view>

namespace dornave {

MemoryCleanup::MemoryCleanup(std::unique_ptr<MemoryHelperController> helper, Clear clear,
                             Sample sample, Start start)
    : helper_(std::move(helper))
    , clear_(std::move(clear))
    , sample_(std::move(sample))
    , start_(std::move(start)) {}

MemoryCleanup::~MemoryCleanup() {
    std::scoped_lock guard(tasksLock_);
    task_ = std::jthread(); // requests stop and joins
}

bool MemoryCleanup::isRunning() const {
    std::scoped_lock guard(lock_);
    return isRunning_;
}

std::optional<std::string> MemoryCleanup::result() const {
    std::scoped_lock guard(lock_);
    return result_;
}

std::optional<std::string> MemoryCleanup::error() const {
    std::scoped_lock guard(lock_);
    return error_;
}

void MemoryCleanup::setOnChange(std::function<void()> onChange) {
    std::scoped_lock guard(lock_);
    onChange_ = std::move(onChange);
}

// The callback is copied under the lock and called after its release: a listener that reads the
// getters would otherwise lock the same non-recursive mutex twice. Unchanged values cause no call.
void MemoryCleanup::set(bool running, std::optional<std::string> result,
                        std::optional<std::string> error) {
    std::function<void()> onChange;
    {
        std::scoped_lock guard(lock_);
        if (isRunning_ == running && result_ == result && error_ == error) {
            return;
        }
        isRunning_ = running;
        result_ = std::move(result);
        error_ = std::move(error);
        onChange = onChange_;
    }
    if (onChange) {
        onChange();
    }
}

void MemoryCleanup::requestCleanup() {
    helper_->refresh();
    if (helper_->state() != MemoryHelperController::State::ready) {
        helper_->setShowSetup(true);
        return;
    }
    if (start_) {
        start_([this] { run(); });
        return;
    }
    std::scoped_lock guard(tasksLock_);
    // isRunning_ stays false until the new thread gets into run, so the task's own flag is what
    // keeps a second request from starting another thread in that gap.
    if (task_.joinable() && !taskDone_->load()) {
        // The run under way (or about to start) is the one the user asked for.
        return;
    }
    task_ = std::jthread(); // joins the finished one
    taskDone_ = std::make_shared<std::atomic<bool>>(false);
    task_ = std::jthread([this, done = taskDone_](std::stop_token stop) {
        run(stop);
        done->store(true);
    });
}

void MemoryCleanup::run(std::stop_token stop) {
    {
        std::function<void()> onChange;
        {
            std::scoped_lock guard(lock_);
            if (isRunning_) {
                return;
            }
            isRunning_ = true;
            result_.reset();
            error_.reset();
            onChange = onChange_;
        }
        if (onChange) {
            onChange();
        }
    }
    const auto before = sample_();
    bool cleared = false;
    // A stop ends as a result and a failure as an error; both go through set, which also lowers
    // isRunning_ so that a later run can start.
    try {
        cleared = clear_(stop);
    } catch (const Cancelled&) {
        set(false, HelperText::cleanupCancelled, std::nullopt);
        return;
    } catch (const std::exception& failure) {
        set(false, std::nullopt, std::string(failure.what()));
        return;
    }
    if (!cleared) {
        set(false, HelperText::cleanupCancelled, std::nullopt);
        return;
    }
    const auto after = sample_();
    set(false, summary(before, after), std::nullopt);
}

std::string MemoryCleanup::summary(std::optional<std::int64_t> before,
                                   std::optional<std::int64_t> after) {
    if (!before || !after) {
        return HelperText::readingsUnavailable;
    }
    // From 3000 down to 1000 bytes the decrease is 2000 and is reported; from 500 up to 800 it is
    // -300, which counts as no reduction, as 0 does.
    const std::int64_t decrease = saturatingSub(*before, *after);
    if (decrease <= 0) {
        return HelperText::noNetReduction;
    }
    return "Cached memory decreased by " + Format::memoryBytes(decrease) + " (" +
           Format::memoryBytes(*before) + " \u2192 " + Format::memoryBytes(*after) + ").";
}

} // namespace dornave
