/*
 * Makes checked paths from raw text and splits them at the last slash, which works because the
 * stored text has no trailing slash. Root is held as empty text, so from and parent return a
 * default CleanPath for it.
 */
#include "base/CleanPath.h"

#include "base/FilePath.h"
#include "base/Text.h"

#include <iomanip>
#include <ostream>

namespace dornave {

std::optional<CleanPath> CleanPath::from(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // "/a/./b/../c" becomes "/a/c", and "/a/.." becomes "/", which must not be stored as text
    // because isRoot tests for emptiness.
    const std::string standardized = standardizedPath(text);
    return standardized == "/" ? CleanPath() : CleanPath(SharedText::made(standardized));
}

std::string CleanPath::lexical(std::string_view text) {
    return standardizedPath(text);
}

std::filesystem::path CleanPath::filename() const {
    const std::string_view text = str();
    // For "/" this gives an empty name.
    return std::filesystem::path(text.substr(text.rfind('/') + 1));
}

bool CleanPath::isValidUtf8() const {
    return text::isValidUtf8(str());
}

CleanPath CleanPath::parent() const {
    const std::string_view text = str();
    const std::size_t slash = text.rfind('/');
    // "/a/b" has its last slash at 2 and gives "/a"; "/a" and "/" have it at 0 and give root.
    return slash == 0 ? CleanPath() : CleanPath(SharedText::made(text.substr(0, slash)));
}

bool CleanPath::isInside(const CleanPath& root) const {
    return isStrictlyInside(str(), root.str());
}

std::ostream& operator<<(std::ostream& out, const CleanPath& path) {
    return out << std::quoted(path.str());
}

} // namespace dornave
