#pragma once

// One clearing of cached memory the user asked for, with the readings and report around it.

#include "MemoryHelperController.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace dornave {

// One user-requested clearing of the system's cached memory through the helper,
// with a memory reading before and after and a one-line report. Plain C++ like
// the controller it owns: fields behind a lock, a change callback.
class MemoryCleanup {
public:
    // Asks the helper; true when it cleared the cache, false when it did not
    // (reported as cancelled); throws the helper's failure or Cancelled.
    using Clear = std::function<bool(std::stop_token)>;
    // The cached-memory figure of one reading, in bytes; nothing when the
    // reading has no memory part.
    using Sample = std::function<std::optional<std::int64_t>()>;
    // Runs a task off the caller's thread.
    using Start = std::function<void(std::function<void()>)>;

    MemoryCleanup(std::unique_ptr<MemoryHelperController> helper, Clear clear, Sample sample,
                  Start start = {});
    // Stops and joins a run under way when the default starter was used.
    ~MemoryCleanup();
    MemoryCleanup(const MemoryCleanup&) = delete;
    MemoryCleanup& operator=(const MemoryCleanup&) = delete;

    MemoryHelperController& helper() { return *helper_; }
    bool isRunning() const;
    std::optional<std::string> result() const;
    std::optional<std::string> error() const;
    void setOnChange(std::function<void()> onChange);

    // The views' entry point: refreshes the helper's state and starts a run
    // when it is ready, otherwise asks for the setup sheet.
    void requestCleanup();
    // One clean-up, blocking; returns at once when one runs already.
    void run(std::stop_token stop = {});

    static std::string summary(std::optional<std::int64_t> before,
                               std::optional<std::int64_t> after);

private:
    void set(bool running, std::optional<std::string> result, std::optional<std::string> error);

    std::unique_ptr<MemoryHelperController> helper_;
    Clear clear_;
    Sample sample_;
    Start start_;
    mutable std::mutex lock_;
    bool isRunning_ = false;
    std::optional<std::string> result_;
    std::optional<std::string> error_;
    std::function<void()> onChange_;
    std::mutex tasksLock_;
    std::shared_ptr<std::atomic<bool>> taskDone_;
    std::jthread task_;
};

namespace HelperText {
inline constexpr const char* cleanupCancelled = "Memory cleanup cancelled.";
inline constexpr const char* readingsUnavailable =
    "Cached memory cleared. Current memory readings are unavailable.";
inline constexpr const char* noNetReduction = "Cache clearing completed. No net reduction was "
                                              "observed; the system can refill its cache "
                                              "immediately.";
} // namespace HelperText

} // namespace dornave
