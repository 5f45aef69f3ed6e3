/*
 * Checks the theme's fixed colours, the palette and style they give the running application, and
 * the font helper. The palette, style and font tests read the global QApplication, so one must
 * exist and already carry the theme when they run. The other tests call Theme alone, and no test
 * changes what another one reads.
 */
#include "kit/Theme.h"

#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

#include <limits>

namespace dornave::ui {
namespace {

QColor rgbF(double r, double g, double b) {
    return QColor::fromRgbF(r, g, b);
}

TEST(ThemeTest, FolderColorsClampToTheEighth) {
    const auto& colors = Theme::folderColors();
    // Eight entries make 7 the last valid index, on which the expected values below rest.
    ASSERT_EQ(colors.size(), 8u);
    struct Case {
        qsizetype index;
        QColor expected;
    };
    // Indexes 8 and up repeat the colour of 7, and -1 gives that of 0. The largest qsizetype would
    // expose a clamp that adds to the index before comparing it.
    const Case cases[] = {
        {0, rgbF(0.24, 0.46, 0.88)},
        {3, rgbF(0.91, 0.61, 0.16)},
        {6, rgbF(0.35, 0.56, 0.72)},
        {7, rgbF(0.6, 0.65, 0.72)},
        {8, rgbF(0.6, 0.65, 0.72)},
        {9, rgbF(0.6, 0.65, 0.72)},
        {1000, rgbF(0.6, 0.65, 0.72)},
        {std::numeric_limits<qsizetype>::max(), rgbF(0.6, 0.65, 0.72)},
        // Callers never pass one; it must not read before the list.
        {-1, rgbF(0.24, 0.46, 0.88)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Theme::folderColor(c.index).rgb(), c.expected.rgb()) << "index " << c.index;
    }
}

TEST(ThemeTest, ColoursAreTheFixedOpaqueComponents) {
    // qRgb sets alpha to 255 and rgba() includes alpha, so a translucent colour with the right
    // components fails too.
    EXPECT_EQ(Theme::ground().rgba(), qRgb(247, 249, 251));
    EXPECT_EQ(Theme::accent().rgba(), qRgb(37, 92, 217));
    EXPECT_EQ(Theme::ink().rgba(), qRgb(27, 38, 56));
    EXPECT_EQ(Theme::negative().rgba(), qRgb(196, 41, 51));
    EXPECT_EQ(Theme::cpu(), Theme::accent());
    EXPECT_EQ(Theme::clear().alpha(), 0);
}

TEST(ThemeTest, TheApplicationIsLightWhateverTheDesktop) {
    const QPalette palette = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(palette.color(group, QPalette::Window), Theme::ground());
        EXPECT_EQ(palette.color(group, QPalette::Base), Theme::surface());
    }
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), Theme::ink());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), Theme::accent());
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
}

TEST(ThemeTest, FontsArePixelSizedSystemFonts) {
    const QFont font = systemFont(12, QFont::Medium);
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.weight(), QFont::Medium);
    EXPECT_EQ(font.family(), QApplication::font().family());
}

} // namespace
} // namespace dornave::ui
