#include "safety/PathRules.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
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
constexpr std::string_view kNotUtf8Sentence =
    "This file\u2019s path contains bytes that aren\u2019t valid UTF-8, so it can\u2019t be "
    "moved safely. Rename it and scan again.";

bool insideStandardized(std::string_view path, std::string_view root) {
    // An empty root would make every absolute path look inside it.
    return !root.empty() && isStrictlyInside(path, root);
}

// `s` is standardized; a relative one is looked at from the working folder.
void rejectSymlinksIn(const std::string& s) {
    // Each prefix in turn, so that a link is refused before anything below it
    // is looked at.
    if (s == "/") {
        return;
    }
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
    struct stat st {};
    if (::stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw DornaveError::unsafePath(std::string(kScanScopeSentence));
    }
    rejectSymlinksIn(s);
}

} // namespace

bool isInside(const fs::path& url, const fs::path& root) {
    return insideStandardized(CleanPath::lexical(url.native()), CleanPath::lexical(root.native()));
}

void rejectSymlinks(const fs::path& url) {
    rejectSymlinksIn(CleanPath::lexical(url.native()));
}

void rejectSymlinks(const CleanPath& url) {
    rejectSymlinksIn(url.str());
}

void validateScanScope(const fs::path& url) {
    validateScanScopeOf(CleanPath::lexical(url.native()));
}

void validateScanScope(const CleanPath& url) {
    validateScanScopeOf(url.str());
}

void rejectTrashFolder(const fs::path& url) {
    if (platform::Trash::isInTrashFolder(url)) {
        throw DornaveError::unsafePath(kTrashFolderSentence);
    }
}

CleanPath validate(const FileRecord& file, const fs::path& root) {
    const std::optional<CleanPath> r = CleanPath::from(root.native());
    if (r) {
        validateScanScope(*r);
    } else {
        validateScanScope(root);
    }
    const CleanPath& u = file.url;
    if (!r || !u.isInside(*r) || isProtected(u)) {
        throw DornaveError::unsafePath(std::string(kOutsideSentence));
    }
    // A name that is not UTF-8 could not be written to the activity history
    // without loss, so the file could never be found again by its receipt.
    if (!u.isValidUtf8()) {
        throw DornaveError::unsafePath(std::string(kNotUtf8Sentence));
    }
    rejectSymlinks(u);
    if (FileIdentity::read(u.path()) != file.identity) {
        throw DornaveError::changedFile();
    }
    return u;
}

} // namespace dornave::PathRules
