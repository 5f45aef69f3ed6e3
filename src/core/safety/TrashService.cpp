#include "safety/TrashService.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "platform/HeldPath.h"
#include "platform/Trash.h"
#include "safety/DuplicateFinder.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace dornave {

namespace fs = std::filesystem;

TrashReceipt TrashReceipt::make(RecordedPath originalPath, RecordedPath trashPath,
                                std::int64_t bytes, std::optional<FileIdentity> identity,
                                std::optional<CleanupRecovery> cleanup,
                                std::optional<std::string> operation,
                                std::optional<std::int64_t> allocatedBytes) {
    return TrashReceipt{Uuid::random(),
                        Date::now(),
                        std::move(originalPath),
                        std::move(trashPath),
                        bytes,
                        std::move(identity),
                        std::nullopt,
                        std::move(cleanup),
                        std::move(operation),
                        allocatedBytes};
}

std::int64_t TrashReceipt::countedBytes() const {
    return countedSize(bytes, allocatedBytes);
}

namespace {
// The text as stored, whatever it is: checking it is the receipt's own step.
// A place whose name is not UTF-8 is stored as its file URL.
struct RecordedText {
    static RecordedPath read(const Json& j) { return stored::PathText::read(j); }
    static Json write(const RecordedPath& path) { return stored::pathText(path.text()); }
};
} // namespace

stored::Fields<TrashReceipt> storedFields(stored::Of<TrashReceipt>) {
    static constexpr stored::Field<TrashReceipt> fields[] = {
        stored::field<&TrashReceipt::id>("id"),
        stored::field<&TrashReceipt::date>("date"),
        stored::field<&TrashReceipt::originalPath, RecordedText>("originalPath"),
        stored::field<&TrashReceipt::trashPath, RecordedText>("trashPath"),
        stored::field<&TrashReceipt::bytes>("bytes"),
        stored::field<&TrashReceipt::identity>("identity"),
        stored::field<&TrashReceipt::restoredAt>("restoredAt"),
        stored::field<&TrashReceipt::cleanup>("cleanup"),
        stored::field<&TrashReceipt::operation>("operation"),
        stored::field<&TrashReceipt::allocatedBytes>("allocatedBytes"),
    };
    return fields;
}

namespace TrashService {

namespace {
// Lexically, or once its links are resolved (a retained copy may be reached
// through a linked folder).
bool liesInTrash(const fs::path& path) {
    if (isTrashLocation(path)) {
        return true;
    }
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return !ec && isTrashLocation(real);
}

// Whether the folder that held the item is gone. Opened folder by folder, so
// a path of any length is answered; any other failure is the scope check's
// to name.
bool folderIsGone(const CleanPath& folder) {
    try {
        platform::openFolderChain(folder);
    } catch (const fs::filesystem_error& e) {
        return e.code() == std::errc::no_such_file_or_directory;
    } catch (const DornaveError&) {
        return false;
    }
    return false;
}

bool isOccupied(const platform::HeldPath& place) {
    struct stat st {};
    return ::fstatat(place.parent.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
} // namespace

TrashReceipt move(const FileRecord& file, const CleanPath& root, const FileRules& rules,
                  const std::optional<FileRecord>& retainedCopy, std::stop_token stop,
                  const platform::Trash::RecordMove& record) {
    if (rules.keeps(file.url) || rules.excludes(file.url)) {
        throw DornaveError::unsafePath(kCoveredByRuleSentence);
    }
    if (retainedCopy) {
        // A copy in the Trash is on its way out: it retains nothing.
        if (liesInTrash(retainedCopy->url.path())) {
            throw DornaveError::unsafePath(kRetainedInTrashSentence);
        }
        if (!DuplicateFinder::identical(file, *retainedCopy, stop)) {
            throw DornaveError::unsafePath(kRetainedNotVerifiedSentence);
        }
    }
    // The path that was checked is the path that moves, and the path recorded.
    const CleanPath checked = PathRules::validate(file, root);
    const platform::HeldPath held = platform::openParentChain(checked);
    const platform::Trash::TrashedItem moved =
        platform::Trash::moveToTrash(held, file.identity.itemIdentity(), record);
    // What landed was checked against the scanned identity, so this is the
    // identity of the file that was reviewed.
    return TrashReceipt::make(checked, moved.filesPath.native(), file.bytes,
                              FileIdentity::fromStat(moved.landed), std::nullopt, std::nullopt,
                              file.allocatedBytes);
}

void restore(const TrashReceipt& receipt) {
    // A cleanup item is proven by its tree's manifest, never by an identity.
    const std::optional<CleanPath>& storedOriginal = receipt.originalPath.checked();
    const std::optional<CleanPath>& storedTrashed = receipt.trashPath.checked();
    if (receipt.cleanup || receipt.restoredAt || !receipt.identity || !storedOriginal ||
        !storedTrashed) {
        throw DornaveError::unsafePath(kNotRestorableSentence);
    }
    const CleanPath& original = *storedOriginal;
    const CleanPath& trashed = *storedTrashed;
    // Only a direct child of a Trash's "files" folder: anything deeper is
    // part of a trashed folder, whose own "info" is the user's.
    if (PathRules::isProtected(original) || !platform::Trash::isTrashItem(trashed)) {
        throw DornaveError::unsafePath(kNotRestorableSentence);
    }
    PathRules::rejectSymlinks(trashed);
    // A scan's sentence would tell the user to choose a folder; the folder
    // the file came from is what is missing.
    if (folderIsGone(original.parent())) {
        throw DornaveError::unsafePath(kOriginalFolderGoneSentence);
    }
    PathRules::validateScanScope(original.parent());
    if (FileIdentity::read(trashed.path()) != *receipt.identity) {
        throw DornaveError::unsafePath(kNotTheMovedItemSentence);
    }
    // The checks above give the sentences; the held folder below makes the
    // step itself immune to a folder swapped for a link in the meantime.
    const platform::HeldPath destination = platform::openParentChain(original);
    if (isOccupied(destination)) {
        throw DornaveError::unsafePath(kOccupiedSentence);
    }
    try {
        platform::Trash::restore(trashed, receipt.identity->itemIdentity(), destination);
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::file_exists) {
            throw DornaveError::unsafePath(kOccupiedSentence); // appeared in the meantime
        }
        throw;
    } catch (const DornaveError& e) {
        // Swapped for another item in the meantime: said as a restore.
        if (e.kind() == DornaveError::Kind::changedFile) {
            throw DornaveError::unsafePath(kNotTheMovedItemSentence);
        }
        throw;
    }
}

bool isTrashLocation(const fs::path& url) {
    return platform::Trash::isInsideTrash(url);
}

bool holdsRecordedItem(const TrashReceipt& receipt) {
    if (receipt.trashPath.empty()) {
        return false;
    }
    const fs::path item(receipt.trashPath.text());
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0 || !isTrashLocation(item)) {
        return false;
    }
    return !receipt.identity || receipt.identity->itemIdentity().matches(st);
}

} // namespace TrashService
} // namespace dornave
