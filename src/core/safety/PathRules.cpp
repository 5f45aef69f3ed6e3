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

// Protected themselves, not their contents: the folders that hold every
// user's home or every mounted drive.
constexpr std::array<std::string_view, 7> kTopLevelPaths = {
    "/", "/Users", "/Volumes", "/home", "/media", "/mnt", "/run/media"};

constexpr std::array<std::string_view, 21> kSystemRoots = {
    "/System", "/Library", "/Applications", "/usr", "/bin",  "/sbin", "/etc",
    "/var",    "/private", "/dev",          "/opt", "/boot", "/lib",  "/lib32",
    "/lib64",  "/libx32",  "/proc",         "/sys", "/srv",  "/snap", "/lost+found"};

const std::set<std::string, std::less<>>& packageExtensions() {
    static const std::set<std::string, std::less<>> extensions = {
        "app",          "appex",        "bundle",       "framework",  "plugin",  "photoslibrary",
        "photolibrary", "musiclibrary", "sparsebundle", "pages",      "numbers", "key",
        "logicx",       "band",         "xcodeproj",    "xcworkspace"};
    return extensions;
}

bool isHidden(std::string_view component) {
    return component.size() > 0 && component.front() == '.' && component != "." &&
           component != "..";
}

// The path as the platform reports it for a folder URL: without trailing slashes.
std::string reportedPath(const fs::path& folder) {
    std::string path = folder.native();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string appendingComponent(const std::string& folder, std::string_view name) {
    return (folder == "/" ? std::string("/") : folder + "/") + std::string(name);
}

bool coversPath(std::string_view rule, std::string_view path) {
    return path == rule || isStrictlyInside(path, rule);
}

bool insideStandardized(std::string_view path, std::string_view root) {
    // An empty root would make every absolute path look inside it.
    return !root.empty() && isStrictlyInside(path, root);
}

} // namespace

bool isInside(const fs::path& url, const fs::path& root) {
    return insideStandardized(standardizedPath(url.native()), standardizedPath(root.native()));
}

bool isProtected(const fs::path& url) {
    const std::string p = standardizedPath(url.native());
    const std::string home = reportedPath(platform::homeFolder());
    for (const auto top : kTopLevelPaths) {
        if (p == top) {
            return true;
        }
    }
    if (p == home) {
        return false;
    }
    for (const auto root : kSystemRoots) {
        if (coversPath(root, p)) {
            return true;
        }
    }
    if (coversPath(appendingComponent(home, "Library"), p)) {
        return true;
    }
    // An XDG folder moved out of the home's dot-folders holds the same
    // application data as before, so it keeps the protection it had there.
    for (const auto& folder : platform::explicitXdgFolders()) {
        if (coversPath(folder.native(), p)) {
            return true;
        }
    }
    // Components of the path as written: a package named on the way in is
    // never entered, even when ".." later leaves it again.
    const std::vector<std::string> components = pathComponents(url.native());
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (packageExtensions().count(text::lowercased(pathExtension(components[i]))) != 0) {
            return true;
        }
    }
    return std::any_of(components.begin(), components.end(),
                       [](const std::string& component) { return isHidden(component); });
}

void rejectSymlinks(const fs::path& url) {
    const std::string s = standardizedPath(url.native());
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

void validateScanScope(const fs::path& url) {
    const std::string s = standardizedPath(url.native());
    struct stat st {};
    if (::stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw DornaveError::unsafePath(std::string(kScanScopeSentence));
    }
    rejectSymlinks(s);
}

void rejectTrashFolder(const fs::path& url) {
    if (platform::Trash::isInTrashFolder(url)) {
        throw DornaveError::unsafePath(kTrashFolderSentence);
    }
}

void validate(const FileRecord& file, const fs::path& root) {
    validateScanScope(root);
    const fs::path u = standardized(file.url);
    if (!isInside(u, root) || isProtected(u)) {
        throw DornaveError::unsafePath(std::string(kOutsideSentence));
    }
    // A name that is not UTF-8 could not be written to the activity history
    // without loss, so the file could never be found again by its receipt.
    if (!text::isValidUtf8(u.native())) {
        throw DornaveError::unsafePath(std::string(kNotUtf8Sentence));
    }
    rejectSymlinks(u);
    if (FileIdentity::read(u) != file.identity) {
        throw DornaveError::changedFile();
    }
}

} // namespace dornave::PathRules
