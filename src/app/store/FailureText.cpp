#include "store/FailureText.h"

#include <filesystem>
#include <string>

namespace dornave {

namespace {

bool isTemporaryName(const std::string& name) {
    return name.starts_with(".dornave-") && name.ends_with(".tmp");
}

// A platform failure as a sentence of its own: the library's prefix and the
// bracketed paths give way to "<action>: <reason> (<path>)."; a temporary
// file is named by its folder.
QString platformSentence(const std::filesystem::filesystem_error& failure) {
    std::string text = failure.what();
    constexpr std::string_view kPrefix = "filesystem error: ";
    if (text.starts_with(kPrefix)) {
        text.erase(0, kPrefix.size());
    }
    for (const auto* path : {&failure.path2(), &failure.path1()}) {
        if (path->empty()) {
            continue;
        }
        const std::string bracketed = " [" + path->native() + "]";
        if (text.ends_with(bracketed)) {
            text.erase(text.size() - bracketed.size());
        }
    }
    std::filesystem::path shown = failure.path1();
    if (isTemporaryName(shown.filename().native())) {
        shown = shown.parent_path();
    }
    if (!shown.empty()) {
        text += " (" + shown.native() + ")";
    }
    if (!text.ends_with('.')) {
        text += '.';
    }
    return QString::fromStdString(text);
}

} // namespace

QString failureText(const std::exception& failure) {
    if (const auto* platform = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        return platformSentence(*platform);
    }
    return QString::fromUtf8(failure.what());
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
