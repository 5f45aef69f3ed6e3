#pragma once

// The fixed sample that preview mode shows instead of the user's files: one
// complete scan of the home folder with eight files, six folder totals and an
// analyzer report. Ages are relative to the moment of the call, so every list
// derived from it looks the same on any date.

#include "base/Date.h"
#include "model/FileScan.h"

#include <filesystem>

namespace dornave::Demo {

ScanSnapshot snapshot(const std::filesystem::path& home, Date now);
// The current user's home folder, now.
ScanSnapshot snapshot();

} // namespace dornave::Demo
