/*
 * Checks the widget that stands for a file in a list, which shows a thumbnail where one can be
 * loaded and an icon otherwise. Tests write real pictures, broken ones and special files into a
 * temporary home, wrap the path in a record and hand it to the widget. The widget counts the
 * thumbnails it asks for, and the answers come back through the thread pool and the event loop. A
 * test therefore has to settle or wait before it reads a thumbnail, above all before it claims
 * that there is none. Others call the loader directly, or compare the symbols drawn without a
 * thumbnail.
 */
#include "kit/FileArtwork.h"
#include "support/CleanPaths.h"

#include "kit/Decorative.h"
#include "support/TempHome.h"
#include "ui/support/Pixels.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

namespace dornave::ui {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

// Only the path and the kind matter to these tests; the sizes are fixed at 1 whatever the file
// holds, and the file need not exist.
FileRecord record(const fs::path& path, FileKind kind = FileKind::image) {
    return FileRecord{.url = cleanPath(path),
                      .bytes = 1,
                      .allocatedBytes = 1,
                      .modified = Date::now(),
                      .kind = kind,
                      .identity = {}};
}

// Lets every thumbnail in flight finish and its answer reach its widget.
void settle() {
    // Waiting comes first: it blocks this thread until the pool is empty, while answers posted to
    // it stay queued. The event rounds then deliver them, and the second picks up what was posted
    // during the first.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The format is passed explicitly, so the file name's extension doesn't choose the encoder.
fs::path picture(testing::TempHome& home, const std::string& name, const QColor& color,
                 QSize size = {200, 100}, const char* format = "PNG") {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const fs::path path = home.path() / name;
    // Not an ASSERT, which returns without a value and so can't be used in a function that returns
    // a path.
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), format));
    return path;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table; speed is no matter for
// a few bytes.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores its integers with the highest byte first: 20,000 is 0x4E20 and becomes 00 00 4E 20.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// With both right, a reader can't turn the picture down for a damaged chunk before it comes to the
// size.
std::string chunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data +
           bigEndian(crc32(type + data));
}

// A PNG that announces 20,000 × 20,000 RGBA pixels (1.6 GB to decode) in a
// few bytes.
std::string hugePng() {
    const std::string header =
        bigEndian(20'000) + bigEndian(20'000) + std::string("\x08\x06", 2) + std::string(3, '\0');
    // A zlib stream of a few zero bytes: the decoder must allocate first.
    const std::string data("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) +
           chunk("IEND", "");
}

struct RequestCase {
    int side;
    bool demo;
    int requests;
};

// One run for each side and mode; the constructor alone is expected to make the request, as no
// test line asks for one.
class Requests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Requests, AreMadeOnlyFrom48PixelsAndNeverInPreviewMode) {
    testing::TempHome home;
    const fs::path image = picture(home, "a.png", Qt::red);
    FileArtwork artwork(record(image), GetParam().demo, GetParam().side);
    EXPECT_EQ(artwork.thumbnailRequests(), GetParam().requests);
    settle();
    // After settling, a thumbnail is there exactly when one was asked for, so the counter is
    // checked against the outcome too.
    EXPECT_EQ(artwork.thumbnail().isNull(), GetParam().requests == 0);
    EXPECT_EQ(artwork.size(), QSize(GetParam().side, GetParam().side));
}

// 47 and 48 sit on either side of the limit; the demo case at 48 shows that the mode wins over a
// side that is large enough.
INSTANTIATE_TEST_SUITE_P(Sides, Requests,
                         ::testing::Values(RequestCase{32, false, 0}, RequestCase{47, false, 0},
                                           RequestCase{48, false, 1}, RequestCase{64, false, 1},
                                           RequestCase{48, true, 0}, RequestCase{32, true, 0}));

TEST(FileArtwork, AThumbnailFitsTheSideAndKeepsItsShape) {
    testing::TempHome home;
    const fs::path image = picture(home, "wide.png", QColor(255, 128, 0), {400, 200});
    FileArtwork artwork(record(image), false, 48);
    // Connected after the constructor has made its request; the one signal counted comes from the
    // answer that arrives during the wait.
    QSignalSpy changed(&artwork, &FileArtwork::thumbnailChanged);
    ASSERT_TRUE(waitFor([&] { return !artwork.thumbnail().isNull(); }));
    EXPECT_EQ(changed.count(), 1);
    // The longer edge sets the scale: 400 × 200 shrinks by 48 / 400 to 48 × 24. Centred in the
    // square, the picture leaves 12 rows free above and below, where rows 4 and 44 lie.
    EXPECT_EQ(artwork.thumbnail().size(), QSize(48, 24));
    const QImage shown = testing::grabbed(artwork);
    EXPECT_TRUE(testing::pixelIs(shown, 24, 24, QColor(255, 128, 0), 3));
    // Above and below the picture the ground shows through.
    EXPECT_FALSE(testing::pixelIs(shown, 24, 4, QColor(255, 128, 0), 40));
    EXPECT_FALSE(testing::pixelIs(shown, 24, 44, QColor(255, 128, 0), 40));
}

