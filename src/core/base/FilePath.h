#pragma once

// Lexical path handling (standardizing, components, parents) that never resolves links, so
// checks act on the same text the records hold.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

// Lexical path handling. Symbolic links are never resolved here: every check
// that acts on a path works on the same text the user's records hold.

// "." and empty components dropped, ".." resolved against the preceding
// component (never above the root), no trailing slash; "/" stays "/".
// Called by CleanPath alone: others make a CleanPath or ask
// CleanPath::lexical, so that standardizing has one home.
std::string standardizedPath(std::string_view path);
std::filesystem::path standardized(const std::filesystem::path& path);

// The components of a path: "/" first for an absolute path, then each name;
// empty components (repeated or trailing slashes) are skipped.
std::vector<std::string> pathComponents(std::string_view path);
// Whether one of pathComponents(path) is `name`, without building them.
bool hasPathComponent(std::string_view path, std::string_view name);

// The last component ("/" for the root, "" for an empty path), ignoring
// trailing slashes.
std::string lastPathComponent(std::string_view path);

// The text after the last "." of one path component; empty when there is none.
std::string pathExtension(std::string_view component);

// Whether the standardized `path` lies strictly below the standardized `root`
// (byte comparison: on Linux two spellings are two files). Never true for the
// root itself; every absolute path but "/" lies below "/".
bool isStrictlyInside(std::string_view path, std::string_view root);

// ASCII lower-casing; extensions and names compared by it are ASCII tables.
std::string asciiLowercased(std::string_view text);

} // namespace dornave
