#include "ai/AICleanupService.h"

namespace dornave::AICleanupService {

Date sessionDate(std::int64_t milliseconds) {
    return Date::fromUnixSeconds(static_cast<double>(milliseconds) / 1000.0);
}

AICleanupResult remove(const std::vector<CleanupGroup>& /*groups*/, int /*olderDays*/,
                       const FileRules& /*rules*/, const std::filesystem::path& /*home*/,
                       const BackupRecorder& /*onBackup*/, const ActivityReader& /*activity*/,
                       const AICommandRunner& /*runner*/, const ToolResolver& /*resolver*/,
                       std::stop_token /*stop*/) {
    return {};
}

void validateFresh(const CleanupGroup& /*group*/, const std::filesystem::path& /*home*/,
                   const AICommandRunner& /*run*/, std::stop_token /*stop*/) {}

bool sessionExists(const CleanupGroup& /*group*/, const std::filesystem::path& /*home*/,
                   std::stop_token /*stop*/) {
    return false;
}

} // namespace dornave::AICleanupService
