#pragma once

// The checked, standardized absolute path that every step acting on a file takes, so a path
// is standardized once and never again.

#include "base/SharedText.h"

#include <compare>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dornave {

namespace FileScanner {
class PackedFiles;
class HandedList;
} // namespace FileScanner

// An absolute path in its standardized text ("." and empty components
// dropped, ".." resolved lexically, no trailing slash), without a NUL. It is
// made in one place, CleanPath::from, so a path that is carried as one is
// never standardized again. Links are not resolved: on Linux two spellings
// are two files, and a check names exactly the file that is acted on.
//
// Its text is a SharedText, shared by every copy; "/" is the empty text.
//
// Valid UTF-8 is told, not required: a name the user gave in another
// encoding is listed, stored (as its file URL) and acted on by its bytes.
class CleanPath {
public:
    // "/".
    CleanPath() noexcept = default;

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
    static CleanPath child(const CleanPath& parent, std::string_view name) {
        return CleanPath(SharedText::joined(parent.str(), !parent.isRoot(), name));
    }
    // The same, the text made in `pages`.
    static CleanPath child(const CleanPath& parent, std::string_view name, TextPages& pages) {
        return CleanPath(pages.joined(parent.str(), !parent.isRoot(), name));
    }

    // The text, copied out, and the path's own let go: for a path that is
    // not needed again. The path is "/" afterwards.
    static std::string released(CleanPath&& path) {
        std::string text(path.str());
        path = CleanPath();
        return text;
    }

    std::string_view str() const noexcept {
        return text_.empty() ? std::string_view("/", 1) : text_.view();
    }
    std::string_view native() const noexcept { return str(); }
    std::string_view string() const noexcept { return str(); }
    // NUL-terminated.
    const char* c_str() const noexcept { return text_.empty() ? "/" : text_.c_str(); }
    std::filesystem::path path() const { return std::filesystem::path(str()); }
    bool isRoot() const noexcept { return text_.empty(); }
    // The block that holds the text, shared by every copy; none for "/".
    // For the benchmarks that weigh a list and the readers that ask for it
    // ahead.
    const void* block() const noexcept { return text_.block(); }
    // Whether that block lies in a run of TextPages rather than being one of
    // its own from the allocator.
    bool inPages() const noexcept { return text_.inPages(); }
    bool isValidUtf8() const;

    // The folder above; "/" for "/".
    CleanPath parent() const;
    // As std::filesystem::path gives them, for the sites that read a
    // record's path the way they read a std::filesystem::path.
    std::filesystem::path filename() const;
    std::filesystem::path parent_path() const { return parent().path(); }
    // Whether this path lies strictly below `root`; never for the root itself.
    bool isInside(const CleanPath& root) const;

    // Reading sites take the text as a std::string_view. A plain path is
    // asked for by path(), never made silently: a function that takes one
    // would check and standardize the text again.
    operator std::string_view() const noexcept { return str(); } // NOLINT

    // Byte comparison, as the records' identity is.
    friend bool operator==(const CleanPath& a, const CleanPath& b) noexcept {
        return a.text_.sameBlock(b.text_) || a.str() == b.str();
    }
    friend std::strong_ordering operator<=>(const CleanPath& a, const CleanPath& b) noexcept {
        return a.str() <=> b.str();
    }
    friend bool operator==(const CleanPath& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const CleanPath& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const CleanPath& a, const char* b) { return a.str() == b; }
    friend bool operator==(const CleanPath& a, const std::filesystem::path& b) {
        return a.str() == b.native();
    }

    // Quoted, as a std::filesystem::path prints.
    friend std::ostream& operator<<(std::ostream& out, const CleanPath& path);

private:
    // The scan's own code keeps the texts of checked paths packed apart from
    // them (its batches, a list whose texts are made again in its order) and
    // makes them into paths again unchecked; nothing else may.
    friend class FileScanner::PackedFiles;
    friend class FileScanner::HandedList;
    static CleanPath unpacked(std::string_view text, TextPages& pages) {
        return text == "/" ? CleanPath() : CleanPath(pages.made(text));
    }

    explicit CleanPath(SharedText text) noexcept
        : text_(std::move(text)) {}

    SharedText text_;
};

// The file list keeps one per listed file: its bytes per file depend on this.
static_assert(sizeof(CleanPath) == sizeof(void*));

} // namespace dornave

template <>
struct std::hash<dornave::CleanPath> {
    std::size_t operator()(const dornave::CleanPath& path) const noexcept {
        return std::hash<std::string_view>{}(path.str());
    }
};
