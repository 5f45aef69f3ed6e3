#pragma once

#include <filesystem>
#include <string_view>

namespace dornave::platform {

// A platform failure on one path, carrying errno; what() reads as a sentence.
std::filesystem::filesystem_error fileError(std::string_view action,
                                            const std::filesystem::path& path, int error);

} // namespace dornave::platform
