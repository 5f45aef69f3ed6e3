// The preview's pictures: decoded away from the GUI thread at the size they
// are shown, and a damaged or oversized picture told in a sentence.

#include "sheets/PreviewDialog.h"

#include "support/DeepTree.h"
#include "support/TempHome.h"

#include <QBuffer>

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace dornave::testing {
namespace {

using ui::PreviewDialog;
namespace fs = std::filesystem;

class PreviewDialogTest : public ::testing::Test {
protected:
    bool settle(PreviewDialog& dialog) {
        return QTest::qWaitFor([&] { return dialog.kind() != PreviewDialog::Kind::loading; },
                               20000);
    }
    void writeBytes(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    TempHome home_;
};

TEST_F(PreviewDialogTest, APictureIsDecodedOffTheWindowAtTheSizeShown) {
    QImage wide(4000, 2000, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    const fs::path path = home_.home() / "wide.png";
    ASSERT_TRUE(wide.save(QString::fromStdString(path.string())));

    PreviewDialog dialog;
    dialog.preview(path);
    // The call returns having read the header only: the facts show meanwhile.
    EXPECT_EQ(dialog.kind(), PreviewDialog::Kind::loading);
    EXPECT_TRUE(dialog.shownText().startsWith(QStringLiteral("wide.png\n")));
    ASSERT_TRUE(settle(dialog));
    ASSERT_EQ(dialog.kind(), PreviewDialog::Kind::image);
    const qreal ratio = dialog.devicePixelRatioF();
    EXPECT_EQ(dialog.shownPicture().size(), QSize(qRound(960 * ratio), qRound(480 * ratio)));
}

TEST_F(PreviewDialogTest, ADamagedOrOversizedPictureSaysSo) {
    // A PNG's signature and header followed by noise.
    // (29 bytes of header, then a checksum of zeros.)
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 29) +
        std::string(4, '\0');
    // A bitmap that claims 30000 × 30000 pixels, 24 bits, uncompressed: more
    // than the decoder may allocate, and no scaling while reading.
    std::string bmp = std::string("BM") + std::string(8, '\0') + std::string("\x36\0\0\0", 4) +
                      std::string("\x28\0\0\0", 4) + std::string("\x30\x75\0\0", 4) +
                      std::string("\x30\x75\0\0", 4) + std::string("\x01\0\x18\0", 4) +
                      std::string(24, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"damaged.png", png + std::string(200, '\x55')},
                          Case{"huge.bmp", bmp + std::string(4096, '\x7f')}}) {
        const fs::path path = home_.home() / c.name;
        writeBytes(path, c.bytes);
        PreviewDialog dialog;
        dialog.preview(path);
        ASSERT_TRUE(settle(dialog)) << c.name;
        EXPECT_EQ(dialog.kind(), PreviewDialog::Kind::facts) << c.name;
        EXPECT_TRUE(dialog.shownText().endsWith(PreviewDialog::kPictureFailed))
            << c.name << ": " << dialog.shownText().toStdString();
    }
}

// A picture is previewed wherever the scan found it: below a path longer than
// the system takes in one call (opened through its held folder), or under a
// name that is not UTF-8 (opened by its bytes).
TEST_F(PreviewDialogTest, APictureAnywhereAScanFindsItIsShown) {
    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && small.save(&buffer, "PNG"));
    const std::string bytes(png.constData(), static_cast<std::size_t>(png.size()));
    const DeepTree tree(home_.mkdir("deep"), 4500);
    const fs::path foreign = home_.home() / "bad-\xff\xfe small.png";
    writeBytes(foreign, bytes);
    for (const fs::path& path : {tree.write("small.png", bytes), foreign}) {
        PreviewDialog dialog;
        dialog.preview(path);
        ASSERT_TRUE(settle(dialog)) << path.filename();
        EXPECT_EQ(dialog.kind(), PreviewDialog::Kind::image)
            << path.filename() << ": " << dialog.shownText().toStdString();
    }
}

TEST_F(PreviewDialogTest, APictureForAnEarlierFileIsDropped) {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const fs::path image = home_.home() / "red.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(image.string())));
    const fs::path text = home_.home() / "notes.txt";
    writeBytes(text, "a note\n");

    PreviewDialog dialog;
    dialog.preview(image);
    dialog.preview(text);
    QTest::qWait(200);
    EXPECT_EQ(dialog.kind(), PreviewDialog::Kind::text);
    EXPECT_EQ(dialog.shownText(), QStringLiteral("a note\n"));
}

} // namespace
} // namespace dornave::testing
