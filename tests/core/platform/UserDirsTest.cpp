/*
 * Checks how the folders named in user-dirs.dirs become paths, on two levels. The first test hands
 * text straight to parseUserDir with a made-up home; the second writes real files under a
 * temporary home and calls userDir, which adds default names on top of the parsing. The two levels
 * answer differently when a folder is absent or turned off: the parser gives nullopt, userDir
 * gives the default folder. The second test builds up its state step by step, from no file, to one
 * under .config, to one in the folder XDG_CONFIG_HOME names, so its steps depend on their order.
 */
#include "platform/UserDirs.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dornave::platform {
namespace {

namespace fs = std::filesystem;

// What xdg-user-dirs-update writes on a Debian home, before any edits.
constexpr std::string_view kDebianFile = "# This file is written by xdg-user-dirs-update\n"
                                         "# If you want to change or add directories, just edit "
                                         "the line you're\n"
                                         "# interested in. All local changes will be retained on "
                                         "the next run.\n"
                                         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                         "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n"
                                         "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n"
                                         "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                         "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                                         "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                                         "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";

// A row expects nullopt when the text gives no usable folder: no live assignment for the key, a
// value that is not absolute once $HOME is replaced, an unclosed quote, or the home folder itself.
// $HOME counts only as a whole variable name, so "$HOMEWORK/x" must not turn into /home/anaWORK/x.
TEST(UserDirs, ParsesTheFileAsTheShellReadsIt) {
    // Home is an argument, so the expected paths can be written out whichever account runs the
    // tests.
    const fs::path home = "/home/ana";
    struct Case {
        const char* name;
        std::string text;
        UserDir which;
        std::optional<fs::path> expected;
    } cases[] = {
        {"a Debian home's videos", std::string(kDebianFile), UserDir::videos, "/home/ana/Videos"},
        {"a Debian home's downloads", std::string(kDebianFile), UserDir::download,
         "/home/ana/Downloads"},
        {"a localized name", "XDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n", UserDir::videos,
         "/home/ana/Vid\u00e9os"},
        {"a name with a space and a quote", "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n",
         UserDir::music, "/home/ana/My \"Music\""},
        {"a nested folder", "XDG_PICTURES_DIR=\"$HOME/Media/Photos/\"\n", UserDir::pictures,
         "/home/ana/Media/Photos"},
        {"an absolute folder elsewhere", "XDG_DOWNLOAD_DIR=\"/data/ana/incoming\"\n",
         UserDir::download, "/data/ana/incoming"},
        {"the last assignment wins",
         "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         UserDir::documents, "/home/ana/Dokumente"},
        {"spaces around and a comment after", "  XDG_VIDEOS_DIR = \"$HOME/Films\"   # mine\r\n",
         UserDir::videos, "/home/ana/Films"},
        {"unquoted", "XDG_VIDEOS_DIR=$HOME/Clips\n", UserDir::videos, "/home/ana/Clips"},
        {"a commented-out line", "#XDG_VIDEOS_DIR=\"$HOME/Films\"\n", UserDir::videos,
         std::nullopt},
        {"the home folder turns it off", "XDG_VIDEOS_DIR=\"$HOME/\"\n", UserDir::videos,
         std::nullopt},
        {"bare $HOME", "XDG_VIDEOS_DIR=\"$HOME\"\n", UserDir::videos, std::nullopt},
        {"a relative value", "XDG_VIDEOS_DIR=\"Videos\"\n", UserDir::videos, std::nullopt},
        {"another variable only", "XDG_VIDEOS_DIR=\"$HOMEWORK/x\"\n", UserDir::videos,
         std::nullopt},
        {"an open quote", "XDG_VIDEOS_DIR=\"$HOME/Videos\n", UserDir::videos, std::nullopt},
        {"a key that only begins alike", "XDG_VIDEOS_DIR_OLD=\"$HOME/Old\"\n", UserDir::videos,
         std::nullopt},
        {"empty text", "", UserDir::videos, std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals checks both whether a folder was found and which one. Paths compare
        // element by element, so a trailing slash kept from "$HOME/Media/Photos/" would fail the
        // nested folder row.
        EXPECT_EQ(parseUserDir(c.text, c.which, home), c.expected) << c.name;
    }
}

TEST(UserDirs, ReadsTheUsersFileAndFallsBackToTheEnglishNames) {
    testing::TempHome temp;
    const fs::path home = temp.home();
    const fs::path config = temp.configHome();
    // No file at all: the names xdg-user-dirs would have created.
    EXPECT_EQ(userDir(UserDir::videos, home, config), home / "Videos");
    EXPECT_EQ(userDir(UserDir::download, home, config), home / "Downloads");
    EXPECT_EQ(userDir(UserDir::documents, home, config), home / "Documents");

    // Written only now because the checks above need the file to be absent. It has to land in the
    // folder configHome() returned, as that is the one userDir is given.
    temp.write("home/.config/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(userDir(UserDir::download, home, config), home / "T\u00e9l\u00e9chargements");
    // "$HOME/" parses to nullopt, as in the first test, and the default name then fills the gap.
    EXPECT_EQ(userDir(UserDir::videos, home, config), home / "Videos")
        << "a folder the file turns off keeps the default";
    EXPECT_EQ(userDir(UserDir::music, home, config), home / "Music") << "not named in the file";

    // The current user's: the XDG configuration folder the environment names.
    temp.setEnv("XDG_CONFIG_HOME", (temp.path() / "elsewhere").native());
    // The earlier file under .config still exists but has no documents line, so "Papiers" can come
    // only from this one; a missed lookup would give "Documents".
    temp.write("elsewhere/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
    // Called without folders, userDir has to find both itself: the configuration folder through
    // XDG_CONFIG_HOME, and the home that $HOME stands for, which must be the temporary one.
    EXPECT_EQ(userDir(UserDir::documents), home / "Papiers");
}

} // namespace
} // namespace dornave::platform
