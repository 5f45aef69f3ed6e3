/*
 * Turns a scan's folder sizes into what the storage browser draws, keeping no state between calls.
 * The sorted result of children feeds the rest: slices, rows and colorIndex take a folder's place
 * in that list as its rank, so an unsorted list would colour the wrong folders. total supplies the
 * base that shares and colours are measured against, and rows hands a top folder's colour down to
 * what lies under it. Paths are compared as text, so a folder is cleaned before it is looked up.
 */
#include "screens/storagebrowser/StorageBrowserModel.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "safety/PathRules.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace dornave::ui::StorageBrowser {

namespace {

// Ranks 0 to 6 can be named, which leaves 7 for the grouped rest and 8 for loose files. Raising
// kNamedSlices alone would give a named folder the index of kOtherFolders.
constexpr std::size_t kNamedSlices = 7;
constexpr double kSliceShare = 0.03;
constexpr int kOtherFolders = 7;
constexpr int kLooseFiles = 8;

double shareOf(std::int64_t bytes, std::int64_t total) {
    // The floor of 1 avoids a division by zero: 0 of 0 gives 0.
    return static_cast<double>(bytes) / static_cast<double>(std::max<std::int64_t>(total, 1));
}

std::int64_t sumOf(const std::vector<FolderUsage>& folders) {
    return saturatingSum(folders, [](const FolderUsage& folder) { return folder.bytes; });
}

QString fromPath(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

} // namespace

std::filesystem::path current(const std::optional<std::filesystem::path>& browsing,
                              const std::optional<ScanSnapshot>& snapshot,
                              const std::filesystem::path& root) {
    if (browsing) {
        return *browsing;
    }
    return snapshot ? snapshot->root : root;
}

std::optional<FolderUsage> usage(const std::optional<ScanSnapshot>& snapshot,
                                 const std::filesystem::path& folder) {
    if (!snapshot) {
        return std::nullopt;
    }
    const std::string path = CleanPath::lexical(folder.native());
    for (const auto& entry : snapshot->native.folders) {
        if (entry.url == path) {
            return entry;
        }
    }
    return std::nullopt;
}

std::vector<FolderUsage> children(const FolderIndex& index, const std::filesystem::path& folder) {
    const auto found = index.find(CleanPath::lexical(folder.native()));
    if (found == index.end()) {
        return {};
    }
    // Only this copy is sorted, the index stays as it is. The tie on url settles the order of
    // equal sizes: toggleRow lays the table out again and matches by row number, so they must not
    // change places between calls.
    std::vector<FolderUsage> sorted = found->second;
    std::sort(sorted.begin(), sorted.end(), [](const FolderUsage& a, const FolderUsage& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.url < b.url;
    });
    return sorted;
}

std::int64_t total(const std::optional<FolderUsage>& usage,
                   const std::vector<FolderUsage>& children) {
    // Taking the larger keeps a subfolder's share from passing 100% when the folder is not listed,
    // or is listed with less than its parts.
    return std::max(usage ? usage->bytes : 0, sumOf(children));
}

QString folderShare(std::int64_t bytes, std::int64_t total) {
    const double share = shareOf(bytes, total);
    if (bytes > 0 && share < 0.001) {
        return QStringLiteral("<0.1%");
    }
    // Working in tenths of a percent decides whether a decimal is shown: 125 of 1000 gives 125
    // tenths and "12.5", 120 gives 120 tenths and "12".
    const double tenths = std::round(share * 1000.0);
    const QLocale locale;
    const QString number = std::fmod(tenths, 10.0) == 0.0
                               ? locale.toString(static_cast<qlonglong>(tenths / 10.0))
                               : locale.toString(tenths / 10.0, 'f', 1);
    return number + QLatin1Char('%');
}

int colorIndex(std::size_t position, std::int64_t bytes, std::int64_t total) {
    // Both tests must pass: a third folder with 2 of 100 bytes misses the 3 % and joins the
    // others, as does an eighth one with 10 of 100.
    return position < kNamedSlices && shareOf(bytes, total) >= kSliceShare
               ? static_cast<int>(position)
               : kOtherFolders;
}

std::vector<FolderSlice> slices(const std::vector<FolderUsage>& children, std::int64_t total) {
    std::vector<FolderSlice> result;
    std::int64_t rest = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const FolderUsage& child = children[i];
        const int color = colorIndex(i, child.bytes, total);
        if (color == kOtherFolders) {
            rest = saturatingAdd(rest, child.bytes);
        } else {
            result.push_back({child.url, displayName(child.url), child.bytes, color});
        }
    }
    if (rest > 0) {
        result.push_back({"other", QStringLiteral("Other folders"), rest, kOtherFolders});
    }
    // With a total of 100 and subfolders of 50, 30, 2 and 1, the first two are named, 3 go to the
    // rest and 100 - 83 = 17 lie loose.
    if (const std::int64_t loose = saturatingSub(total, sumOf(children)); loose > 0) {
        result.push_back({"files", QStringLiteral("Files in this folder"), loose, kLooseFiles});
    }
    return result;
}

