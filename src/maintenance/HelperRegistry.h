#pragma once

// Registering the memory helper with the service manager and reading its state.

#include "CommandRunner.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace dornave {

// The helper's registration with the service manager.
enum class HelperRegistration {
    notRegistered,    // installed but not enabled
    enabled,          // enabled and listening
    requiresApproval, // enabled, not listening: an administrator must start it
    notFound,         // the service manager does not know the units
};

// Registers, removes and reports the helper's system service. Every call
// blocks; `registerHelper`, `unregisterHelper` and `approve` ask an
// administrator and throw with a readable sentence when they fail.
class HelperRegistry {
public:
    virtual ~HelperRegistry() = default;
    virtual HelperRegistration status() = 0;
    virtual void registerHelper() = 0;
    virtual void unregisterHelper() = 0;
    // Where the platform sends the user to approve a registered helper.
    virtual void approve() = 0;
};

// The helper's systemd units, installed once in systemd's unit folder and
// always named, never given by path: registering enables and starts the
// socket through pkexec (`systemctl enable --now
// org.dornave.memory-helper.socket`), removing disables and stops both
// units, and the status comes from `systemctl is-enabled` and `systemctl
// is-active` of the socket. Enabled by name, the packaged units are the ones
// linked, so no copy in /etc hides them or outlives the package.
// `installFolder` holds the helper the units start.
class SystemdHelperRegistry : public HelperRegistry {
public:
    static constexpr std::string_view pkexec = "/usr/bin/pkexec";
    static constexpr std::string_view systemctl = "/usr/bin/systemctl";

    SystemdHelperRegistry(std::filesystem::path installFolder, CommandRunner runner = runCommand,
                          uid_t trustedOwner = 0);

    HelperRegistration status() override;
    void registerHelper() override;
    void unregisterHelper() override;
    void approve() override;

private:
    void runAsAdministrator(const std::vector<std::string>& systemctlArguments);

    std::filesystem::path installFolder_;
    CommandRunner runner_;
    uid_t trustedOwner_;
};

} // namespace dornave
