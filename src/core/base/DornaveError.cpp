/*
 * Builds each failure's sentence once, at construction, so what() only hands out a pointer to
 * stored text. The constructor is private: callers go through the named factories, which pair a
 * kind with its payload, and describe() turns that pair into the sentence.
 */
#include "base/DornaveError.h"

#include <utility>

namespace dornave {

namespace {
std::string describe(DornaveError::Kind kind, const std::string& message) {
    using K = DornaveError::Kind;
    switch (kind) {
    case K::process:
        return "Mole could not finish: " + message;
    // Shown with nothing added, so the caller of unsafePath() has to pass a complete sentence,
    // unlike process(), whose text follows a prefix.
    case K::unsafePath:
        return message;
    case K::moleMissing:
        return "Mole wasn\u2019t found. Retry the automatic installation in Settings. File "
               "discovery is still available.";
    case K::invalidReport:
        return "Mole returned a report that could not be validated. Update Mole and try again.";
    case K::timedOut:
        return "Mole took too long. Try scanning a smaller folder.";
    case K::outputLimit:
        return "Mole\u2019s report exceeded the 32 MB limit. Try a smaller folder.";
    case K::changedFile:
        return "This file changed since it was scanned. Scan it again before removing it.";
    }
    return message;
}
} // namespace

// Members are initialized in declaration order, so description_ is built last, from the members;
// the parameter has been moved from by then.
DornaveError::DornaveError(Kind kind, std::string message)
    : kind_(kind)
    , message_(std::move(message))
    , description_(describe(kind_, message_)) {}

DornaveError DornaveError::process(std::string message) {
    return DornaveError(Kind::process, std::move(message));
}
DornaveError DornaveError::unsafePath(std::string message) {
    return DornaveError(Kind::unsafePath, std::move(message));
}
DornaveError DornaveError::moleMissing() {
    return DornaveError(Kind::moleMissing, {});
}
DornaveError DornaveError::invalidReport() {
    return DornaveError(Kind::invalidReport, {});
}
DornaveError DornaveError::timedOut() {
    return DornaveError(Kind::timedOut, {});
}
DornaveError DornaveError::outputLimit() {
    return DornaveError(Kind::outputLimit, {});
}
DornaveError DornaveError::changedFile() {
    return DornaveError(Kind::changedFile, {});
}

} // namespace dornave
