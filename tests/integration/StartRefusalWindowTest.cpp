// The real program refused at its start on a desktop: the sentence it prints
// on standard error is also a window, and the program ends with status 1
// once that window is closed.

#include "support/WindowSession.h"

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

TEST(StartRefusalWindowTest, ADataFolderThatCannotBeMadeIsSaidInAWindowAndTheStatusStays) {
#if !defined(DORNAVE_UI_BINARY) || !defined(DORNAVE_CLOSE_WINDOW)
    GTEST_SKIP() << "the dornave program or the window-closing probe is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    // Its parent is a file: no one can make this folder, root included.
    const std::filesystem::path data = home.write("not-a-folder", "a file") / "Dornave";
    session.launch({DORNAVE_UI_BINARY, "--data-directory", data.native()});
    const auto dialog = waitFor(
        [&] { return viewableWindow(session.display(), "Dornave could not start"); }, kStartBound);
    ASSERT_TRUE(dialog) << "no window said why: " << session.program().readError();
    EXPECT_FALSE(mappedWindow(session.display())) << "the main window never opens";
    ASSERT_EQ(run({"env", "DISPLAY=" + session.display(), DORNAVE_CLOSE_WINDOW, dialog->id}).status,
              0);
    EXPECT_EQ(session.program().wait(std::chrono::seconds(60)), 1);
    EXPECT_NE(session.program().readError().find("Dornave could not start: the data folder " +
                                                 data.native()),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data));
#endif
}

} // namespace
} // namespace dornave::testing
