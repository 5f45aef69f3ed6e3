#pragma once

// How work that the user stopped ends: its own exception, kept apart from the failures that
// are shown as sentences.

#include <exception>
#include <stop_token>

namespace dornave {

// Cancellation is its own outcome, never a DornaveError: callers that catch
// DornaveError to show a sentence must let this one through.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw Cancelled();
    }
}

} // namespace dornave
