#pragma once

// The user's kept and excluded paths, and how a path is matched against them.

#include "base/CleanPath.h"
#include "data/StoredForm.h"

#include <filesystem>
#include <set>
#include <string>

namespace dornave {

// The user's kept and excluded paths; an entry covers its own path and
// everything beneath it. Paths match with Unicode canonical equivalence, so a
// rule typed in one normal form covers the same name written in the other.
struct FileRules {
    std::set<std::string> kept;
    std::set<std::string> excluded;

    // A record's or cleanup item's path, already standardized.
    bool keeps(const CleanPath& url) const { return matches(url.str(), kept); }
    bool excludes(const CleanPath& url) const { return matches(url.str(), excluded); }
    // A path found on the way (a walk's entry, a tool's folder), standardized
    // here; one that is relative is compared as its standardized text.
    bool keeps(const std::filesystem::path& url) const { return matchesAny(url, kept); }
    bool excludes(const std::filesystem::path& url) const { return matchesAny(url, excluded); }

    // Equal when both sets hold the same paths up to canonical equivalence.
    bool operator==(const FileRules& other) const;

private:
    static bool matchesAny(const std::filesystem::path& url, const std::set<std::string>& paths);
    // `path` is standardized.
    static bool matches(std::string_view path, const std::set<std::string>& paths);
};

stored::Fields<FileRules> storedFields(stored::Of<FileRules>);

} // namespace dornave
