#pragma once

// Whether a path must never be offered for removal, kept here so a file record can tell it
// about itself.

#include "base/CleanPath.h"

#include <filesystem>

namespace dornave::PathRules {

// Whether a path must never be offered for removal or moved to the Trash.
// Judged by its text alone (never fails); the home folder is asked for afresh.
// One of the path rules (safety/PathRules.h), kept beneath the records so that
// a file record can tell it about itself.
bool isProtected(const std::filesystem::path& url);
bool isProtected(const CleanPath& url);

} // namespace dornave::PathRules
