// A start that is refused is said in a window as well as on standard error:
// the same sentence, the folder, and what the user can do; the status stays.

#include "shell/StartRefusal.h"

#include "platform/CommandLine.h"
#include "support/TempHome.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <map>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;

// Fills in the one option as if it had been parsed, so the tests need no argument list.
platform::ParsedCommandLine withDataFolder(const fs::path& folder) {
    platform::ParsedCommandLine command;
    command.values.emplace("--data-directory", folder.native());
    return command;
}

// Every refusal a desktop user can meet carries the sentence it prints and
// advice that names the folder.
TEST(StartRefusal, ADataFolderThatCannotBeMadeIsRefusedWithAdviceNamingIt) {
    TempHome home;
    // A regular file stands where the parent folder should be, so creating the data folder fails
    // for every user, root included. Taking away write permission would not stop root.
    const fs::path blocker = home.write("not-a-folder", "a file");
    const fs::path data = blocker / "Dornave";
    const ui::InstanceStart start = ui::claimInstance(withDataFolder(data), data);
    ASSERT_EQ(start.exit, 1);
    // An ASSERT, because the refusal is dereferenced from here on.
    ASSERT_TRUE(start.refusal);
    EXPECT_TRUE(start.refusal->sentence.starts_with("Dornave could not start: the data folder " +
                                                    data.native()))
        << start.refusal->sentence;
    EXPECT_NE(start.refusal->advice.find(data.native()), std::string::npos)
        << start.refusal->advice;
    // The advice has to name the option as well as the folder, so the user learns how to choose
    // another one.
    EXPECT_NE(start.refusal->advice.find("--data-directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(data));
}

TEST(StartRefusal, TheDialogSaysTheSentenceAndWhatToDo) {
    // Written by hand rather than taken from claimInstance, so the dialog is checked on its own.
    // The box is never shown; only its properties are read.
    const ui::StartRefusal refusal{
        .sentence = "Dornave could not start: the lock file /data/dornave.lock could not be "
                    "opened: Read-only file system.",
        .advice = "Dornave keeps its data in /data. Make sure that folder can be written."};
    const auto box = ui::startRefusalBox(refusal);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Dornave could not start"));
    EXPECT_EQ(box->text().toStdString(), refusal.sentence);
    EXPECT_EQ(box->informativeText().toStdString(), refusal.advice);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Close);
}

TEST(StartRefusal, AWindowIsShownOnlyWhereAPersonCanSeeIt) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool shown;
    };
    // A display variable is needed, and a Qt platform that draws nowhere overrides it: DISPLAY
    // with "xcb" gives true, the same DISPLAY with "offscreen" gives false. With nothing set the
    // answer is false.
    for (const Case& c :
         {Case{{{"DISPLAY", ":0"}}, true}, Case{{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
          Case{{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}}, true},
          Case{{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}}, false},
          Case{{{"QT_QPA_PLATFORM", "minimal"}}, false}, Case{{}, false}}) {
        // Answers from the case's own map, with nullopt for a variable that is not set, so the
        // environment the tests run in has no influence.
        const auto variable = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(ui::windowsReachAUser(variable), c.shown) << c.environment.size();
    }
}

} // namespace
} // namespace dornave::testing
