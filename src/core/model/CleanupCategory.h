#pragma once

// The kinds of cleanup item, which are also the sections of the cleanup screen.

#include "base/EnumText.h"

#include <array>
#include <string_view>
#include <utility>

namespace dornave {

// The kinds of cleanup item, in the order of the screen's sections.
enum class CleanupCategory { builds, caches, chats, worktrees, versions, temporary };

// The stored form is the section title, so retitling a section changes the
// stored format.
template <>
struct EnumTable<CleanupCategory> {
    static constexpr std::array entries{
        std::pair{CleanupCategory::builds, std::string_view("Builds & dependencies")},
        std::pair{CleanupCategory::caches, std::string_view("AI caches & logs")},
        std::pair{CleanupCategory::chats, std::string_view("AI sessions")},
        std::pair{CleanupCategory::worktrees, std::string_view("AI worktrees")},
        std::pair{CleanupCategory::versions, std::string_view("AI versions & models")},
        std::pair{CleanupCategory::temporary, std::string_view("Temporary files")},
    };
};

namespace CleanupCategories {
inline constexpr std::array allCases{
    CleanupCategory::builds,    CleanupCategory::caches,   CleanupCategory::chats,
    CleanupCategory::worktrees, CleanupCategory::versions, CleanupCategory::temporary,
};

constexpr std::string_view title(CleanupCategory category) {
    return enumText(category);
}
} // namespace CleanupCategories

} // namespace dornave
