/*
 * Turns errno values and exceptions into text. fileError packs an errno and its path into a
 * filesystem_error; failureSentence takes the library's wording of such an error apart and
 * rebuilds it as one sentence. noRoomSentence picks out a full disk or a spent quota and returns
 * nothing for the rest.
 */
#include "platform/SystemError.h"

#include "base/Text.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace dornave::platform {

std::filesystem::filesystem_error fileError(std::string_view action,
                                            const std::filesystem::path& path, int error) {
    return std::filesystem::filesystem_error(std::string(action), path,
                                             std::error_code(error, std::generic_category()));
}

namespace {

bool isTemporaryName(const std::string& name) {
    return name.starts_with(".dornave-") && name.ends_with(".tmp");
}

std::string platformSentence(const std::filesystem::filesystem_error& failure) {
    std::string text = failure.what();
    constexpr std::string_view kPrefix = "filesystem error: ";
    if (text.starts_with(kPrefix)) {
        text.erase(0, kPrefix.size());
    }
    // The library puts path1 before path2, each in brackets, and ends_with sees only the tail, so
    // path2 must go first: "x [/a] [/b]" becomes "x [/a]", then "x".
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
    // The user never chose this name, so "/home/u/.dornave-1.tmp" is shown as "/home/u".
    if (isTemporaryName(shown.filename().native())) {
        shown = shown.parent_path();
    }
    if (!shown.empty()) {
        // A path deep in a tree would fill the banner: it is shown as every
        // sentence shows a path.
        text += " (" + text::shortenedPath(shown.native()) + ")";
    }
    // A message without a path may already end in a full stop.
    if (!text.ends_with('.')) {
        text += '.';
    }
    return text;
}

} // namespace

std::optional<std::string> noRoomSentence(const std::exception& failure) {
    const auto* platform = dynamic_cast<const std::filesystem::filesystem_error*>(&failure);
    if (platform == nullptr) {
        return std::nullopt;
    }
    // Compared as conditions, so a code of either category is known.
    if (platform->code() == std::errc::no_space_on_device) {
        return "The disk is full.";
    }
    // std::errc has no name for a used-up quota, so the condition is built from EDQUOT.
    if (platform->code().default_error_condition() ==
        std::error_condition(EDQUOT, std::generic_category())) {
        return "Your disk quota is used up.";
    }
    return std::nullopt;
}

std::string reasonText(int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty()) {
        // tolower is undefined for a negative char, hence the cast to unsigned char first.
        reason.front() =
            static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
    }
    return reason;
}

std::string failureSentence(const std::exception& failure) {
    // The pointer form of dynamic_cast gives null for other exceptions, whose what() is passed on
    // unchanged.
    if (const auto* platform = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        return platformSentence(*platform);
    }
    return failure.what();
}

} // namespace dornave::platform
