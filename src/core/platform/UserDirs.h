#pragma once

// The user's own names for the well-known folders, from the file the desktop's
// xdg-user-dirs keeps ($XDG_CONFIG_HOME/user-dirs.dirs): a Debian home calls
// its videos folder "Videos", a French one "Vidéos".

#include <filesystem>
#include <optional>
#include <string_view>

namespace dornave::platform {

enum class UserDir { desktop, download, documents, music, pictures, videos };

// The folder the file's text names for `which`: `XDG_<NAME>_DIR="…"`, where the
// value is "$HOME/…" or an absolute path (backslash escapes the next
// character). The last assignment wins, as when the shell reads the file.
// None when the text names no usable folder: missing, relative, or the home
// folder itself (which is how the file turns a folder off).
std::optional<std::filesystem::path> parseUserDir(std::string_view text, UserDir which,
                                                  const std::filesystem::path& home);

// The English name xdg-user-dirs gives a folder that nothing renamed.
std::string_view defaultUserDirName(UserDir which);

// The folder a place name of the application's own stands for ("Downloads",
// "Documents", "Movies", "Music", "Pictures", "Desktop"), none for others.
std::optional<UserDir> userDirOfPlace(std::string_view place);

// The folder `configHome`/user-dirs.dirs names for `which`, if it names one.
std::optional<std::filesystem::path> readUserDir(UserDir which, const std::filesystem::path& home,
                                                 const std::filesystem::path& configHome);

// The user's folder for `which`: read from `configHome`/user-dirs.dirs (at most
// 64 KiB of it), else `home` / the English default.
std::filesystem::path userDir(UserDir which, const std::filesystem::path& home,
                              const std::filesystem::path& configHome);
// The same for the current user's home and configuration folders.
std::filesystem::path userDir(UserDir which);

} // namespace dornave::platform
