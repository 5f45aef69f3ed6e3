#include "cleanup/CleanupService.h"

#include "base/Cancellation.h"
#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupLocations.h"
#include "cleanup/CleanupMeasurement.h"
#include "cleanup/CleanupPolicy.h"
#include "platform/HeldPath.h"
#include "platform/ProcessRunner.h"
#include "platform/Trash.h"
#include "safety/PathRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

namespace dornave::CleanupService {

namespace fs = std::filesystem;

namespace {

CleanupManifest remeasure(const fs::path& url, std::stop_token stop) {
    return CleanupDiscovery::measure(url, CleanupDiscovery::kRecheckEntryLimit,
                                     CleanupDiscovery::recheckDeadline(), false, std::move(stop));
}

// Whether a Git folder or file lies in `folder` or a folder above it, up to
// and including the home folder; a folder outside the home folder is never
// looked at.
bool hasGitAncestor(const CleanPath& folder, const fs::path& home) {
    const std::string homePath = CleanPath::lexical(home.native());
    std::string current(folder.str());
    for (;;) {
        if (current != homePath && !isStrictlyInside(current, homePath)) {
            return false;
        }
        struct stat st {};
        // Existence follows links: a linked ".git" (a worktree's) counts.
        if (::stat((fs::path(current) / ".git").c_str(), &st) == 0) {
            return true;
        }
        if (current == homePath) {
            return false;
        }
        current = fs::path(current).parent_path().native();
    }
}

fs::path gitProgram() {
    for (const char* candidate : kGitPrograms) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return kGitPrograms[0]; // its launch error names the program looked for first
}

// Git lists the tracked files at or below the item. Its own configuration
// cannot start a program here: the file-system monitor and hooks are
// switched off, the caller's GIT_* variables are dropped and the item's name
// is a literal path, never a pattern.
void refuseTrackedFiles(const fs::path& item, std::stop_token stop) {
    ProcessRequest request;
    request.executable = gitProgram();
    request.arguments = {"-c", "core.fsmonitor=false",      "-c",       "core.hooksPath=/dev/null",
                         "-C", item.parent_path().native(), "ls-files", "-z",
                         "--", item.filename().native()};
    request.timeout = kGitTimeLimit;
    request.removedVariablePrefixes = {"GIT_"};
    request.environmentOverrides = {{"GIT_ATTR_NOSYSTEM", "1"}, {"GIT_LITERAL_PATHSPECS", "1"}};
    if (!MoleClient::run(request, false, std::move(stop)).empty()) {
        throw DornaveError::unsafePath(kGitTrackedSentence);
    }
}

void askPolicy(const CleanupGroup& group, int olderDays, const FileRules& rules,
               const std::optional<CleanupActivity>& snapshot, const fs::path& home,
               const std::vector<fs::path>& temporaryRoots) {
    if (const auto message = CleanupPolicy::reason(group, olderDays, rules, snapshot, home,
                                                   temporaryRoots, Date::now())) {
        throw DornaveError::unsafePath(*message);
    }
}

// Whether a plain or Claude item may lie at `original` again.
bool placeAllows(const CleanupRecovery& recovery, const CleanPath& original, const fs::path& home) {
    if (!recovery.action) {
        return CleanupPolicy::allowed(original, recovery.category, home,
                                      CleanupDiscovery::defaultTemporaryRoots());
    }
    if (recovery.action->as<AICleanupAction::ClaudeTranscript>() != nullptr) {
        return AIStorage::claudeTranscript(original.path(), home, false);
    }
    if (recovery.action->as<AICleanupAction::ClaudeVersion>() != nullptr) {
        return AIStorage::claudeVersion(original.path(), home);
    }
    return false; // the owning tool's items come back through the tool
}

// Whether the folder held for the move is still the one its recorded path
// names, reached again without following links. A project folder renamed
// away, with a new one made at its old name, fails this: checks by path would
// look at the new folder while the move acts on the held one.
bool heldIsAtItsPath(const platform::HeldPath& held) {
    struct stat kept {};
    if (::fstat(held.parent.get(), &kept) != 0) {
        return false;
    }
    try {
        const platform::UniqueFd now = platform::openFolderChain(held.parentPath);
        struct stat there {};
        return ::fstat(now.get(), &there) == 0 && there.st_dev == kept.st_dev &&
               there.st_ino == kept.st_ino;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

TrashReceipt move(const CleanupGroup& group, int olderDays, const FileRules& rules,
                  const fs::path& home, const std::vector<fs::path>& temporaryRoots,
                  const ActivitySource& activity, std::stop_token stop,
                  const platform::Trash::RecordMove& record) {
    throwIfCancelled(stop);
    if (group.action && group.action->usesOwnerTool()) {
        throw DornaveError::unsafePath(kOwnerToolSentence);
    }
    const ActivitySource snapshot =
        activity ? activity : [](std::stop_token s) { return CleanupActivity::read(std::move(s)); };

    askPolicy(group, olderDays, rules, snapshot(stop), home, temporaryRoots);
    const CleanPath& item = group.url;
    PathRules::rejectSymlinks(item);
    if (group.category == CleanupCategory::builds && hasGitAncestor(group.url.parent(), home)) {
        refuseTrackedFiles(group.url.path(), stop);
    }

    // Held from here on: whatever happens to the path, the rename acts on the
    // folder opened now, and only on the item measured below.
    const platform::HeldPath held = platform::openParentChain(item);
    const platform::ItemIdentity expected = platform::ItemIdentity::of(
        platform::statAt(held.parent.get(), held.name, group.url.path()));
    const CleanupManifest fresh = remeasure(group.url.path(), stop);
    throwIfCancelled(stop); // a walk that was stopped is no sign of a change
    if (fresh != group.manifest ||
        !expected.matches(CleanupDiscovery::metadata(group.url.path()))) {
        throw DornaveError::changedFile();
    }

    askPolicy(group, olderDays, rules, snapshot(stop), home, temporaryRoots);
    PathRules::rejectSymlinks(item);
    // The checks above read the path: they judged the held item only if the
    // path still leads to it.
    if (!heldIsAtItsPath(held)) {
        throw DornaveError::changedFile();
    }
    throwIfCancelled(stop);
    const platform::Trash::TrashedItem moved = platform::Trash::moveToTrash(held, expected, record);
    fs::path left = held.path();
    if (!heldIsAtItsPath(held)) {
        // The folder moved while the item left it: the receipt and the Trash
        // information would name a place the item never was. Put it back.
        bool putBack = false;
        try {
            platform::Trash::restore(platform::actionPath(moved.filesPath), expected, held);
            putBack = true;
        } catch (const std::exception&) {
        }
        if (putBack) {
            throw DornaveError::changedFile();
        }
        // Still in the Trash: the receipt names the folder it actually left.
        if (const auto now = platform::heldFolderPath(held.parent.get())) {
            left = *now / held.name;
        }
    }

    // The item is in the Trash: nothing after this point fails the move, and
    // the measurement is not cut short by a cancellation.
    std::optional<CleanupRecovery> recovery = recoveryInTrash(
        CleanupRecovery{group.category, group.manifest, group.action}, moved.filesPath);
    return TrashReceipt::make(left.native(), moved.filesPath.native(), group.manifest.bytes,
                              std::nullopt, std::move(recovery), std::nullopt,
                              group.manifest.allocatedBytes);
}

std::optional<CleanupRecovery> recoveryInTrash(const CleanupRecovery& moved,
                                               const fs::path& trashed) {
    try {
        const CleanupManifest inTrash = remeasure(trashed, {});
        if (inTrash.complete) {
            return CleanupRecovery{moved.category, inTrash, moved.action};
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void restore(const TrashReceipt& receipt, const fs::path& home) {
    const std::optional<CleanPath>& recordedOriginal = receipt.originalPath.checked();
    const std::optional<CleanPath>& recordedTrashed = receipt.trashPath.checked();
    if (!receipt.cleanup || receipt.restoredAt || !recordedOriginal || !recordedTrashed) {
        throw DornaveError::changedFile();
    }
    const CleanPath& original = *recordedOriginal;
    const CleanPath& trashed = *recordedTrashed;
    if (!placeAllows(*receipt.cleanup, original, home) || !platform::Trash::isTrashItem(trashed)) {
        throw DornaveError::changedFile();
    }
    // The identity is read before the measurement, so the item renamed below
    // is the one that was measured.
    const struct stat before = CleanupDiscovery::metadata(trashed.path());
    if (remeasure(trashed.path(), {}) != receipt.cleanup->manifest) {
        throw DornaveError::changedFile();
    }
    PathRules::rejectSymlinks(original.parent());
    struct stat there {};
    if (::lstat(original.c_str(), &there) == 0) {
        throw DornaveError::unsafePath(kOccupiedSentence);
    }
    const platform::HeldPath destination = platform::openParentChain(original);
    try {
        platform::Trash::restore(trashed, platform::ItemIdentity::of(before), destination);
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::file_exists) {
            throw DornaveError::unsafePath(kOccupiedSentence); // taken in the meantime
        }
        throw;
    }
}

} // namespace dornave::CleanupService