TEST(FileArtwork, AFailureKeepsTheIcon) {
    testing::TempHome home;
    const fs::path text = home.write("notes.png", "this is no picture");
    // Two ways to fail: a file whose content is no picture despite its name, and a path with
    // nothing there. Either counts as a request, as the failure shows only once loading is tried.
    for (const fs::path& path : {text, home.path() / "gone.png"}) {
        FileArtwork artwork(record(path), false, 48);
        EXPECT_EQ(artwork.thumbnailRequests(), 1);
        settle();
        EXPECT_TRUE(artwork.thumbnail().isNull()) << path;
        EXPECT_FALSE(FileArtwork::icon(artwork.file(), false).isNull());
    }
}

TEST(FileArtwork, ALateThumbnailForAnotherPathIsDropped) {
    testing::TempHome home;
    // Nine million pixels keep the decoder busy long enough for the widget to move on to the small
    // blue picture first.
    const fs::path red = picture(home, "red.png", Qt::red, {3000, 3000});
    const fs::path blue = picture(home, "blue.png", Qt::blue);
    const fs::path none = home.write("none.png", "no picture");

    // The red one answers after the widget moved on.
    FileArtwork artwork(record(red), false, 48);
    artwork.setFile(record(blue));
    EXPECT_EQ(artwork.thumbnailRequests(), 2);
    settle();
    ASSERT_FALSE(artwork.thumbnail().isNull());
    // The blue picture is 200 × 100 and shrinks to 48 × 24, so (10, 10) lies inside it.
    EXPECT_EQ(artwork.thumbnail().pixelColor(10, 10), QColor(Qt::blue));

    // Moving on clears the shown picture at once, and a failure leaves none.
    artwork.setFile(record(red));
    // No events run between these two calls, so the thumbnail can be empty on the next line only
    // because setFile() cleared it.
    artwork.setFile(record(none));
    EXPECT_TRUE(artwork.thumbnail().isNull());
    settle();
    EXPECT_TRUE(artwork.thumbnail().isNull());

    // The same path again asks nothing new.
    artwork.setFile(record(none));
    // Red, blue, red again and none make four. Going back to an earlier path asks again, but
    // setting the current one doesn't, even though its loading failed.
    EXPECT_EQ(artwork.thumbnailRequests(), 4);
}

