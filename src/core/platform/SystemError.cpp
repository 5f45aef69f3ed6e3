#include "platform/SystemError.h"

#include <system_error>

namespace dornave::platform {

std::filesystem::filesystem_error fileError(std::string_view action,
                                            const std::filesystem::path& path, int error) {
    return std::filesystem::filesystem_error(std::string(action), path,
                                             std::error_code(error, std::generic_category()));
}

} // namespace dornave::platform
