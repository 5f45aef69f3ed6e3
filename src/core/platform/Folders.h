#pragma once

// The user's home, XDG and temporary folders, asked afresh on each call.

#include <filesystem>
#include <vector>

namespace dornave::platform {

// Asked afresh on every call: tests and the user may change the environment.
// $HOME when it is an absolute path, else the passwd entry.
std::filesystem::path homeFolder();
// $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME, $XDG_STATE_HOME when set to
// an absolute path, else ~/.local/share, ~/.cache, ~/.config, ~/.local/state.
std::filesystem::path dataHome();
std::filesystem::path cacheHome();
std::filesystem::path configHome();
std::filesystem::path stateHome();
// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryFolder();

// The XDG folders that the user set explicitly (absolute values only); each is
// protected like the home folder's own data folders.
std::vector<std::filesystem::path> explicitXdgFolders();

} // namespace dornave::platform
