#pragma once

// The names and trust rule shared by the app and the memory helper.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The names and the trust rule that the application and the memory helper
// share. Nothing here knows which of the two programs is running.
namespace dornave::MemoryHelperIdentity {

// The helper's service name, which also names its systemd units.
inline constexpr std::string_view service = "org.dornave.memory-helper";
// The application's identifier; shares the helper's reverse-DNS prefix.
inline constexpr std::string_view appIdentifier = "org.dornave.app";
// The systemd units the registration installs: the socket systemd listens on
// and the service it starts on the first connection.
inline constexpr std::string_view unit = "org.dornave.memory-helper.service";
inline constexpr std::string_view socketUnit = "org.dornave.memory-helper.socket";
// The socket systemd creates for the helper.
inline constexpr std::string_view socketPath = "/run/org.dornave.memory-helper.sock";
// The helper's executable, installed beside the application's.
inline constexpr std::string_view executable = "DornaveMemoryHelper";
// The application's executable; the only program the helper serves.
inline constexpr std::string_view appExecutable = "Dornave";
// The installation's signing-team file, beside the executables.
inline constexpr std::string_view teamFile = "signing-team";

// Whose identifier a requirement names.
enum class Peer { app, helper };

// The requirement text that pins the peer to the team, or nothing when the
// team identifier is not exactly ten ASCII digits or capital letters.
std::optional<std::string> requirement(Peer peer, std::string_view team);

// The signing team of the running program: the contents of the signing-team
// file beside its executable (a trailing line feed dropped), read only when
// the executable lies in a trusted folder (see `trustedInstallFolder`) and the
// file is a regular file owned by `trustedOwner` and not writable by group or
// others. A build tree or a copy in a home folder therefore has none.
std::optional<std::string> currentTeam();
std::optional<std::string> currentTeam(const std::filesystem::path& runningExecutable,
                                       uid_t trustedOwner = 0);

// True when `folder` is a real folder owned by `trustedOwner` and not
// writable by group or others, and every folder above it is owned by root or
// `trustedOwner` and either not writable by group or others or sticky (as /tmp
// is), so that no other user can replace what lies in it.
bool trustedInstallFolder(const std::filesystem::path& folder, uid_t trustedOwner = 0);

// The running program's own executable (/proc/self/exe).
std::filesystem::path runningExecutable();

} // namespace dornave::MemoryHelperIdentity
