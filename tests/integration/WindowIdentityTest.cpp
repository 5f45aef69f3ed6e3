// The running window names itself as the desktop entry says, so a dock or a
// task bar groups it with its launcher and shows its icon: the X11 class is
// the entry's StartupWMClass and the window has an icon of its own. (On
// Wayland the application id is the entry's name, from the desktop file
// name the program sets.)

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace dornave::testing {
namespace {

#if defined(DORNAVE_UI_BINARY) && defined(DORNAVE_DESKTOP_ENTRY)

// The value of `key` in the desktop entry, or "".
std::string entryValue(const std::string& key) {
    std::ifstream in(DORNAVE_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

TEST(WindowIdentityTest, TheWindowClassAndIconAreTheDesktopEntrys) {
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xprop");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    const std::optional<Window> window = session.start({DORNAVE_UI_BINARY, "--demo"});
    ASSERT_TRUE(window) << session.notMapped();

    const Outcome properties = run({"env", "DISPLAY=" + session.display(), "xprop", "-id",
                                    window->id, "WM_CLASS", "_NET_WM_ICON"});
    ASSERT_EQ(properties.status, 0) << properties.output;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(properties.output, found,
                                  std::regex("WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\"")))
        << properties.output;
    const std::string wmClass = entryValue("StartupWMClass");
    ASSERT_FALSE(wmClass.empty()) << "the desktop entry names no StartupWMClass";
    EXPECT_EQ(found[2].str(), wmClass);
    // An icon of the window's own, not the window manager's default.
    EXPECT_TRUE(std::regex_search(properties.output, std::regex("_NET_WM_ICON\\(CARDINAL\\) =")))
        << properties.output;
}

#else

TEST(WindowIdentityTest, NeedsTheProgram) {
    GTEST_SKIP() << "the dornave program is not part of this build";
}

#endif

} // namespace
} // namespace dornave::testing
