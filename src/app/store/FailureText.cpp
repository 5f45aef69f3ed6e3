#include "store/FailureText.h"

#include "base/Text.h"

#include <filesystem>
#include <string>

namespace dornave {

QString failureText(const std::exception& failure) {
    std::string text = failure.what();
    // A platform failure names its paths whole; a path deep in a tree would
    // fill the banner, so each is shown as every sentence shows a path.
    if (const auto* platform = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        for (const std::filesystem::path* path : {&platform->path1(), &platform->path2()}) {
            const std::string& bytes = path->native();
            const std::size_t at = bytes.empty() ? std::string::npos : text.find(bytes);
            if (at != std::string::npos) {
                text.replace(at, bytes.size(), text::shortenedPath(bytes));
            }
        }
    }
    return QString::fromUtf8(text);
}

QString currentFailureText() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return failureText(failure);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

} // namespace dornave
