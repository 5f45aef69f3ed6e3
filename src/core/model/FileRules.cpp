#include "model/FileRules.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Text.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace dornave {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The strictly-beneath test of the path rules. A rule path that is not
// absolute (an empty entry, say) names no folder and covers nothing beneath.
bool beneath(std::string_view path, const std::string& rulePath) {
    if (rulePath.empty() || rulePath.front() != '/') {
        return false;
    }
    const std::string prefix = rulePath == "/" ? rulePath : rulePath + "/";
    return startsWith(path, prefix) && path != rulePath;
}

std::set<std::string> normalized(const std::set<std::string>& paths) {
    std::set<std::string> out;
    for (const auto& path : paths) {
        out.insert(text::nfc(path));
    }
    return out;
}

} // namespace

bool FileRules::matchesAny(const std::filesystem::path& url, const std::set<std::string>& paths) {
    // Asked for every scanned file: with no rules, nothing may be computed.
    return !paths.empty() && matches(CleanPath::lexical(url.native()), paths);
}

bool FileRules::matches(std::string_view path, const std::set<std::string>& paths) {
    if (paths.empty()) {
        return false;
    }
    const bool asciiPath = text::isAscii(path);
    std::optional<std::string> composedPath; // made only when a comparison needs it
    for (const auto& entry : paths) {
        if (entry == path) {
            return true;
        }
        const std::string rulePath = CleanPath::lexical(entry);
        if (asciiPath && text::isAscii(entry)) {
            if (beneath(path, rulePath)) {
                return true;
            }
            continue;
        }
        // "/" never takes part in composition, so comparing the normal forms
        // byte for byte is comparing the paths up to canonical equivalence.
        if (!composedPath) {
            composedPath = text::nfc(path);
        }
        if (text::nfc(entry) == *composedPath || beneath(*composedPath, text::nfc(rulePath))) {
            return true;
        }
    }
    return false;
}

bool FileRules::operator==(const FileRules& other) const {
    if (kept == other.kept && excluded == other.excluded) {
        return true;
    }
    return normalized(kept) == normalized(other.kept) &&
           normalized(excluded) == normalized(other.excluded);
}

stored::Fields<FileRules> storedFields(stored::Of<FileRules>) {
    static constexpr stored::Field<FileRules> fields[] = {
        stored::field<&FileRules::kept, stored::PathTextSet>("kept"),
        stored::field<&FileRules::excluded, stored::PathTextSet>("excluded"),
    };
    return fields;
}

} // namespace dornave
