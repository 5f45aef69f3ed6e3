#pragma once

// Writing a file so that a reader sees the old content or the new, never a part, and clearing
// up the temporary files of writes that were cut short.

#include <filesystem>
#include <functional>
#include <string_view>

namespace dornave::platform {

// Creates `folder` and its missing parents; every folder created here gets
// mode 0700, existing ones keep theirs.
void createPrivateFolders(const std::filesystem::path& folder);

// Replaces `destination` so that a reader sees the old content or the new one,
// never a part: a temporary file beside it (".dornave-<UUID>.tmp") is created
// 0600 from its first byte, locked (flock) for as long as it is written,
// synced and renamed over the destination, then the folder is synced. On
// failure the temporary file is removed and the old file is intact. The
// errors name the destination, never the temporary file.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes);

// Removes the temporary files of writes that a kill cut short from `folder`:
// this user's regular files named ".dornave-*.tmp" whose lock no live writer
// holds. A file being written stays, and so does every file where locks
// cannot be taken. Returns how many were removed.
int sweepTemporaryFiles(const std::filesystem::path& folder);

// Hands the text of a file, piece by piece, to `put`.
using FileContent = std::function<void(const std::function<void(std::string_view)>& put)>;

// The same for content written as it is produced, so that a large file is
// never held whole in memory; what `content` throws fails the write.
void writeFileAtomically(const std::filesystem::path& destination, const FileContent& content);

// Writes every byte to `fd`, going on after short writes and EINTR; the
// platform's error naming `shownPath` (with `action`, "Couldn’t write" unless
// given) when a write fails.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& shownPath,
              std::string_view action = "Couldn\u2019t write");

} // namespace dornave::platform