TEST(FileArtwork, ReadsOnlyRegularFilesReachedWithoutALinkWithinTheLimit) {
    testing::TempHome home;
    const fs::path image = picture(home, "real.png", Qt::green);
    const fs::path link = home.path() / "link.png";
    // The link points to a picture that does load, so a refusal can only be due to the link.
    fs::create_symlink(image, link);
    const fs::path fifo = home.path() / "pipe.png";
    // Opening a pipe for reading normally blocks until someone opens it for writing, which nobody
    // does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = home.write("huge.png", hugePng());
    const fs::path jpeg = picture(home, "photo.jpg", Qt::magenta, {640, 480}, "JPEG");
    std::string cut = testing::readFile(jpeg);
    // A third of the file keeps the JPEG's beginning but not its end, so decoding starts and then
    // runs out of data.
    cut.resize(cut.size() / 3);
    const fs::path truncated = home.write("cut.jpg", cut);

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(FileArtwork::loadThumbnail(image, 48).isNull());
    EXPECT_TRUE(FileArtwork::loadThumbnail(link, 48).isNull());
    EXPECT_TRUE(FileArtwork::loadThumbnail(fifo, 48).isNull());
    EXPECT_TRUE(FileArtwork::loadThumbnail(home.path(), 48).isNull());
    EXPECT_TRUE(FileArtwork::loadThumbnail(huge, 48).isNull());
    // Either outcome is accepted, a partial picture or none: a null image has width and height 0
    // and passes the limits as well.
    const QImage partial = FileArtwork::loadThumbnail(truncated, 48);
    EXPECT_LE(partial.width(), 48);
    EXPECT_LE(partial.height(), 48);
    // Nothing above waited on a writer or decoded 1.6 GB.
    EXPECT_LT(clock.elapsed(), 10'000);

    // In the window: the widget shows its icon and the window goes on.
    for (const fs::path& path : {link, fifo, huge}) {
        FileArtwork artwork(record(path), false, 96);
        settle();
        EXPECT_TRUE(artwork.thumbnail().isNull()) << path;
    }
    FileArtwork cutArtwork(record(truncated), false, 96);
    settle();
    EXPECT_LE(cutArtwork.thumbnail().width(), 96);
    EXPECT_LE(cutArtwork.thumbnail().height(), 96);
}

struct SymbolCase {
    FileKind kind;
    const char* symbol;
};

class PreviewSymbols : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(PreviewSymbols, AreTheKindsOwnWithoutTouchingTheDisk) {
    // The path doesn't exist, so the symbol has to come from the record's kind.
    const FileRecord file = record("/nowhere/sample.bin", GetParam().kind);
    FileArtwork artwork(file, true, 48);
    EXPECT_EQ(artwork.symbol(), GetParam().symbol);
    EXPECT_EQ(FileArtwork::icon(file, true).name(), GetParam().symbol);
    EXPECT_EQ(artwork.thumbnailRequests(), 0);
}

// Documents and files of no other kind share "doc"; the remaining kinds each have a symbol of
// their own.
INSTANTIATE_TEST_SUITE_P(Kinds, PreviewSymbols,
                         ::testing::Values(SymbolCase{FileKind::installer, "shippingbox"},
                                           SymbolCase{FileKind::archive, "doc.zipper"},
                                           SymbolCase{FileKind::video, "film"},
                                           SymbolCase{FileKind::diskImage, "externaldrive"},
                                           SymbolCase{FileKind::document, "doc"},
                                           SymbolCase{FileKind::image, "photo"},
                                           SymbolCase{FileKind::audio, "waveform"},
                                           SymbolCase{FileKind::other, "doc"}));

// Under a theme without the types' icons (a bare window manager's), rows
// are told apart by their kinds' symbols, as in preview mode.
TEST(FileArtwork, WithoutTheThemesIconTheKindsSymbolIsDrawn) {
    // Icon theme settings belong to the whole process, so they are saved here and put back at the
    // end. The checks in between are non-fatal, so a failed one still reaches the restoring lines.
    const QStringList searched = QIcon::themeSearchPaths();
    const QStringList fallback = QIcon::fallbackSearchPaths();
    const QString theme = QIcon::themeName();
    const testing::TempHome empty;
    // An empty folder as the only search path, with no fallback paths, leaves no theme icon to be
    // found.
    QIcon::setThemeSearchPaths({QString::fromStdString(empty.path().native())});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("none"));
    for (const auto& [path, kind, symbol] :
         {std::tuple{"/nowhere/movie.mov", FileKind::video, "film"},
          std::tuple{"/nowhere/backup.zip", FileKind::archive, "doc.zipper"},
          std::tuple{"/nowhere/photo.jpg", FileKind::image, "photo"},
          std::tuple{"/nowhere/debian.iso", FileKind::diskImage, "externaldrive"}}) {
        SCOPED_TRACE(path);
        const FileRecord file = record(path, kind);
        // At 32 pixels no thumbnail is requested, so the icon is all there is to show.
        FileArtwork artwork(file, false, 32);
        EXPECT_EQ(artwork.symbol(), symbol);
        EXPECT_EQ(FileArtwork::icon(file, false).name(), symbol);
    }
    QIcon::setThemeSearchPaths(searched);
    QIcon::setFallbackSearchPaths(fallback);
    QIcon::setThemeName(theme);
}

TEST(FileArtwork, IsHiddenFromAccessibilityAndDrawsAnIconWithoutATheme) {
    // An extension no type is expected to claim, with the kind that says least, leaves the icon
    // the least to go by.
    const FileRecord file = record("/nowhere/file.unknownext", FileKind::other);
    FileArtwork artwork(file, false, 32);
    EXPECT_TRUE(isDecorative(&artwork));
    const QIcon icon = FileArtwork::icon(file, false);
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = icon.pixmap(32, 32).toImage();
    // A transparent ground with the symbol on it.
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);
    // One nearly opaque pixel anywhere is enough: an icon can be non-null and still draw nothing.
    bool inked = false;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            inked = inked || drawn.pixelColor(x, y).alpha() > 200;
        }
    }
    EXPECT_TRUE(inked);
}

} // namespace
} // namespace dornave::ui
