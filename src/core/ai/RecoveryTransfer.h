#pragma once

// The copying under a recovery copy: folders made and held on descriptors,
// files cloned or copied and proven unchanged on their open descriptors,
// folder trees walked on the platform's held walk, databases through
// SQLite's verified backup. Used by RecoveryCopy alone.

#include "ai/RecoveryCopy.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>

namespace dornave::AIRecoveryArchive::detail {

// The test seams in force, or null.
const testing::Seams* activeSeams();

// `name` in the held folder `parent`, opened as a folder without following a
// link; the file system's error naming `shown` when it cannot be.
platform::UniqueFd openFolderAt(int parent, const std::string& name,
                                const std::filesystem::path& shown);

// A folder made by this run: created owner-only and opened without following
// links, so what is held is what was made.
platform::UniqueFd makeFolderAt(int parent, const std::string& name,
                                const std::filesystem::path& shown);

void writeAll(int to, const char* data, std::size_t size, off_t offset,
              const std::filesystem::path& shown);

// One source, file or folder, as `toName` in the held folder `toFolder`.
void copyTree(const std::filesystem::path& source, int toFolder, const std::string& toName,
              const std::stop_token& stop);

// A database through SQLite's online backup; the source is held and
// identified before the open and after the backup.
void copyDatabase(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const std::stop_token& stop);

} // namespace dornave::AIRecoveryArchive::detail
