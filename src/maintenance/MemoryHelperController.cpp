/*
 * Derives one state for the memory helper from the signing team, the installed executable and the
 * service registration, and changes that registration on request. enable and disable run between
 * beginChange and endChange, which admit one change at a time, store the failure text and read the
 * state again. The static clearCache stands apart from the object's fields: it turns the
 * asynchronous exchange with the helper into a blocking call, where the reply, a connection
 * failure, the time limit and a stop request compete to finish one shared request.
 */
#include "MemoryHelperController.h"

#include "MemoryHelperIdentity.h"
#include "base/Cancellation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

namespace dornave {

using State = MemoryHelperController::State;

std::string_view toString(State state) {
    switch (state) {
    case State::notEnabled:
        return "Not enabled";
    case State::needsApproval:
        return "Approval needed";
    case State::ready:
        return "Ready";
    case State::unavailable:
        return "Signed app required";
    }
    return "Not enabled";
}

State parseHelperState(std::string_view title) {
    // Compares against toString, so a title changed there is also changed here. The match is
    // exact: "Ready" gives ready, while "ready" throws. Titles must stay distinct, or the first in
    // this list wins.
    for (const State state :
         {State::notEnabled, State::needsApproval, State::ready, State::unavailable}) {
        if (toString(state) == title) {
            return state;
        }
    }
    throw std::invalid_argument("unknown memory helper state: " + std::string(title));
}

MemoryHelperController::MemoryHelperController(Environment environment)
    : environment_(std::move(environment)) {}

namespace {
std::filesystem::path installFolder() {
    return MemoryHelperIdentity::runningExecutable().parent_path();
}

bool executableFile(const std::filesystem::path& path) {
    struct stat st {};
    // A folder can pass the X_OK test too, so the regular-file check is needed. stat follows
    // symbolic links, so a link to an executable counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}
} // namespace

MemoryHelperController::Environment MemoryHelperController::systemEnvironment() {
    // Looked up once and copied into the lambda and the registry, so both keep referring to the
    // same folder.
    const auto folder = installFolder();
    return Environment{
        .currentTeam = [] { return MemoryHelperIdentity::currentTeam(); },
        .helperInstalled =
            [folder] { return executableFile(folder / MemoryHelperIdentity::executable); },
        .registry = std::make_shared<SystemdHelperRegistry>(folder),
    };
}

MemoryHelperController::ClearEnvironment MemoryHelperController::systemClearEnvironment() {
    return ClearEnvironment{
        .status = [] { return SystemdHelperRegistry(installFolder()).status(); },
        .currentTeam = [] { return MemoryHelperIdentity::currentTeam(); },
        .connect = socketConnector(std::filesystem::path(MemoryHelperIdentity::socketPath)),
        .schedule =
            [](std::chrono::milliseconds after, std::function<void()> action) {
                DeadlineTimer::shared().schedule(after, std::move(action));
            },
    };
}

State MemoryHelperController::state() const {
    std::scoped_lock guard(lock_);
    return state_;
}

std::optional<std::string> MemoryHelperController::error() const {
    std::scoped_lock guard(lock_);
    return error_;
}

bool MemoryHelperController::isChanging() const {
    std::scoped_lock guard(lock_);
    return isChanging_;
}

bool MemoryHelperController::showSetup() const {
    std::scoped_lock guard(lock_);
    return showSetup_;
}

void MemoryHelperController::setShowSetup(bool value) {
    {
        std::scoped_lock guard(lock_);
        if (showSetup_ == value) {
            return;
        }
        showSetup_ = value;
    }
    notify();
}

void MemoryHelperController::setOnChange(std::function<void()> onChange) {
    std::scoped_lock guard(lock_);
    onChange_ = std::move(onChange);
}

void MemoryHelperController::notify() {
    std::function<void()> onChange;
    {
        std::scoped_lock guard(lock_);
        onChange = onChange_;
    }
    if (onChange) {
        onChange();
    }
}

State MemoryHelperController::derive() {
    // The order matters: the registry call blocks, so it comes last and is skipped when the team
    // or the executable already rules the helper out.
    if (!environment_.currentTeam()) {
        return State::unavailable;
    }
    if (!environment_.helperInstalled()) {
        return State::unavailable;
    }
    switch (environment_.registry->status()) {
    case HelperRegistration::enabled:
        return State::ready;
    case HelperRegistration::requiresApproval:
        return State::needsApproval;
    case HelperRegistration::notRegistered:
    case HelperRegistration::notFound:
        break;
    }
    return State::notEnabled;
}

void MemoryHelperController::assign(State state) {
    {
        std::scoped_lock guard(lock_);
        if (state_ == state) {
            return;
        }
        state_ = state;
    }
    notify();
}

void MemoryHelperController::refresh() {
    // derive runs before assign takes the lock, so readers of the state are not held up while the
    // service manager answers.
    assign(derive());
}

bool MemoryHelperController::beginChange() {
    {
        std::scoped_lock guard(lock_);
        // Test and set happen under one lock, so of two simultaneous callers just one gets true.
        // That caller must reach endChange, or later changes stay refused.
        if (isChanging_) {
            return false;
        }
        isChanging_ = true;
        error_.reset();
    }
    notify();
    return true;
}

void MemoryHelperController::endChange(std::optional<std::string> failure) {
    {
        std::scoped_lock guard(lock_);
        isChanging_ = false;
        error_ = std::move(failure);
    }
    notify();
    // Read again after a failure too, since a command that failed may still have altered the
    // registration. Listeners hear of the finished change first, and once more if the state
    // differs.
    refresh();
}

void MemoryHelperController::enable() {
    // An early exit that spares the blocking refresh; beginChange below is the check that decides,
    // because another thread may start a change in between.
    if (isChanging()) {
        return;
    }
    refresh();
    if (state() == State::unavailable) {
        return;
    }
    if (!beginChange()) {
        return;
    }
    HelperRegistry& registry = *environment_.registry;
    std::optional<std::string> failure;
    try {
        // The registration is asked for again instead of using state_, which merges notRegistered
        // and notFound into notEnabled and may have aged since the refresh.
        switch (registry.status()) {
        case HelperRegistration::enabled:
            break;
        case HelperRegistration::requiresApproval:
            registry.approve();
            break;
        case HelperRegistration::notRegistered:
        case HelperRegistration::notFound:
            try {
                registry.registerHelper();
            } catch (const std::exception&) {
                // A registration that only waits for approval is sent there.
                if (registry.status() != HelperRegistration::requiresApproval) {
                    throw;
                }
            }
            // Reached after a successful registration as well as after a swallowed exception:
            // units that are enabled but not listening still need the administrator to start them.
            if (registry.status() == HelperRegistration::requiresApproval) {
                registry.approve();
            }
            break;
        }
    } catch (const std::exception& e) {
        failure = std::string(HelperText::enablePrefix) + e.what();
    }
    endChange(std::move(failure));
}

void MemoryHelperController::disable() {
    if (!beginChange()) {
        return;
    }
    std::optional<std::string> failure;
    try {
        environment_.registry->unregisterHelper();
    } catch (const std::exception& e) {
        failure = std::string(HelperText::disablePrefix) + e.what();
    }
    endChange(std::move(failure));
}

bool MemoryHelperController::clearCache(std::stop_token stop) {
    return clearCache(std::move(stop), systemClearEnvironment());
}

bool MemoryHelperController::clearCache(std::stop_token stop, const ClearEnvironment& environment) {
    using Outcome = MemoryHelperRequest::Outcome;
    if (environment.status() != HelperRegistration::enabled) {
        throw HelperFailure(HelperText::enableOnce);
    }
    const auto team = environment.currentTeam();
    if (!team || !MemoryHelperIdentity::requirement(MemoryHelperIdentity::Peer::helper, *team)) {
        throw HelperFailure(HelperText::openSigned);
    }
    // Shared because the timer's action is not cancelled and can run after this call has returned;
    // its copy keeps the request alive until then.
    const auto request = std::make_shared<MemoryHelperRequest>();
    const auto fail = [request](const std::string& message) {
        request->finish(std::make_exception_ptr(HelperFailure(message)));
    };
    // The request must deliver a single outcome, however many parties try to finish it: a second
    // set_value on this promise would throw std::future_error.
    auto resumed = std::make_shared<std::promise<Outcome>>();
    auto outcome = resumed->get_future();
    {
        // If stop was already requested, the callback runs right here in the constructor, so the
        // request is finished before begin sees it. The inner scope keeps the callback registered
        // through the wait and removes it before the outcome is read.
        const std::stop_callback onCancel(
            stop, [request] { request->finish(std::make_exception_ptr(Cancelled())); });
        const auto connection = environment.connect();
        // The wait below runs on both branches, so begin has to deliver the outcome even when it
        // returns false; otherwise this thread would block forever.
        if (!request->begin([resumed](const Outcome& o) { resumed->set_value(o); }, connection)) {
            // Already finished (cancelled first): nothing is sent.
            connection->invalidate();
        } else {
            // Set before the request is sent, so that a connection lost straight afterwards still
            // ends the wait.
            connection->setHandlers({
                .invalidated = [fail] { fail(HelperText::disconnected); },
                .interrupted = [fail] { fail(HelperText::interrupted); },
                .connectError =
                    [fail](const std::string& text) { fail(HelperText::connectPrefix + text); },
                .unavailable = [fail] { fail(HelperText::unavailable); },
            });
            connection->clearCachedMemory(
                [request, fail](const MemoryHelperProtocol::ClearReply& reply) {
                    // The helper's own sentence is passed on unchanged, such as the one naming the
                    // seconds left to wait. A failure with a missing or empty message gets the
                    // general text instead.
                    if (reply.success) {
                        request->finish(true);
                    } else if (reply.message && !reply.message->empty()) {
                        fail(*reply.message);
                    } else {
                        fail(HelperText::clearFailed);
                    }
                });
            // Bounds the wait when the helper stays silent, by default to 55 seconds counted from
            // here, after the request was handed over.
            environment.schedule(environment.limit, [fail] { fail(HelperText::noResponse); });
        }
        outcome.wait();
    }
    const Outcome result = outcome.get();
    // Failures cross from the finishing thread as exception pointers and are thrown here, on the
    // caller's thread. The one plain value passed to finish is true, so a normal return means the
    // cache was cleared.
    if (const auto* failure = std::get_if<std::exception_ptr>(&result)) {
        std::rethrow_exception(*failure);
    }
    return std::get<bool>(result);
}

} // namespace dornave
