/*
 * Builds the look that the whole program draws with. Each colour function keeps one shared
 * constant, palette() assigns those constants to Qt's palette roles, and applyLook() installs the
 * style, then the palette, then the handling of decorative widgets. systemFont() starts from the
 * application's own font, so it and applyLook() need a QApplication to exist.
 */
#include "kit/Theme.h"

#include "kit/Decorative.h"

#include <QApplication>
#include <QStyleFactory>

#include <algorithm>

namespace dornave::ui {

namespace {
// Channels are fractions from 0 to 1, not 0 to 255; alpha is left at its default, fully opaque.
QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(red, green, blue);
}
} // namespace

namespace Theme {

// Each colour is made once, on first use, and kept for the run.
#define DORNAVE_THEME_COLOR(name, red, green, blue)                                                \
    const QColor& name() {                                                                         \
        static const QColor color = rgb(red, green, blue);                                         \
        return color;                                                                              \
    }

// Each line defines a function returning a reference to its own static, so callers may keep the
// reference until the program ends.
DORNAVE_THEME_COLOR(ground, 0.97, 0.975, 0.985)
DORNAVE_THEME_COLOR(surface, 1, 1, 1)
DORNAVE_THEME_COLOR(well, 0.925, 0.94, 0.96)
DORNAVE_THEME_COLOR(ink, 0.105, 0.15, 0.22)
DORNAVE_THEME_COLOR(secondary, 0.33, 0.39, 0.47)
DORNAVE_THEME_COLOR(accent, 0.145, 0.36, 0.85)
DORNAVE_THEME_COLOR(paleAccent, 0.895, 0.935, 1.0)
DORNAVE_THEME_COLOR(rule, 0.85, 0.88, 0.92)
DORNAVE_THEME_COLOR(positive, 0.08, 0.45, 0.29)
DORNAVE_THEME_COLOR(warning, 0.63, 0.34, 0.045)
DORNAVE_THEME_COLOR(negative, 0.77, 0.16, 0.2)
DORNAVE_THEME_COLOR(onAccent, 1, 1, 1)
DORNAVE_THEME_COLOR(cpu, 0.145, 0.36, 0.85)
DORNAVE_THEME_COLOR(memory, 0.03, 0.47, 0.48)
DORNAVE_THEME_COLOR(storage, 0.65, 0.36, 0.06)

#undef DORNAVE_THEME_COLOR

const QColor& clear() {
    // This constructor takes whole numbers up to 255, and the last one is the alpha: zero makes
    // the colour fully transparent.
    static const QColor color(0, 0, 0, 0);
    return color;
}

const std::array<QColor, kFolderColorCount>& folderColors() {
    // The array's length is fixed by the header. Raising the count without adding colours here
    // would still compile and leave invalid default colours at the end.
    static const std::array<QColor, kFolderColorCount> colors = {
        rgb(0.24, 0.46, 0.88), rgb(0.08, 0.61, 0.62), rgb(0.59, 0.4, 0.82),  rgb(0.91, 0.61, 0.16),
        rgb(0.86, 0.39, 0.42), rgb(0.31, 0.61, 0.37), rgb(0.35, 0.56, 0.72), rgb(0.6, 0.65, 0.72),
    };
    return colors;
}

const QColor& folderColor(qsizetype index) {
    // The count is made signed before the clamp, so a negative index compares correctly. With
    // eight colours `last` is 7: index 12 reads entry 7 and index -1 reads entry 0.
    const auto last = static_cast<qsizetype>(kFolderColorCount) - 1;
    return folderColors()[static_cast<std::size_t>(std::clamp<qsizetype>(index, 0, last))];
}

QPalette palette() {
    QPalette p;
    // Writes one role into all three groups, so no group keeps a colour from the default palette
    // for that role.
    const auto all = [&p](QPalette::ColorRole role, const QColor& color) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(group, role, color);
        }
    };
    all(QPalette::Window, ground());
    all(QPalette::WindowText, ink());
    all(QPalette::Base, surface());
    all(QPalette::AlternateBase, ground());
    all(QPalette::ToolTipBase, surface());
    all(QPalette::ToolTipText, ink());
    all(QPalette::PlaceholderText, secondary());
    all(QPalette::Text, ink());
    all(QPalette::Button, surface());
    all(QPalette::ButtonText, ink());
    all(QPalette::BrightText, onAccent());
    all(QPalette::Light, surface());
    all(QPalette::Midlight, well());
    all(QPalette::Mid, rule());
    // A factor of 115 divides the brightness by 1.15: the rule colour's strongest channel, 0.92,
    // becomes about 0.8.
    all(QPalette::Dark, rule().darker(115));
    all(QPalette::Shadow, secondary());
    all(QPalette::Highlight, accent());
    all(QPalette::HighlightedText, onAccent());
    all(QPalette::Link, accent());
    all(QPalette::LinkVisited, accent());
    // These overrides must follow the calls above, which write the disabled group too and would
    // otherwise replace them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, secondary());
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, rule());
    return p;
}

} // namespace Theme

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    // The family comes from the application font; the pixel size replaces whatever size that font
    // had.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void applyLook(QApplication& application, bool keepChosenStyle) {
    // A null style, either because the user's choice is kept or because Fusion could not be
    // created, leaves the current style in place. Otherwise the application takes ownership of the
    // new one.
    if (QStyle* fusion =
            keepChosenStyle ? nullptr : QStyleFactory::create(QStringLiteral("Fusion"))) {
        application.setStyle(fusion);
    }
    // Every role of every group is set, so the platform theme has nothing
    // left to fill in when the desktop switches to a dark theme.
    application.setPalette(Theme::palette());
    installDecorativeAccessibility();
}

} // namespace dornave::ui
