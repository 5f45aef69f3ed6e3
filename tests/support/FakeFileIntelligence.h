#pragma once

// A stand-in for the local model: a scripted availability, scripted answers
// and a gate that holds an explanation until the test lets it go, so every
// state of the explanation panel can be reached without a server.

#include "ai/FileIntelligence.h"
#include "base/Cancellation.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace dornave::testing {

class FakeFileIntelligence final : public FileIntelligence {
public:
    void setReason(std::optional<std::string> reason) {
        std::lock_guard lock(mutex_);
        reason_ = std::move(reason);
    }
    // What the next explanations give, until changed.
    void answerWith(FileExplanation answer) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(answer);
    }
    void failWith(std::string sentence) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(sentence);
    }
    // Explanations wait at the gate from now on, until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    int reasonCalls() const {
        std::lock_guard lock(mutex_);
        return reasonCalls_;
    }
    std::vector<FileRecord> explained() const {
        std::lock_guard lock(mutex_);
        return explained_;
    }
    // Explanations waiting at the gate now.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // How many explanations saw their stop requested.
    int stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    std::optional<std::string> unavailableReason(std::stop_token stop) override {
        std::lock_guard lock(mutex_);
        ++reasonCalls_;
        throwIfCancelled(stop);
        return reason_;
    }

    FileExplanation explain(const FileRecord& file, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        explained_.push_back(file);
        if (reason_) {
            throw ExplanationError::unavailable(*reason_);
        }
        ++waiting_;
        changed_.wait(lock, stop, [this] { return !held_; });
        --waiting_;
        if (stop.stop_requested()) {
            ++stopped_;
            throw Cancelled();
        }
        if (const auto* sentence = std::get_if<std::string>(&outcome_)) {
            throw ExplanationError::failed(*sentence);
        }
        return std::get<FileExplanation>(outcome_);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::string> reason_;
    std::variant<FileExplanation, std::string> outcome_ = FileExplanation{
        "A disk image holds software to install.", "Check whether the app is already installed."};
    bool held_ = false;
    int reasonCalls_ = 0;
    int waiting_ = 0;
    int stopped_ = 0;
    std::vector<FileRecord> explained_;
};

} // namespace dornave::testing
