#include "base/RecordedPath.h"

#include <iomanip>
#include <ostream>

namespace dornave {

RecordedPath::RecordedPath(CleanPath path)
    : text_(path.str())
    , checked_(std::move(path)) {}

RecordedPath::RecordedPath(std::string text)
    : text_(std::move(text)) {
    // Standardizing would make "/a/../b" name "/b": a text is checked only
    // when it already is its standardized form.
    std::optional<CleanPath> clean = CleanPath::from(text_);
    if (clean && clean->str() == text_) {
        checked_ = std::move(clean);
    }
}

std::ostream& operator<<(std::ostream& out, const RecordedPath& path) {
    return out << std::quoted(path.text_);
}

} // namespace dornave
