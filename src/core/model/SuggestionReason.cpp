/*
 * Picks the reason a file is suggested for removal. The first match wins, so the order matters: a
 * 40-day-old disk image that counts 2 GB is reported under installers, not large.
 */
#include "model/SuggestionReason.h"

#include "base/FilePath.h"
#include "model/FileRecord.h"

#include <algorithm>

namespace dornave::SuggestionReasons {

std::optional<SuggestionReason> reason(const FileRecord& file, Date now) {
    const std::int64_t age = file.ageDays(now);
    if ((file.kind == FileKind::installer || file.kind == FileKind::diskImage) && age > 29) {
        return SuggestionReason::installers;
    }
    // An old file outside "Downloads" still goes on to the size test.
    if (age > 89) {
        if (hasPathComponent(file.url.native(), "Downloads")) {
            return SuggestionReason::downloads;
        }
    }
    if (file.countedBytes() >= 1'000'000'000) {
        return SuggestionReason::large;
    }
    return std::nullopt;
}

std::optional<SuggestionReason> reason(const FileRecord& file) {
    return reason(file, Date::now());
}

} // namespace dornave::SuggestionReasons
