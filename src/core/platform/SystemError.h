#pragma once

// Platform failures on a path, and the sentence the user is shown for any failure.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dornave::platform {

// A platform failure on one path, carrying errno; what() reads as a sentence.
std::filesystem::filesystem_error fileError(std::string_view action,
                                            const std::filesystem::path& path, int error);

// The user-facing sentence of any failure: what() of the core's own errors;
// for a platform failure "<action>: <reason> (<path>)." without the
// library's "filesystem error:" prefix and brackets, a temporary file of a
// save named by its folder.
std::string failureSentence(const std::exception& failure);

// The sentence of a platform failure that came from the disk having no room
// (ENOSPC: "The disk is full.", EDQUOT: "Your disk quota is used up."),
// without a path: every write on that disk fails alike, and the file it was
// writing is nothing the user can act on. None for any other failure.
std::optional<std::string> noRoomSentence(const std::exception& failure);

// The system's reason for `error`, as it reads inside a sentence
// ("permission denied").
std::string reasonText(int error);

} // namespace dornave::platform
