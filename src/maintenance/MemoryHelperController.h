#pragma once

// The app's view of the memory helper: whether it is installed and enabled, and turning it
// on or off.

#include "HelperConnection.h"
#include "HelperRegistry.h"
#include "MemoryHelperRequest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dornave {

// The application's model of the memory helper: a state derived from the
// installation's signing team, the helper executable beside the application
// and the service's registration; enabling and disabling the registration; and
// the flag that asks the window for the helper setup sheet. Plain C++: its
// fields are guarded by a lock, and every change calls the change callback on
// the thread that made it (a toolkit wrapper forwards it to its own thread).
class MemoryHelperController {
public:
    enum class State { notEnabled, needsApproval, ready, unavailable };

    // What the controller reads from the system; each part replaceable.
    struct Environment {
        std::function<std::optional<std::string>()> currentTeam;
        // True when the helper executable lies beside the application.
        std::function<bool()> helperInstalled;
        std::shared_ptr<HelperRegistry> registry;
    };

    // What one clean-up request needs.
    struct ClearEnvironment {
        // The registration's status read afresh.
        std::function<HelperRegistration()> status;
        std::function<std::optional<std::string>()> currentTeam;
        HelperConnector connect;
        // Runs an action once the duration has passed (or earlier, when the
        // timer is torn down); never cancelled when the call ends first.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
        std::chrono::milliseconds limit = std::chrono::seconds(55);
    };

    explicit MemoryHelperController(Environment environment);

    // The installed application's environment: the team file, the helper beside
    // the running executable, and the systemd registration of that folder.
    static Environment systemEnvironment();
    static ClearEnvironment systemClearEnvironment();

    State state() const;
    std::optional<std::string> error() const;
    bool isChanging() const;
    bool showSetup() const;
    void setShowSetup(bool value);
    void setOnChange(std::function<void()> onChange);

    void refresh();
    // Blocking: they wait for the administrator's authentication.
    void enable();
    void disable();

    // Asks the helper to clear the system's cached memory: true when it did;
    // otherwise throws HelperFailure, or Cancelled when `stop` is requested
    // first. Never returns false. Blocks the calling thread.
    static bool clearCache(std::stop_token stop, const ClearEnvironment& environment);
    static bool clearCache(std::stop_token stop = {});

private:
    State derive();
    void assign(State state);
    bool beginChange();
    void endChange(std::optional<std::string> failure);
    void notify();

    Environment environment_;
    mutable std::mutex lock_;
    State state_ = State::notEnabled;
    std::optional<std::string> error_;
    bool isChanging_ = false;
    bool showSetup_ = false;
    std::function<void()> onChange_;
};

std::string_view toString(MemoryHelperController::State state);
// The state whose title this is; throws std::invalid_argument for another text.
MemoryHelperController::State parseHelperState(std::string_view title);

namespace HelperText {
inline constexpr const char* enableOnce =
    "Enable the memory helper once to free up RAM without repeated passwords.";
inline constexpr const char* openSigned =
    "Open Dornave installed system-wide by an administrator to use the memory helper.";
inline constexpr const char* disconnected =
    "The memory helper disconnected. Check its status in Settings.";
inline constexpr const char* interrupted = "The memory helper was interrupted. Please try again.";
inline constexpr const char* connectPrefix = "Couldn\u2019t connect to the memory helper: ";
inline constexpr const char* unavailable = "The memory helper is unavailable.";
inline constexpr const char* clearFailed = "Memory cleanup couldn\u2019t finish.";
inline constexpr const char* noResponse =
    "The memory helper didn\u2019t respond in time. Please try again.";
inline constexpr const char* enablePrefix = "Couldn\u2019t enable the memory helper: ";
inline constexpr const char* disablePrefix = "Couldn\u2019t disable the memory helper: ";
} // namespace HelperText

} // namespace dornave
