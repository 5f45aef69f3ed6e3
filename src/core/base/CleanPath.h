#pragma once

// The checked, standardized absolute path that every step acting on a file takes, so a path
// is standardized once and never again.

#include <compare>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dornave {

// An absolute path in its standardized text ("." and empty components
// dropped, ".." resolved lexically, no trailing slash), without a NUL. It is
// made in one place, CleanPath::from, so a path that is carried as one is
// never standardized again. Links are not resolved: on Linux two spellings
// are two files, and a check names exactly the file that is acted on.
//
// Valid UTF-8 is told, not required: a name the user gave in another
// encoding is listed, stored (as its file URL) and acted on by its bytes.
class CleanPath {
public:
    // "/".
    CleanPath();

    // Nothing for an empty or relative text or one that holds a NUL.
    static std::optional<CleanPath> from(std::string_view text);

    // The standardized text of any path, relative ones included ("" stays
    // "", a relative path that resolves to nothing is "."); for text that is
    // compared or shown but never acted on as a path of its own.
    static std::string lexical(std::string_view text);

    // `parent` with one more component, `name`, appended as it stands: for a
    // walk that reads a checked folder's entries, whose names are single
    // components without a slash or NUL and are neither "." nor "..". The
    // text is not standardized again.
    static CleanPath child(const CleanPath& parent, std::string_view name);

    // The text of a CleanPath kept packed apart from it (the scan's batches
    // hold many paths in one buffer), made into one again unchecked.
    static CleanPath unpacked(std::string_view text) { return CleanPath(std::string(text)); }
    // The text handed on whole, for a path that is not needed again: the
    // path is "/" afterwards.
    static std::string released(CleanPath&& path) noexcept {
        return std::exchange(path.text_, std::string(1, '/'));
    }

    const std::string& str() const noexcept { return text_; }
    const std::string& native() const noexcept { return text_; }
    const std::string& string() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    std::filesystem::path path() const { return text_; }
    bool isRoot() const noexcept { return text_.size() == 1; }
    bool isValidUtf8() const;

    // The folder above; "/" for "/".
    CleanPath parent() const;
    // As std::filesystem::path gives them, for the sites that read a
    // record's path the way they read a std::filesystem::path.
    std::filesystem::path filename() const;
    std::filesystem::path parent_path() const { return parent().path(); }
    // Whether this path lies strictly below `root`; never for the root itself.
    bool isInside(const CleanPath& root) const;

    // Reading sites take the text as they took a std::string. A plain path
    // is asked for by path(), never made silently: a function that takes one
    // would check and standardize the text again.
    operator const std::string&() const noexcept { return text_; } // NOLINT
    operator std::string_view() const noexcept { return text_; }   // NOLINT

    // Byte comparison, as the records' identity is.
    friend bool operator==(const CleanPath&, const CleanPath&) = default;
    friend auto operator<=>(const CleanPath&, const CleanPath&) = default;
    friend bool operator==(const CleanPath& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const CleanPath& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const CleanPath& a, const char* b) { return a.text_ == b; }
    friend bool operator==(const CleanPath& a, const std::filesystem::path& b) {
        return a.text_ == b.native();
    }

    // Quoted, as a std::filesystem::path prints.
    friend std::ostream& operator<<(std::ostream& out, const CleanPath& path);

private:
    explicit CleanPath(std::string text) noexcept
        : text_(std::move(text)) {}

    std::string text_;
};

// The file list keeps one per listed file: its bytes per file depend on this.
static_assert(sizeof(CleanPath) == sizeof(std::string));

} // namespace dornave

template <>
struct std::hash<dornave::CleanPath> {
    std::size_t operator()(const dornave::CleanPath& path) const noexcept {
        return std::hash<std::string>{}(path.str());
    }
};
