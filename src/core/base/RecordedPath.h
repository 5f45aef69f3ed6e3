#pragma once

// A path as a stored record holds it: kept exactly as written, with a checked form only when
// it is safe to act on.

#include "base/CleanPath.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace dornave {

// A path as a stored record holds it. The text is kept exactly as it was
// written: it is what is shown and what is written back, since the history
// file is rewritten on every save and a record the user edited by hand is
// still the user's. The checked form is there only when the text is exactly
// the one a move records (absolute, standardized, no NUL;
// any bytes, since a file name need not be text); a
// step that acts on the place uses that form and refuses a record without it,
// so a text that could name another place is never acted on.
class RecordedPath {
public:
    // No place: the empty text.
    RecordedPath() = default;
    // The place that was checked and acted on, recorded as it stands.
    RecordedPath(CleanPath path); // NOLINT
    // A text as stored, checked here once.
    RecordedPath(std::string text); // NOLINT
    RecordedPath(const char* text)  // NOLINT
        : RecordedPath(std::string(text)) {}

    const std::string& text() const noexcept { return text_; }
    const std::optional<CleanPath>& checked() const noexcept { return checked_; }
    bool empty() const noexcept { return text_.empty(); }

    friend bool operator==(const RecordedPath& a, const RecordedPath& b) {
        return a.text_ == b.text_;
    }
    friend bool operator==(const RecordedPath& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const RecordedPath& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const RecordedPath& a, const char* b) { return a.text_ == b; }

    // Quoted, as a std::filesystem::path prints.
    friend std::ostream& operator<<(std::ostream& out, const RecordedPath& path);

private:
    std::string text_;
    std::optional<CleanPath> checked_;
};

} // namespace dornave
