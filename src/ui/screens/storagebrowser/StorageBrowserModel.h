#pragma once

// What the storage browser shows, as plain functions of the store's values:
// the shown folder, its subfolders in order, the share bar, the folder
// table's rows, the breadcrumbs and the files that lie directly in the
// folder. Recomputed from the store on every refresh; nothing is cached.

#include "model/FileRecord.h"
#include "model/FileScan.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dornave::ui::StorageBrowser {

using FolderIndex = std::unordered_map<std::string, std::vector<FolderUsage>>;

// The browsed folder, else the shown scan's root, else the store's root.
std::filesystem::path current(const std::optional<std::filesystem::path>& browsing,
                              const std::optional<ScanSnapshot>& snapshot,
                              const std::filesystem::path& root);

// The shown folder's own total in the scan; none without a scan or when the
// scan does not list the folder.
std::optional<FolderUsage> usage(const std::optional<ScanSnapshot>& snapshot,
                                 const std::filesystem::path& folder);

// The folder's subfolders in the index, largest first, equal sizes by path.
std::vector<FolderUsage> children(const FolderIndex& index, const std::filesystem::path& folder);

// What the shares are taken of: the folder's total, or the sum of its
// subfolders when that is larger.
std::int64_t total(const std::optional<FolderUsage>& usage,
                   const std::vector<FolderUsage>& children);

// "<0.1%" for a sliver, else the share rounded to one decimal, then "%".
QString folderShare(std::int64_t bytes, std::int64_t total);

struct FolderSlice {
    std::string id; // the subfolder's path, "other" or "files"
    QString name;
    std::int64_t bytes = 0;
    int colorIndex = 0; // 0-6 a subfolder, 7 "Other folders", 8 "Files in this folder"

    bool operator==(const FolderSlice&) const = default;
};

// The share bar: the seven largest subfolders of at least 3 % each, then the
// rest of the subfolders, then what lies loose in the folder. Empty exactly
// when the total is 0.
std::vector<FolderSlice> slices(const std::vector<FolderUsage>& children, std::int64_t total);
// The colour index of the subfolder at `position` (the slice rule).
int colorIndex(std::size_t position, std::int64_t bytes, std::int64_t total);
// Index 8 is the well; the others are the folder colours.
QColor sliceColor(int colorIndex);
QString sliceHelp(const FolderSlice& slice, std::int64_t total);
QString sliceAccessibleName(const FolderSlice& slice, std::int64_t total);
QString legendText(const FolderSlice& slice, std::int64_t total);

struct FolderRow {
    FolderUsage folder;
    int depth = 0;
    int color = 0;

    bool operator==(const FolderRow&) const = default;
};

// The folder table in display order: the shown folder's subfolders, each
// expanded one followed at once by its own subfolders. Expanded paths below
// a collapsed folder stay in `expanded` and take effect when it opens.
std::vector<FolderRow> rows(const std::vector<FolderUsage>& children, std::int64_t total,
                            const FolderIndex& index, const std::set<std::string>& expanded);

// From the scan's root down to the shown folder; the folder alone when it
// lies outside the root; empty without a scan.
std::vector<std::filesystem::path> breadcrumbs(const std::optional<ScanSnapshot>& snapshot,
                                               const std::filesystem::path& folder);
// "Startup disk" for "/", else the last component.
QString breadcrumbTitle(const std::filesystem::path& folder);

// The listed files that lie directly in the folder, in the store's order.
std::vector<FileRecord> matchingFiles(const std::vector<FileRecord>& files,
                                      const std::filesystem::path& folder);

// "1 file", "0 files", "1,234 files".
QString fileCountText(std::int64_t count);
QString integerText(std::int64_t count);
// A scan that stopped early, was cut short or met unreadable entries.
bool isPartial(const ScanSnapshot& snapshot);
QString emptyText(bool hasSnapshot);

// The last component of a path, for showing.
QString displayName(std::string_view path);
// An outside name in an action's or menu's text: "&" stays a character.
QString actionText(const QString& text);

} // namespace dornave::ui::StorageBrowser
