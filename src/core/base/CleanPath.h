#pragma once

// The checked, standardized absolute path that every step acting on a file takes, so a path
// is standardized once and never again.

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dornave {

class PathTexts;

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
    CleanPath() noexcept = default;
    CleanPath(const CleanPath& other) noexcept
        : text_(other.text_) {
        retain(text_);
    }
    CleanPath(CleanPath&& other) noexcept
        : text_(std::exchange(other.text_, nullptr)) {}
    CleanPath& operator=(const CleanPath& other) noexcept {
        retain(other.text_);
        release(std::exchange(text_, other.text_));
        return *this;
    }
    CleanPath& operator=(CleanPath&& other) noexcept {
        if (this != &other) {
            release(std::exchange(text_, std::exchange(other.text_, nullptr)));
        }
        return *this;
    }
    ~CleanPath() { release(text_); }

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
    static CleanPath unpacked(std::string_view text) { return CleanPath(made(text)); }
    // The text, copied out, and the path's own let go: for a path that is
    // not needed again. The path is "/" afterwards.
    static std::string released(CleanPath&& path) {
        std::string text(path.str());
        path = CleanPath();
        return text;
    }

    std::string_view str() const noexcept {
        return text_ ? std::string_view(chars(text_), text_->size & kSizeBits)
                     : std::string_view("/", 1);
    }
    std::string_view native() const noexcept { return str(); }
    std::string_view string() const noexcept { return str(); }
    // NUL-terminated.
    const char* c_str() const noexcept { return text_ ? chars(text_) : "/"; }
    std::filesystem::path path() const { return std::filesystem::path(str()); }
    bool isRoot() const noexcept { return text_ == nullptr; }
    // The block that holds the text, shared by every copy; none for "/".
    // For the benchmarks that weigh a list.
    const void* block() const noexcept { return text_; }
    // Whether that block lies in a run of PathTexts rather than being one of
    // its own from the allocator.
    bool inPages() const noexcept { return text_ && (text_->size & kInPages) != 0; }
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
        return a.text_ == b.text_ || a.str() == b.str();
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
    friend class PathTexts;

    // One path's text, shared by every copy of the path and never changed:
    // a scan's list and the records the window showed during the walk hold
    // each file's text once. The characters and a NUL follow the header in
    // the same block. A block that PathTexts made says so in its size's top
    // bit.
    struct Text {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
    };
    static constexpr std::uint32_t kInPages = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kSizeBits = kInPages - 1;
    static const char* chars(const Text* text) noexcept {
        return reinterpret_cast<const char*>(text + 1);
    }
    static Text* made(std::string_view text);
    // A text of `size` characters begun at `at`, its header (with `flags` in
    // the size) and its NUL written: the caller writes the characters.
    static Text* begun(void* at, std::size_t size, std::uint32_t flags) noexcept;
    // A block of its own from the allocator for a text of `size` characters,
    // begun; throws for a text too long to tell its length.
    static Text* allocated(std::size_t size);
    static char* chars(Text* text) noexcept { return reinterpret_cast<char*>(text + 1); }
    // `parent` with `name` appended, in a text begun by place(size).
    template <class Place>
    static CleanPath childIn(const CleanPath& parent, std::string_view name, const Place& place) {
        const std::string_view above = parent.str();
        const std::size_t slash = parent.isRoot() ? 0 : 1;
        const std::size_t size = above.size() + slash + name.size();
        Text* made = place(size);
        char* out = chars(made);
        std::memcpy(out, above.data(), above.size());
        if (slash) {
            out[above.size()] = '/';
        }
        std::memcpy(out + above.size() + slash, name.data(), name.size());
        return CleanPath(made);
    }
    static void retain(Text* text) noexcept {
        if (text) {
            text->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    static void release(Text* text) noexcept {
        if (text && text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy(text);
        }
    }
    static void destroy(Text* text) noexcept;

    explicit CleanPath(Text* text) noexcept
        : text_(text) {}

    // Null for "/".
    Text* text_ = nullptr;
};

// The file list keeps one per listed file: its bytes per file depend on this.
static_assert(sizeof(CleanPath) == sizeof(void*));

// Makes many paths' texts one after another in pages of its own, for a long
// list made at once: the texts then lie in the order they are made, with no
// allocator's header between them, and each run of pages goes back to the
// system as soon as the last text made in it is let go (by any thread, with
// any copy). One thread makes with it at a time.
class PathTexts {
public:
    PathTexts() noexcept = default;
    PathTexts(const PathTexts&) = delete;
    PathTexts& operator=(const PathTexts&) = delete;
    PathTexts(PathTexts&& other) noexcept
        : run_(std::exchange(other.run_, nullptr))
        , used_(std::exchange(other.used_, 0))
        , made_(std::exchange(other.made_, 0)) {}
    PathTexts& operator=(PathTexts&& other) noexcept {
        if (this != &other) {
            retire();
            run_ = std::exchange(other.run_, nullptr);
            used_ = std::exchange(other.used_, 0);
            made_ = std::exchange(other.made_, 0);
        }
        return *this;
    }
    ~PathTexts() { retire(); }

    // As CleanPath::unpacked: the text of a path kept packed, made into one
    // again unchecked. A text too long for a run of pages gets a block of
    // its own.
    CleanPath unpacked(std::string_view text);
    // As CleanPath::child, the text made here.
    CleanPath child(const CleanPath& parent, std::string_view name);

private:
    friend class CleanPath;
    struct Run;

    // A text of `size` characters begun in the run, or in a block of its own
    // when too long for one.
    CleanPath::Text* placed(std::size_t size);

    // Lets go of the maker's hold on its run: the pages go once its texts
    // have gone too.
    void retire() noexcept;
    static void release(Run* run, std::uint64_t count) noexcept;
    static Run* runOf(const void* text) noexcept;

    Run* run_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t made_ = 0;
};

} // namespace dornave

template <>
struct std::hash<dornave::CleanPath> {
    std::size_t operator()(const dornave::CleanPath& path) const noexcept {
        return std::hash<std::string_view>{}(path.str());
    }
};
