/*
 * Gates the shared inventory behind a switch that counts as off unless the settings file proves it
 * on. sharedInventory() asks enabled(), which takes bytes from readPrivateSettings() and parses
 * them strictly. The inventory is opened only after that yields true.
 */
#include "inventory/AIAccess.h"

#include "base/DornaveError.h"
#include "data/Preferences.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dornave::AIAccess {

namespace {
// Settings are a few keys; the preferences store refuses larger files too.
constexpr std::size_t kMaximumSettingsBytes = 4 * 1024 * 1024;

// The file's bytes, or nullopt when it is not one the user alone controls.
std::optional<std::string> readPrivateSettings(const std::filesystem::path& file) {
    const platform::UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    struct stat st {};
    // Checked on the open descriptor, so the answers describe the very file read below. Mode 0644
    // passes; 0664 is refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0 || static_cast<std::size_t>(st.st_size) > kMaximumSettingsBytes) {
        return std::nullopt;
    }
    // One byte over the cap, so a file that grew after fstat is refused below instead of being cut
    // short.
    std::optional<std::string> bytes = inventory_detail::readAtMost(
        fd.get(), kMaximumSettingsBytes + 1, static_cast<std::size_t>(st.st_size));
    if (!bytes || bytes->size() > kMaximumSettingsBytes) {
        return std::nullopt;
    }
    return bytes;
}
} // namespace

bool enabled(const std::filesystem::path& preferencesFile) {
    const std::optional<std::string> bytes = readPrivateSettings(preferencesFile);
    if (!bytes) {
        return false;
    }
    try {
        const Json settings = stored::parse(*bytes);
        if (!settings.is_object()) {
            return false;
        }
        const auto it = settings.find("aiAccessEnabled");
        // The type test comes first because get<bool>() on 1 or "true" would throw a type error
        // that the DecodingError handler doesn't catch.
        return it != settings.end() && it->is_boolean() && it->get<bool>();
    } catch (const DecodingError&) {
        return false;
    }
}

bool enabled() {
    return enabled(platform::Preferences(platform::kAppPreferencesDomain).file());
}

AIInventory sharedInventory() {
    if (!enabled()) {
        throw DornaveError::unsafePath("AI access is disabled in Dornave Settings.");
    }
    return AIInventory::read(AIInventory::url());
}

} // namespace dornave::AIAccess
