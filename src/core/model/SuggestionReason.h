#pragma once

// Why a file is suggested for removal, and the tests that decide it.

#include "base/Date.h"
#include "base/EnumText.h"

#include <array>
#include <optional>
#include <string_view>

namespace dornave {

struct FileRecord;

// Why a file is offered under "Consider removing"; the raw value is also the
// title shown to the user.
enum class SuggestionReason { installers, downloads, large };

template <>
struct EnumTable<SuggestionReason> {
    static constexpr std::array entries{
        std::pair{SuggestionReason::installers, std::string_view("Older installers")},
        std::pair{SuggestionReason::downloads, std::string_view("Older downloads")},
        std::pair{SuggestionReason::large, std::string_view("Over 1 GB")},
    };
};

namespace SuggestionReasons {
inline constexpr std::array allCases{SuggestionReason::installers, SuggestionReason::downloads,
                                     SuggestionReason::large};

// The first test that holds decides: an installer or disk image older than
// 29 days, then a file in a "Downloads" folder older than 89 days, then a
// file of at least 1,000,000,000 bytes. The same tests as the record's advice.
std::optional<SuggestionReason> reason(const FileRecord& file, Date now);
std::optional<SuggestionReason> reason(const FileRecord& file);
} // namespace SuggestionReasons

} // namespace dornave
