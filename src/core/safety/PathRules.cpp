#include "safety/PathRules.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "model/FileIdentity.h"
#include "model/FileRecord.h"
#include "platform/Folders.h"
#include "platform/HeldPath.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dornave::PathRules {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSymlinkSentence = platform::kLinkedComponentSentence;
constexpr std::string_view kScanScopeSentence = "Choose an existing folder to scan.";
constexpr std::string_view kOutsideSentence =
    "This file is outside the scan folder, protected, or reached through a symbolic link.";

bool insideStandardized(std::string_view path, std::string_view root) {
    // An empty root would make every absolute path look inside it.
    return !root.empty() && isStrictlyInside(path, root);
}

// `s` is standardized; a relative one is looked at from the working folder.
void rejectSymlinksIn(const std::string& s) {
    if (s == "/") {
        return;
    }
    // An absolute path is walked on descriptors, one folder at a time, so a
    // path of any length can be checked: the system refuses a path longer
    // than PATH_MAX in one call.
    if (const std::optional<CleanPath> clean = CleanPath::from(s)) {
        const platform::HeldPath held = platform::openParentChain(*clean);
        if (S_ISLNK(platform::statAt(held.parent.get(), held.name, clean->path()).st_mode)) {
            throw DornaveError::unsafePath(std::string(kSymlinkSentence));
        }
        return;
    }
    // Each prefix in turn, so that a link is refused before anything below it
    // is looked at.
    std::size_t end = (!s.empty() && s.front() == '/') ? s.find('/', 1) : s.find('/');
    for (;;) {
        const std::string prefix = s.substr(0, end);
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) {
            throw platform::fileError("Couldn\u2019t read the item\u2019s attributes", prefix,
                                      errno);
        }
        if (S_ISLNK(st.st_mode)) {
            throw DornaveError::unsafePath(std::string(kSymlinkSentence));
        }
        if (end == std::string::npos) {
            return;
        }
        end = s.find('/', end + 1);
    }
}

void validateScanScopeOf(const std::string& s) {
    const std::optional<CleanPath> clean = CleanPath::from(s);
    if (!clean) {
        struct stat st {};
        if (::stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            throw DornaveError::unsafePath(std::string(kScanScopeSentence));
        }
        rejectSymlinksIn(s);
        return;
    }
    // Opened folder by folder, as the step that follows will open it.
    try {
        platform::openFolderChain(*clean);
    } catch (const DornaveError&) {
        // A link on the way: a link to a folder is refused as a link, one to
        // anything else (or to nothing) as no folder at all.
        struct stat st {};
        if (::stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            throw DornaveError::unsafePath(std::string(kScanScopeSentence));
        }
        throw;
    } catch (const fs::filesystem_error&) {
        throw DornaveError::unsafePath(std::string(kScanScopeSentence));
    }
}

} // namespace

bool isInside(const fs::path& url, const fs::path& root) {
    return insideStandardized(CleanPath::lexical(url.native()), CleanPath::lexical(root.native()));
}

void rejectSymlinks(const fs::path& url) {
    rejectSymlinksIn(CleanPath::lexical(url.native()));
}

void rejectSymlinks(const CleanPath& url) {
    rejectSymlinksIn(std::string(url.str()));
}

void validateScanScope(const fs::path& url) {
    validateScanScopeOf(CleanPath::lexical(url.native()));
}

void validateScanScope(const CleanPath& url) {
    validateScanScopeOf(std::string(url.str()));
}

void rejectTrashFolder(const fs::path& url) {
    if (platform::Trash::isInTrashFolder(url)) {
        throw DornaveError::unsafePath(kTrashFolderSentence);
    }
}

CleanPath checkedRoot(const fs::path& root) {
    std::optional<CleanPath> checked = CleanPath::from(root.native());
    if (!checked) {
        throw DornaveError::unsafePath(std::string(kOutsideSentence));
    }
    return std::move(*checked);
}

CleanPath validate(const FileRecord& file, const CleanPath& root) {
    validateScanScope(root);
    const CleanPath& u = file.url;
    if (!u.isInside(root) || isProtected(u)) {
        throw DornaveError::unsafePath(std::string(kOutsideSentence));
    }
    rejectSymlinks(u);
    if (FileIdentity::read(u.path()) != file.identity) {
        throw DornaveError::changedFile();
    }
    return u;
}

} // namespace dornave::PathRules
