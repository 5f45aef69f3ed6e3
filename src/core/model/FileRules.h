#pragma once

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

    bool keeps(const std::filesystem::path& url) const { return matches(url, kept); }
    bool excludes(const std::filesystem::path& url) const { return matches(url, excluded); }

    // Equal when both sets hold the same paths up to canonical equivalence.
    bool operator==(const FileRules& other) const;

private:
    static bool matches(const std::filesystem::path& url, const std::set<std::string>& paths);
};

stored::Fields<FileRules> storedFields(stored::Of<FileRules>);

} // namespace dornave