QColor sliceColor(int colorIndex) {
    return colorIndex == kLooseFiles ? Theme::well() : Theme::folderColor(colorIndex);
}

QString sliceHelp(const FolderSlice& slice, std::int64_t total) {
    return QStringLiteral("%1: %2 (%3)")
        .arg(oneLine(slice.name), QString::fromStdString(Format::bytes(slice.bytes)),
             folderShare(slice.bytes, total));
}

QString sliceAccessibleName(const FolderSlice& slice, std::int64_t total) {
    return QStringLiteral("%1, %2, %3 of this folder")
        .arg(oneLine(slice.name), QString::fromStdString(Format::bytes(slice.bytes)),
             folderShare(slice.bytes, total));
}

QString legendText(const FolderSlice& slice, std::int64_t total) {
    return oneLine(slice.name) + QStringLiteral(" \u00b7 ") + folderShare(slice.bytes, total);
}

std::vector<FolderRow> rows(const std::vector<FolderUsage>& children, std::int64_t total,
                            const FolderIndex& index, const std::set<std::string>& expanded) {
    std::vector<FolderRow> result;
    std::vector<FolderRow> stack;
    // The stack gives back the last entry first, so siblings are pushed in reverse. With A open
    // over A1 and A2, and B beside it, the stack goes B, A, then B, A2, A1, and the rows come out
    // as A, A1, A2, B.
    for (std::size_t i = children.size(); i-- > 0;) {
        stack.push_back({children[i], 0, colorIndex(i, children[i].bytes, total)});
    }
    while (!stack.empty()) {
        FolderRow row = std::move(stack.back());
        stack.pop_back();
        if (expanded.contains(row.folder.url)) {
            const auto subfolders = StorageBrowser::children(index, row.folder.url);
            for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub) {
                stack.push_back({*sub, row.depth + 1, row.color});
            }
        }
        // Moved only now, since the lookup and the subfolders' depth and colour above still read
        // it.
        result.push_back(std::move(row));
    }
    return result;
}

std::vector<std::filesystem::path> breadcrumbs(const std::optional<ScanSnapshot>& snapshot,
                                               const std::filesystem::path& folder) {
    if (!snapshot) {
        return {};
    }
    const std::filesystem::path root = standardized(snapshot->root);
    std::vector<std::filesystem::path> trail{standardized(folder)};
    // Climbs from the folder to the root: /data/a/b under /data yields b, a and data, turned round
    // below. A folder outside the root stops at once.
    while (trail.back() != root && PathRules::isInside(trail.back(), root)) {
        trail.push_back(trail.back().parent_path());
    }
    std::reverse(trail.begin(), trail.end());
    return trail;
}

QString breadcrumbTitle(const std::filesystem::path& folder) {
    return oneLine(QString::fromStdString(Format::location(standardized(folder))));
}

std::vector<FileRecord> matchingFiles(const std::vector<FileRecord>& files,
                                      const std::filesystem::path& folder) {
    const std::string path = CleanPath::lexical(folder.native());
    std::vector<FileRecord> result;
    for (const auto& file : files) {
        // A scan's paths are already standardized: their parent is the text
        // before the last "/", read in place. Only a path that could hold a
        // "." or ".." component or a doubled "/" is parsed.
        const std::string_view text = file.url.native();
        const std::size_t slash = text.rfind('/');
        const bool plain = slash != std::string_view::npos && text.size() > slash + 1 &&
                           text.find("/.") == std::string_view::npos &&
                           text.find("//") == std::string_view::npos;
        // A slash at 0 means a file right under "/", whose parent would otherwise come out as
        // empty text.
        const bool inside = plain ? (slash == 0 ? path == "/" : text.substr(0, slash) == path)
                                  : file.url.parent() == path;
        if (inside) {
            result.push_back(file);
        }
    }
    return result;
}

QString integerText(std::int64_t count) {
    return QLocale().toString(static_cast<qlonglong>(count));
}

QString fileCountText(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 file") : integerText(count) + QStringLiteral(" files");
}

bool isPartial(const ScanSnapshot& snapshot) {
    return snapshot.native.cancelled || snapshot.native.truncated || snapshot.native.unreadable > 0;
}

QString emptyText(bool hasSnapshot) {
    return hasSnapshot
               ? QStringLiteral("No subfolders or matching files. Smaller files are included in "
                                "the total above.")
               : QStringLiteral("Scan a folder to see its storage usage.");
}

QString displayName(std::string_view path) {
    return oneLine(fromPath(lastPathComponent(path)));
}

QString actionText(const QString& text) {
    QString doubled = text;
    // Qt reads a single "&" in such texts as the mark of a shortcut letter, so "R&D" has to become
    // "R&&D".
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace dornave::ui::StorageBrowser
