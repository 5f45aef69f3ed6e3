#pragma once

// Where cleanable storage lives. One set of tables serves discovery, the
// cleanup policy and the guarded restore alike, so an item counts as a cache,
// a build folder or a temporary item by the same rule wherever it is judged.
// The tables are built once on first use and read-only afterwards.

#include "model/CleanupCategory.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave::CleanupDiscovery {

// One AI tool's storage location.
struct Location {
    // The folder `relative` is taken from. The tools keep some of their data
    // in the desktop's configuration and cache folders on Linux.
    enum class Base {
        home,   // the home folder itself (dot-folders such as ".codex")
        config, // $XDG_CONFIG_HOME, else <home>/.config
        cache,  // $XDG_CACHE_HOME, else <home>/.cache
    };

    // Path below the base folder, components joined by "/".
    std::string relative;
    CleanupCategory category = CleanupCategory::caches;
    // Shown as the group's owner.
    std::string owner;
    Base base = Base::home;

    // The location's folder or file for the home folder `home`.
    std::filesystem::path url(const std::filesystem::path& home) const;

    bool operator==(const Location&) const = default;
};

// The base folders of a home folder: an absolute $XDG_CONFIG_HOME or
// $XDG_CACHE_HOME wins, else the folder below `home`.
std::filesystem::path configFolder(const std::filesystem::path& home);
std::filesystem::path cacheFolder(const std::filesystem::path& home);

// The 23 locations, in the order discovery visits them. Rows 1, 2, 7 and 10
// (Codex sessions, archived sessions, Claude projects, Claude versions) are
// listed item by item; every other row is one group.
const std::vector<Location>& locations();

// Build and dependency folder names, exact and case-sensitive.
const std::set<std::string>& artifactNames();
// Project marker file names, in the order isProject tests them.
const std::vector<std::string>& manifests();
// Folder extensions (exact) that the project walk never enters.
const std::set<std::string>& packageLikeExtensions();

// Whether `folder` holds a project marker (any item, links followed) or has a
// direct child with the extension "xcodeproj" among its first 4,096 entries.
// Never throws; anything unreadable answers false.
bool isProject(const std::filesystem::path& folder);

// "/tmp" and the resolved temporary folder ($TMPDIR), without duplicates.
// Evaluated afresh on every call.
std::vector<std::filesystem::path> defaultTemporaryRoots();

// Whether `url` is a Trash folder (".Trash", ".Trash-<uid>", the data home's
// "Trash") or lies in one; nothing in a Trash is ever offered for cleanup.
// Judged by the path's text alone.
bool isTrashItem(const std::filesystem::path& url);

// The application's data folder, which is never offered; unset, or given
// none, it is the data home's "Dornave". The store sets it once at launch.
void setDataFolder(std::optional<std::filesystem::path> folder);
std::filesystem::path dataFolder();

// Whether `url` may never be offered, whatever root it was found under: the
// home folder or a folder that holds it, the data folder, a folder that holds
// it or anything in it, a Trash item or a folder that holds the home Trash.
// Paths are compared as given and with links resolved.
bool neverOffered(const std::filesystem::path& url, const std::filesystem::path& home);

} // namespace dornave::CleanupDiscovery
