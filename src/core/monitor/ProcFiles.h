#pragma once

// Small readers shared by the samplers: kernel files are read whole with one
// descriptor, and their numbers parsed without locale or exceptions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::ProcFiles {

// The file's bytes, at most `limit` of them; none when it cannot be opened or
// read. Kernel files are generated on read, so they are read to the end.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit = 1 << 20);

std::optional<std::uint64_t> parseUnsigned(std::string_view text);
std::optional<std::int64_t> parseSigned(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

// Fields separated by runs of spaces or tabs.
std::vector<std::string_view> fields(std::string_view line);
// Calls `line` for every line of the text (without its newline).
template <class F>
void forEachLine(std::string_view text, F&& line) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        line(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

} // namespace dornave::ProcFiles
