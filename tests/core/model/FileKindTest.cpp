/*
 * Checks how a path is given a kind by its last extension, and which fixed texts each kind
 * carries. A table of paths goes through both classify and classifyText, and the two must agree. A
 * second table lists extensions by kind and tries them in lower and upper case. The remaining
 * tests hold the order, titles and symbols of the kinds, and show that a kind is read back only
 * from its exact title.
 */
#include "model/FileKind.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace dornave {
namespace {

struct NameCase {
    std::string path;
    FileKind expected;
};

// GoogleTest finds this function through the type of its argument and uses it to name a parameter
// by its path, where it would otherwise print raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.path;
}

class FileKindClassify : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileKindClassify, UsesTheLastExtensionCaseFolded) {
    EXPECT_EQ(FileKinds::classify(GetParam().path), GetParam().expected) << GetParam().path;
    // The same from the text alone, as the scan classifies a name.
    EXPECT_EQ(FileKinds::classifyText(GetParam().path), GetParam().expected) << GetParam().path;
}

// In ".png" the whole name counts as the extension, though std::filesystem's extension() gives
// none for such a name. A name without a dot, or with nothing after it, is other. A closing slash
// is passed over, as "Install.pkg/" shows.
INSTANTIATE_TEST_SUITE_P(
    Names, FileKindClassify,
    ::testing::Values(
        NameCase{"/d/Setup.PKG", FileKind::installer},
        NameCase{"/d/Tool.mpkg", FileKind::installer},
        // The Linux package and bundle formats.
        NameCase{"/d/code_1.96_amd64.deb", FileKind::installer},
        NameCase{"/d/tool-2.1.x86_64.rpm", FileKind::installer},
        NameCase{"/d/Editor-3.AppImage", FileKind::installer},
        NameCase{"/d/app_12.snap", FileKind::installer},
        NameCase{"/d/org.x.App.flatpak", FileKind::installer},
        NameCase{"/d/org.x.App.flatpakref", FileKind::installer},
        NameCase{"/d/NVIDIA-Linux-x86_64.run", FileKind::installer},
        NameCase{"/d/run", FileKind::other}, NameCase{"/d/notes.deb.txt", FileKind::document},
        NameCase{"/d/Archive.TBZ2", FileKind::archive},
        NameCase{"/d/backup.tar.gz", FileKind::archive}, NameCase{"/d/Movie.MOV", FileKind::video},
        NameCase{"/d/clip.m4v", FileKind::video}, NameCase{"/d/song.m4a", FileKind::audio},
        NameCase{"/d/Linux.iso", FileKind::diskImage},
        NameCase{"/d/notes.markdown", FileKind::other}, NameCase{"/d/photo.raw", FileKind::other},
        NameCase{"/d/README", FileKind::other}, NameCase{"/d/trailing.", FileKind::other},
        NameCase{"/d/.png", FileKind::image}, NameCase{"Photo.JPEG", FileKind::image},
        NameCase{"/d/a.abcdefghijklmnopqrstuvwxyz", FileKind::other},
        // Only the last extension counts, in either direction.
        NameCase{"/d/movie.mp4.part", FileKind::other},
        NameCase{"/d/list.zip.txt", FileKind::document},
        // A dot in a folder name is not the file's extension.
        NameCase{"/d/Tools.pkg/README", FileKind::other},
        NameCase{"/d/Install.pkg/", FileKind::installer},
        // The Kelvin sign lower-cases to an ASCII "k".
        NameCase{"/d/film.M\u212AV", FileKind::video},
        NameCase{"/d/caf\u00e9.\u00c9PS", FileKind::other}));

TEST(FileKind, EveryListedExtensionInAnyCaseGivesItsKind) {
    const std::vector<std::pair<FileKind, std::vector<std::string>>> table = {
        {FileKind::installer,
         {"pkg", "mpkg", "deb", "rpm", "appimage", "snap", "flatpak", "flatpakref", "run"}},
        {FileKind::archive, {"zip", "gz", "tar", "7z", "rar", "xip", "bz2", "tbz2", "xz"}},
        {FileKind::video, {"mov", "mp4", "mkv", "avi", "m4v"}},
        {FileKind::diskImage, {"dmg", "iso"}},
        {FileKind::document, {"pdf", "psd", "sketch", "fig", "pages", "doc", "docx", "txt", "rtf"}},
        {FileKind::image, {"jpg", "jpeg", "png", "heic", "gif", "tiff", "webp", "svg"}},
        {FileKind::audio, {"mp3", "m4a", "wav", "aiff", "flac"}},
    };
    for (const auto& [kind, extensions] : table) {
        for (const auto& extension : extensions) {
            std::string upper = extension;
            for (char& c : upper) {
                // std::toupper is defined only for values an unsigned char can hold, hence the
                // inner cast. Digits stay as they are, so "7z" becomes "7Z".
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            EXPECT_EQ(FileKinds::classify("/x/a." + extension), kind) << extension;
            EXPECT_EQ(FileKinds::classify("/x/a." + upper), kind) << upper;
            // Without a dot the same letters are a plain name: "/x/zip" is no archive.
            EXPECT_EQ(FileKinds::classify("/x/" + extension), FileKind::other) << extension;
        }
    }
}

TEST(FileKind, TitlesSymbolsAndOrder) {
    struct Row {
        FileKind kind;
        std::string_view title;
        std::string_view symbol;
    };
    // The rows stand in the order of allCases. Document and other share the symbol "doc", so a
    // kind can be read back from its title but not from its symbol.
    const Row rows[] = {
        {FileKind::installer, "Installer", "shippingbox"},
        {FileKind::archive, "Archive", "doc.zipper"},
        {FileKind::video, "Video", "film"},
        {FileKind::diskImage, "Disk image", "externaldrive"},
        {FileKind::document, "Document", "doc"},
        {FileKind::image, "Image", "photo"},
        {FileKind::audio, "Audio", "waveform"},
        {FileKind::other, "File", "doc"},
    };
    // Stops the test when the counts differ, since the loop uses one index for both tables and
    // would run past the end of the shorter.
    ASSERT_EQ(FileKinds::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(FileKinds::allCases[i], rows[i].kind) << i;
        EXPECT_EQ(FileKinds::title(rows[i].kind), rows[i].title);
        EXPECT_EQ(FileKinds::symbol(rows[i].kind), rows[i].symbol);
        EXPECT_EQ(enumFromText<FileKind>(rows[i].title), rows[i].kind);
    }
}

TEST(FileKind, OnlyExactTitlesMakeAKind) {
    // "other" fails because that kind's title is "File". Case and a trailing blank count as well,
    // so nothing is trimmed or folded before the comparison.
    for (const char* text : {"disk image", "DiskImage", "diskImage", "other", "Disk image ", ""}) {
        EXPECT_EQ(enumFromText<FileKind>(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace dornave
