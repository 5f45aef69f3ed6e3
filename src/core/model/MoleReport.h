#pragma once

// The outside analyzer's report of a folder, and the checks it must pass before it is trusted.

#include "base/EnumText.h"
#include "data/StoredForm.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

enum class ScanStatus { complete, partial, unavailable, unknown };

template <>
struct EnumTable<ScanStatus> {
    static constexpr std::array entries{
        std::pair{ScanStatus::complete, std::string_view("complete")},
        std::pair{ScanStatus::partial, std::string_view("partial")},
        std::pair{ScanStatus::unavailable, std::string_view("unavailable")},
        std::pair{ScanStatus::unknown, std::string_view("unknown")},
    };
};

// One item the outside analyzer measured; identified by its path.
struct MoleEntry {
    std::string name;
    std::string path;
    std::int64_t size = 0;
    bool isDirectory = false;
    std::optional<ScanStatus> scanStatus;

    const std::string& id() const { return path; }
    bool operator==(const MoleEntry&) const = default;
};

// The analyzer's report of one folder, trusted only after decode() checked it
// against the folder that was asked for.
struct MoleReport {
    std::string path;
    std::vector<MoleEntry> entries;
    std::int64_t totalSize = 0;
    std::int64_t totalFiles = 0;
    std::optional<ScanStatus> scanStatus;

    ScanStatus status() const { return scanStatus.value_or(ScanStatus::unknown); }

    // Decodes the analyzer's whole standard output and validates it: the
    // report names exactly `root`, no size or total is negative, and every
    // entry lies strictly inside `root`. JSON faults throw DecodingError,
    // failed checks DornaveError::invalidReport.
    static MoleReport decode(std::string_view output, const std::filesystem::path& root);

    bool operator==(const MoleReport&) const = default;
};

stored::Fields<MoleEntry> storedFields(stored::Of<MoleEntry>);
stored::Fields<MoleReport> storedFields(stored::Of<MoleReport>);

} // namespace dornave
