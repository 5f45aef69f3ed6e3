/*
 * Checks that AIAccess reports on only for a settings file that holds a real boolean true, parses
 * as a JSON object, belongs to the user and cannot be written by others. Each test builds a
 * TempHome first, because the settings and inventory paths are looked up afterwards and depend on
 * it. The last test follows the switch into AIInventory: off refuses, on returns the stored
 * inventory, and a revoked file makes the read throw.
 */
#include "inventory/AIAccess.h"

#include "base/DornaveError.h"
#include "core/inventory/InventoryFixtures.h"
#include "data/Preferences.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

fs::path settingsFile() {
    return platform::Preferences(platform::kAppPreferencesDomain).file();
}

// The mode is set after the text is written, so the umask has no say in it and even 0200, which
// the owner cannot read, can be arranged.
void writeSettings(std::string_view text, fs::perms mode = fs::perms(0600)) {
    TempHome::writeAt(settingsFile(), text);
    fs::permissions(settingsFile(), mode);
}

TEST(AIAccess, OnlyTheUsersOwnWellFormedSettingSwitchesItOn) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool enabled;
    };
    // Mode 0644 is accepted while 0620 and 0602 are not: others may read the settings but not
    // write them. The malformed text lacks only its closing brace.
    const std::vector<Case> cases = {
        {"missing file", [] {}, false},
        {"true", [] { writeSettings(R"({"aiAccessEnabled":true,"minimumMB":100})"); }, true},
        {"readable by others",
         [] { writeSettings(R"({"aiAccessEnabled":true})", fs::perms(0644)); }, true},
        {"false", [] { writeSettings(R"({"aiAccessEnabled":false})"); }, false},
        {"key missing", [] { writeSettings(R"({"minimumMB":100})"); }, false},
        {"string", [] { writeSettings(R"({"aiAccessEnabled":"true"})"); }, false},
        {"number", [] { writeSettings(R"({"aiAccessEnabled":1})"); }, false},
        {"malformed", [] { writeSettings(R"({"aiAccessEnabled":true)"); }, false},
        {"not an object", [] { writeSettings(R"([{"aiAccessEnabled":true}])"); }, false},
        {"empty", [] { writeSettings(""); }, false},
        {"group-writable", [] { writeSettings(R"({"aiAccessEnabled":true})", fs::perms(0620)); },
         false},
        {"other-writable", [] { writeSettings(R"({"aiAccessEnabled":true})", fs::perms(0602)); },
         false},
        {"a link",
         [] {
             // The target is itself private, well formed and switched on, so the link alone must
             // be what turns access off.
             const fs::path real = settingsFile().parent_path() / "real.json";
             TempHome::writeAt(real, R"({"aiAccessEnabled":true})");
             fs::permissions(real, fs::perms(0600));
             fs::create_symlink(real, settingsFile());
         },
         false},
        {"a FIFO",
         [] {
             fs::create_directories(settingsFile().parent_path());
             ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0600), 0);
         },
         false},
        {"a folder", [] { fs::create_directories(settingsFile()); }, false},
        {"unreadable", [] { writeSettings(R"({"aiAccessEnabled":true})", fs::perms(0200)); },
         ::geteuid() == 0}, // root reads it all the same
    };
    for (const auto& c : cases) {
        // The home must exist before arrange runs, and a new one per case keeps a FIFO or folder
        // from standing in the next case's way.
        TempHome home;
        c.arrange();
        EXPECT_EQ(AIAccess::enabled(), c.enabled) << c.what;
    }
}

TEST(AIAccess, ForeignOwnedSettingsMeanOff) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    TempHome home;
    writeSettings(R"({"aiAccessEnabled":true})");
    ASSERT_EQ(::chown(settingsFile().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(AIAccess::enabled());
}

TEST(AIAccess, ReadsWhatTheApplicationStores) {
    TempHome home;
    platform::Preferences prefs;
    prefs.set("aiAccessEnabled", true);
    EXPECT_TRUE(AIAccess::enabled());
    prefs.set("aiAccessEnabled", false);
    EXPECT_FALSE(AIAccess::enabled());
}

TEST(AIAccess, SharedInventoryAsksTheSwitchFirst) {
    TempHome home;
    // A readable inventory is in place before the first call, so the refusal below can come only
    // from the switch.
    testing::fixtureInventory(2).write(AIInventory::url());
    try {
        AIAccess::sharedInventory();
        ADD_FAILURE() << "read while AI access is off";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::unsafePath);
        EXPECT_STREQ(e.what(), "AI access is disabled in Dornave Settings.");
    }
    platform::Preferences().set("aiAccessEnabled", true);
    EXPECT_EQ(AIAccess::sharedInventory(), testing::fixtureInventory(2));
    AIInventory::revoke(AIInventory::url());
    EXPECT_THROW(AIAccess::sharedInventory(), std::filesystem::filesystem_error);
}

} // namespace
} // namespace dornave
