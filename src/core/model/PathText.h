#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <utility>

namespace dornave {

// A path kept as its text alone. A std::filesystem::path also keeps each of
// its components as a path of its own, several times the text; a scan keeps
// one path per listed file, hundreds of thousands of them. A
// std::filesystem::path is made only when one is asked for.
class PathText {
public:
    PathText() = default;
    PathText(std::string text) // NOLINT(google-explicit-constructor)
        : text_(std::move(text)) {}
    PathText(const char* text) // NOLINT(google-explicit-constructor)
        : text_(text) {}
    PathText(const std::filesystem::path& path) // NOLINT(google-explicit-constructor)
        : text_(path.native()) {}

    const std::string& native() const noexcept { return text_; }
    const std::string& string() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    bool empty() const noexcept { return text_.empty(); }

    std::filesystem::path path() const { return text_; }
    operator std::filesystem::path() const { return text_; }       // NOLINT
    operator const std::string&() const noexcept { return text_; } // NOLINT
    std::filesystem::path filename() const { return path().filename(); }
    std::filesystem::path parent_path() const { return path().parent_path(); }

    // Byte comparison of the text, as the records' identity is.
    friend bool operator==(const PathText&, const PathText&) = default;
    friend bool operator==(const PathText& a, const std::filesystem::path& b) {
        return a.text_ == b.native();
    }
    friend bool operator==(const PathText& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const PathText& a, const char* b) { return a.text_ == b; }

    // Quoted, as a std::filesystem::path prints.
    friend std::ostream& operator<<(std::ostream& out, const PathText& path);

private:
    std::string text_;
};

} // namespace dornave
