#include "base/CleanPath.h"

#include "base/FilePath.h"
#include "base/Text.h"

#include <iomanip>
#include <ostream>

namespace dornave {

CleanPath::CleanPath()
    : text_("/") {}

std::optional<CleanPath> CleanPath::from(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return CleanPath(standardizedPath(text));
}

std::string CleanPath::lexical(std::string_view text) {
    return standardizedPath(text);
}

CleanPath CleanPath::child(const CleanPath& parent, std::string_view name) {
    std::string out;
    out.reserve(parent.text_.size() + 1 + name.size());
    out.append(parent.text_);
    if (!parent.isRoot()) {
        out.push_back('/');
    }
    out.append(name);
    return CleanPath(std::move(out));
}

std::filesystem::path CleanPath::filename() const {
    return text_.substr(text_.rfind('/') + 1);
}

bool CleanPath::isValidUtf8() const {
    return text::isValidUtf8(text_);
}

CleanPath CleanPath::parent() const {
    const std::size_t slash = text_.rfind('/');
    return CleanPath(slash == 0 ? std::string("/") : text_.substr(0, slash));
}

bool CleanPath::isInside(const CleanPath& root) const {
    return isStrictlyInside(text_, root.text_);
}

std::ostream& operator<<(std::ostream& out, const CleanPath& path) {
    return out << std::quoted(path.text_);
}

} // namespace dornave
