#include "model/ProtectedPaths.h"

#include "base/FilePath.h"
#include "base/Text.h"
#include "platform/Folders.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::PathRules {

namespace fs = std::filesystem;

namespace {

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

// `p` is the standardized text of `written`.
bool isProtectedText(std::string_view p, std::string_view written) {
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
    const std::vector<std::string> components = pathComponents(written);
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (packageExtensions().count(text::lowercased(pathExtension(components[i]))) != 0) {
            return true;
        }
    }
    return std::any_of(components.begin(), components.end(),
                       [](const std::string& component) { return isHidden(component); });
}

} // namespace

bool isProtected(const fs::path& url) {
    return isProtectedText(CleanPath::lexical(url.native()), url.native());
}

bool isProtected(const CleanPath& url) {
    return isProtectedText(url.str(), url.str());
}

} // namespace dornave::PathRules
