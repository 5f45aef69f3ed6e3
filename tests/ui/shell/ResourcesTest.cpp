// The application icon and the help page are looked up in their places in
// order; a place without a readable file is passed over.

#include "shell/AppShell.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

TEST(AppResources, IconIsTheFirstReadableImage) {
    TempHome home;
    const QString garbage =
        QString::fromStdString(home.write("icons/broken.svg", "not a picture").string());
    const QString missing = QString::fromStdString((home.path() / "icons/none.svg").string());
    const QString builtIn = QStringLiteral(":/app/org.dornave.app.svg");
    EXPECT_EQ(ui::chooseIcon({missing, garbage, builtIn}), builtIn);
    EXPECT_EQ(ui::chooseIcon({garbage}), std::nullopt);
    // The installed icon comes before the compiled-in one.
    const QStringList candidates = ui::iconCandidates(QStringLiteral("/opt/dornave/lib/dornave"));
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0], "/opt/dornave/lib/dornave/../../share/icons/hicolor/scalable/apps/"
                             "org.dornave.app.svg");
    EXPECT_EQ(candidates[1], builtIn);
}

TEST(AppResources, HelpPageBesideTheProgramOrInTheInstallation) {
    TempHome home;
    const auto program = home.mkdir("prefix/lib/dornave");
    EXPECT_EQ(ui::findHelpPage(program), std::nullopt);
    const auto installed = home.write("prefix/share/dornave/Help.html", "<html></html>");
    EXPECT_EQ(ui::findHelpPage(program), installed);
    const auto beside = home.write("prefix/lib/dornave/Help.html", "<html></html>");
    EXPECT_EQ(ui::findHelpPage(program), beside);
    // A folder of that name is no page.
    TempHome other;
    const auto folder = other.mkdir("bin");
    other.mkdir("bin/Help.html");
    EXPECT_EQ(ui::findHelpPage(folder), std::nullopt);
}

} // namespace
} // namespace dornave::testing
