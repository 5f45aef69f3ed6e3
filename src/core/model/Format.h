#pragma once

// The short texts for sizes, paths and places that every screen shows, so one value reads the
// same everywhere.

#include <cstdint>
#include <filesystem>
#include <string>

// The short texts every screen shows for sizes, paths and scan locations, so
// that one value reads the same everywhere.
namespace dornave::Format {

// Decimal units (1 KB is 1,000 bytes): "0 KB" for zero, "1 byte" and
// "N bytes" below 1,000, then KB without a fraction, MB with one digit, GB
// and larger with two, trailing zeros dropped ("1.5 GB"). A value that rounds
// up to 1,000 of a unit is shown in the next one (999,999 bytes is "1 MB").
// Negative counts read like positive ones after a "-".
std::string bytes(std::int64_t count);

// A file's size: `bytes(logical)`, followed by " · " and the counted size
// with " on disk" when the two differ ("12.88 GB · 67 MB on disk").
std::string fileBytes(std::int64_t logical, std::int64_t counted);

// Memory sizes: the same rules and digits in binary units, which say so
// ("1 KiB" is 1,024 bytes; "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"), and
// zero reads "0 bytes".
std::string memoryBytes(std::int64_t count);

// The path with the home folder shortened to "~" for anything inside it; the
// home folder itself and paths that merely share its prefix stay as they are.
std::string path(const std::filesystem::path& url);

// "Startup disk" for "/", otherwise the last path component.
std::string location(const std::filesystem::path& url);

} // namespace dornave::Format
