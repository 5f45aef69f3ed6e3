#include "HelperRegistry.h"

#include "MemoryHelperIdentity.h"

#include <stdexcept>

namespace dornave {

namespace fs = std::filesystem;

namespace {
constexpr std::chrono::seconds kStatusLimit{10};
// The administrator's password dialog waits for a person.
constexpr std::chrono::seconds kAdministratorLimit{300};

std::string firstWord(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_first_of(" \t\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

} // namespace

SystemdHelperRegistry::SystemdHelperRegistry(fs::path installFolder, CommandRunner runner,
                                             uid_t trustedOwner)
    : installFolder_(std::move(installFolder))
    , runner_(std::move(runner))
    , trustedOwner_(trustedOwner) {}

HelperRegistration SystemdHelperRegistry::status() {
    const std::string socket(MemoryHelperIdentity::socketUnit);
    std::string enabled;
    try {
        const auto result = runner_({std::string(systemctl), "is-enabled", socket}, kStatusLimit);
        enabled = firstWord(result.output);
        if (enabled.empty()) {
            // Older systemd prints nothing for an unknown unit, only an error.
            return HelperRegistration::notFound;
        }
    } catch (const std::exception&) {
        return HelperRegistration::notFound;
    }
    if (enabled == "not-found") {
        return HelperRegistration::notFound;
    }
    if (enabled != "enabled" && enabled != "enabled-runtime") {
        return HelperRegistration::notRegistered;
    }
    try {
        const auto result = runner_({std::string(systemctl), "is-active", socket}, kStatusLimit);
        if (firstWord(result.output) == "active") {
            return HelperRegistration::enabled;
        }
    } catch (const std::exception&) {
    }
    return HelperRegistration::requiresApproval;
}

void SystemdHelperRegistry::runAsAdministrator(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(pkexec), std::string(systemctl)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runner_(argv, kAdministratorLimit);
    switch (result.exitStatus) {
    case 0:
        return;
    case 126:
        throw std::runtime_error("The administrator authentication was dismissed.");
    case 127:
        throw std::runtime_error("The administrator authentication failed.");
    default:
        break;
    }
    const std::string text = trimmed(result.errorText);
    throw std::runtime_error(text.empty() ? "systemctl ended with exit code " +
                                                std::to_string(result.exitStatus) + "."
                                          : text);
}

void SystemdHelperRegistry::registerHelper() {
    // Only an installation no other user can change is registered: the units
    // run its helper as root. Units systemd does not find (a build run from
    // its tree, a copy without the package) are never linked from elsewhere.
    if (!MemoryHelperIdentity::trustedInstallFolder(installFolder_, trustedOwner_) ||
        status() == HelperRegistration::notFound) {
        throw std::runtime_error("The helper\u2019s service files aren\u2019t installed with "
                                 "Dornave. Reinstall Dornave and try again.");
    }
    // The service is started by its socket and has no [Install] section:
    // enabling the socket is the whole registration.
    runAsAdministrator({"enable", "--now", std::string(MemoryHelperIdentity::socketUnit)});
}

void SystemdHelperRegistry::unregisterHelper() {
    runAsAdministrator({"disable", "--now", std::string(MemoryHelperIdentity::socketUnit),
                        std::string(MemoryHelperIdentity::unit)});
}

void SystemdHelperRegistry::approve() {
    runAsAdministrator({"start", std::string(MemoryHelperIdentity::socketUnit)});
}

} // namespace dornave
