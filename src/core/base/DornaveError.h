#pragma once

// The core's own failures, each carrying the complete sentence the user is shown.

#include <exception>
#include <string>

namespace dornave {

// The core's own failures. what() is the complete user-facing sentence.
class DornaveError : public std::exception {
public:
    enum class Kind {
        process,
        unsafePath,
        moleMissing,
        invalidReport,
        timedOut,
        outputLimit,
        changedFile,
    };

    static DornaveError process(std::string message);
    static DornaveError unsafePath(std::string message);
    static DornaveError moleMissing();
    static DornaveError invalidReport();
    static DornaveError timedOut();
    static DornaveError outputLimit();
    static DornaveError changedFile();

    Kind kind() const noexcept { return kind_; }
    // The payload of `process` and `unsafePath`; empty for the fixed cases.
    const std::string& message() const noexcept { return message_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DornaveError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

} // namespace dornave
