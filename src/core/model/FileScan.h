#pragma once

// What a finished file scan holds: the files, the folder totals and how much of the drive it
// covered.

#include "base/Date.h"
#include "base/EnumText.h"
#include "base/SharedList.h"
#include "data/StoredForm.h"
#include "model/FileRecord.h"
#include "model/MoleReport.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

enum class ScanCoverage { folder, fullDrive };

template <>
struct EnumTable<ScanCoverage> {
    static constexpr std::array entries{
        std::pair{ScanCoverage::folder, std::string_view("folder")},
        std::pair{ScanCoverage::fullDrive, std::string_view("fullDrive")},
    };
};

namespace ScanCoverages {
// "/" and the root of a mounted file system cover a whole drive; anything
// else, or a root whose mount state cannot be read, is a folder.
ScanCoverage forRoot(const std::filesystem::path& root);
} // namespace ScanCoverages

// One folder's total; identified by its path. The path is kept as plain text:
// a scan holds one of these per folder (millions on a whole drive), and a
// std::filesystem::path keeps every component as a string of its own, which
// costs ten times the path's text.
struct FolderUsage {
    std::string url;
    std::int64_t bytes = 0;
    std::int64_t fileCount = 0;

    std::string id() const { return url; }
    bool operator==(const FolderUsage&) const = default;
};

// The result of one native walk. Its copies share the lists of files and
// folders.
struct FileScan {
    SharedList<FileRecord> files;
    std::int64_t visited = 0;
    std::int64_t skipped = 0;
    bool truncated = false;
    double elapsed = 0;
    ScanCoverage coverage = ScanCoverage::folder;
    std::int64_t unreadable = 0;
    std::vector<std::string> unreadablePaths;
    SharedList<FolderUsage> folders;
    bool cancelled = false;

    bool operator==(const FileScan&) const = default;
};

// One finished scan as the application keeps and saves it.
struct ScanSnapshot {
    std::filesystem::path root;
    std::optional<MoleReport> mole;
    std::optional<std::string> moleIssue;
    FileScan native;
    Date date;

    bool operator==(const ScanSnapshot&) const = default;
};

stored::Fields<FolderUsage> storedFields(stored::Of<FolderUsage>);
// Appends the stored form of `folder` to `out`: the same text as
// stored::encode(folder), for the lists of a whole drive's folders.
void appendStoredForm(std::string& out, const FolderUsage& folder);
stored::Fields<FileScan> storedFields(stored::Of<FileScan>);
stored::Fields<ScanSnapshot> storedFields(stored::Of<ScanSnapshot>);

} // namespace dornave
