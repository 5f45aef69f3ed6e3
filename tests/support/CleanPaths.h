#pragma once

#include "base/CleanPath.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace dornave {

// A checked path for a test's records; a test that means an unclean path
// builds its stored text instead.
inline CleanPath cleanPath(const std::filesystem::path& path) {
    std::optional<CleanPath> checked = CleanPath::from(path.native());
    if (!checked) {
        throw std::invalid_argument("not a path a record can hold: " + path.native());
    }
    return std::move(*checked);
}

} // namespace dornave
