/*
 * Checks the shared controls by drawing them into a small host window and reading single pixels
 * back, and by asking the widgets for their sizes, texts and states. A fixture test puts a control
 * at (20, 20), changes its state, then grabs a fresh image, so a pixel's x or y is 20 plus the
 * offset inside the control. Reduced motion is shared between tests: a test that reads a fill
 * right after a change turns it on, and the fixture turns it off again. Two tests need no window,
 * as they measure a size hint and the line breaks of a text layout.
 */
#include "kit/ControlMenu.h"
#include "kit/FocusRing.h"
#include "kit/Label.h"
#include "kit/Motion.h"
#include "kit/ScreenTitle.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "ui/support/Pixels.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace dornave::ui {
namespace {

using testing::Host;
using testing::pixelIs;
using testing::waitFor;

// Each test gets its own host, shown and active before the body runs; keyboard focus reaches a
// child only in an active window.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.showActive()); }
    // Runs after a failed assertion too, so a test that reduced motion can't make the animation
    // test find its fill already settled.
    void TearDown() override { Motion::setReduced(false); }

    // The order matters: setParent() hides a widget and puts it back at the parent's origin, so
    // move() and show() have to follow it. The host's widget owns the control from here on, which
    // is why the tests never delete one. The pointer comes back with its own type, so that
    // creating and placing fit in one expression.
    template <typename W>
    W* place(W* widget, QPoint at = {20, 20}) {
        widget->setParent(host_.widget());
        widget->move(at);
        widget->show();
        return widget;
    }

    Host host_{{320, 90}};
};

// The selected tab's bolder label takes no room its neighbours had.
TEST(SectionTabWidth, SelectingATabMovesNoNeighbour) {
    // The tab is never shown: the hint alone decides how much room a layout gives it, so an equal
    // hint before and after selection keeps the neighbours still.
    for (const char* title : {"Large files", "Storage browser", "What grew"}) {
        SectionTab tab(QString::fromLatin1(title));
        const QSize plain = tab.sizeHint();
        tab.setSelected(true);
        EXPECT_EQ(tab.sizeHint(), plain) << title;
    }
}

TEST_F(ControlsTest, ControlSurfaceBorderIsTwoAccentPixelsWhenFocused) {
    auto* field = new QLineEdit;
    // The line edit's own frame would be drawn inside the surface's border and spoil the pixel
    // read at x = 22.
    field->setFrame(false);
    ControlSurface* surface = place(controlSurface(field, false));
    surface->resize(160, surface->height());
    // The middle row, 20 + 16 = 36, keeps clear of the corners, so the left edge is read where it
    // runs straight.
    const int y = 20 + ControlSurface::kHeight / 2;

    struct Case {
        bool focused;
        QColor outer;  // the edge column
        QColor second; // one pixel in
    };
    // Without focus the border is one pixel of rule colour with the surface behind it; with focus
    // both columns take the accent.
    const Case cases[] = {{false, Theme::rule(), Theme::surface()},
                          {true, Theme::accent(), Theme::accent()}};
    for (const Case& c : cases) {
        surface->setFocused(c.focused);
        // The height is checked in both states, because a thicker border must grow inward and not
        // push the layout.
        EXPECT_EQ(surface->height(), 32) << c.focused;
        const QImage image = host_.image();
        EXPECT_TRUE(pixelIs(image, 20, y, c.outer)) << c.focused;
        EXPECT_TRUE(pixelIs(image, 21, y, c.second)) << c.focused;
        // The third column shows the field's own base colour in both cases, so the second border
        // pixel covers none of the field.
        EXPECT_TRUE(pixelIs(image, 22, y, field->palette().color(QPalette::Base))) << c.focused;
        EXPECT_TRUE(pixelIs(image, 100, 20, c.outer)) << c.focused;      // top edge
        EXPECT_TRUE(pixelIs(image, 100, 20 + 31, c.outer)) << c.focused; // bottom edge
        // The surface fills rows 20 to 51, so row 52 is the first one below it and shows the
        // window's ground.
        EXPECT_TRUE(pixelIs(image, 100, 20 + 32, Theme::ground())) << c.focused;
    }
}

TEST_F(ControlsTest, ControlSurfaceFollowsItsFieldsKeyboardFocus) {
    auto* field = new QLineEdit;
    ControlSurface* surface = place(controlSurface(field, false));
    surface->followFocusOf(field);
    field->setFocus(Qt::TabFocusReason);
    // The focus change may take a turn of the event loop to arrive, so it is waited for;
    // clearFocus() below takes effect within the call and is checked directly.
    ASSERT_TRUE(waitFor([&] { return surface->isFocused(); }));
    field->clearFocus();
    EXPECT_FALSE(surface->isFocused());
}

TEST_F(ControlsTest, PanelIsAWhiteCardWithAHairline) {
    auto* content = new QWidget;
    content->setFixedSize(100, 20);
    Panel* card = place(panel(content));
    card->resize(card->sizeHint());
    // The hairline adds nothing to the height: it lies within the padding, which counts once above
    // and once below the content.
    EXPECT_EQ(card->height(), 20 + 2 * Panel::kPadding);
    const QImage image = host_.image();
    const int y = 20 + card->height() / 2;
    EXPECT_TRUE(pixelIs(image, 20, y, Theme::rule()));
    EXPECT_TRUE(pixelIs(image, 22, y, Theme::surface()));
    EXPECT_TRUE(pixelIs(image, 19, y, Theme::ground()));
}

TEST_F(ControlsTest, TabFillFollowsSelectionAndPress) {
    // With motion reduced a fill changes at once; otherwise the grabs below would catch a colour
    // halfway through its animation.
    Motion::setReduced(true);
    SectionTab* tab = place(new SectionTab(QStringLiteral("Duplicates")));
    tab->resize(tab->sizeHint());
    EXPECT_EQ(tab->height(), 32);
    // Column 23 in this row lies three pixels inside the tab's left edge, at half its height of
    // 32.
    const int y = 20 + 16;
    EXPECT_TRUE(pixelIs(host_.image(), 23, y, Theme::ground())); // unselected: no fill
    tab->setSelected(true);
    EXPECT_TRUE(pixelIs(host_.image(), 23, y, Theme::paleAccent()));
    // Pressing the selected tab shows the well until the press ends, at once
    // under reduce motion.
    QTest::mousePress(tab, Qt::LeftButton, {}, tab->rect().center());
    EXPECT_TRUE(pixelIs(host_.image(), 23, y, Theme::well()));
    QTest::mouseRelease(tab, Qt::LeftButton, {}, tab->rect().center());
    EXPECT_TRUE(pixelIs(host_.image(), 23, y, Theme::paleAccent()));
    // A click never changes the selection by itself.
    EXPECT_TRUE(tab->isSelected());
    // The other direction: the click above left a selected tab selected, and this one must leave
    // an unselected tab unselected. Selection is the owner's to set.
    tab->setSelected(false);
    QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
    EXPECT_FALSE(tab->isSelected());
}

TEST_F(ControlsTest, TabFillAnimatesWithMotion) {
    SectionTab* tab = place(new SectionTab(QStringLiteral("Overview")));
    tab->resize(tab->sizeHint());
    tab->setSelected(true);
    EXPECT_TRUE(tab->isAnimating());
    ASSERT_TRUE(waitFor([&] { return !tab->isAnimating(); }));
    // Compared as 8-bit rgba values, since QColor's own comparison also looks at the colour spec
    // and at finer component values, which a blended colour need not share.
    EXPECT_EQ(tab->currentFill().rgba(), Theme::paleAccent().rgba());
}

TEST_F(ControlsTest, TabFocusRingHasNoOutset) {
    SectionTab* tab = place(new SectionTab(QStringLiteral("Overview")));
    tab->resize(tab->sizeHint());
    tab->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return tab->focusRing()->isShown(); }));
    // The outline is in the tab's own coordinates and equals its rectangle, so the two-pixel
    // stroke is centred on the edge: column 19 lies outside the tab, column 20 inside.
    EXPECT_EQ(tab->focusRing()->outline(), QRectF(tab->rect()));
    const QImage image = host_.image();
    const int y = 20 + 16;
    EXPECT_TRUE(pixelIs(image, 19, y, Theme::accent())); // the stroke's outer half
    EXPECT_TRUE(pixelIs(image, 20, y, Theme::accent())); // and its inner half
    EXPECT_TRUE(pixelIs(image, 18, y, Theme::ground()));
}

TEST_F(ControlsTest, ControlMenuReadsTitleAndValueAndOffersItsChoices) {
    auto* menu = place(new ControlMenu(QStringLiteral("Kind")));
    menu->setValue(QStringLiteral("Video"));
    // Each choice pairs a label with the data it stands for, and the last argument names the
    // current choice by its data: "video" checks the second entry, whose label is "Video".
    menu->setChoices({{QStringLiteral("All kinds"), QVariant()},
                      {QStringLiteral("Video"), QStringLiteral("video")},
                      {QStringLiteral("Tom & Jerry"), QStringLiteral("tj")}},
                     QStringLiteral("video"));
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("Kind: Video"));
    EXPECT_EQ(menu->height(), 32);
    const QList<QAction*> actions = menu->choiceActions();
    // Fatal, because the lines below index the list.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Tom && Jerry")); // no shortcut from outside text
    QSignalSpy chosen(menu, &ControlMenu::chosen);
    actions[2]->trigger();
    ASSERT_EQ(chosen.size(), 1);
    // The signal carries the choice's data and not its label, so the doubled ampersand stays out
    // of what the receiver gets.
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("tj"));
    // The surface never shows the focused border.
    menu->setFocus(Qt::TabFocusReason);
    menu->resize(200, 32);
    EXPECT_TRUE(pixelIs(host_.image(), 20, 36, Theme::rule()));
}

TEST_F(ControlsTest, ScreenTitleShowsOnlyTheTitleAndCarriesTheSubtitle) {
    const QString subtitle = QStringLiteral("Every file at or above the size you chose.");
    auto* title = place(new ScreenTitle(QStringLiteral("Large files"), subtitle));
    title->resize(title->sizeHint());
    EXPECT_EQ(title->titleLabel()->text(), QStringLiteral("Large files"));
    // pixelSize() gives -1 for a font sized in points, so this also holds the title to a size set
    // in pixels.
    EXPECT_EQ(title->titleLabel()->font().pixelSize(), 18);
    EXPECT_EQ(title->titleLabel()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(title->infoIcon()->symbol(), QStringLiteral("info.circle"));
    EXPECT_EQ(title->infoIcon()->accessibleName(), subtitle);
    EXPECT_EQ(title->toolTip(), subtitle);
    EXPECT_GE(title->height(), 32);
    // The search goes through all nested children, so a subtitle label anywhere inside the title
    // would be found.
    for (const QLabel* label : title->findChildren<QLabel*>()) {
        EXPECT_NE(label->text(), subtitle);
    }
}

// A wrapped text breaks a path only before one of its "/" (a whole
// component to the next line), never after a "/" or inside a name, at every
// width; other words still wrap at their blanks.
TEST(WrappingPathsWhole, APathBreaksOnlyBetweenWholeComponents) {
    const QString text = wrappingPathsWhole(QStringLiteral(
        "Leave the path empty to use one in /usr/local/bin, /usr/bin or ~/.local/bin, or "
        "choose /home/me/projects/dornave-build-tree/bin/mo yourself."));
    // The wrapping adds only the invisible word joiner (U+2060) and zero-width space (U+200B);
    // with these taken out, the text has to be the original, character for character.
    QString shown = text;
    shown.remove(QChar(0x2060)).remove(QChar(0x200B));
    EXPECT_EQ(shown, QStringLiteral("Leave the path empty to use one in /usr/local/bin, /usr/bin "
                                    "or ~/.local/bin, or choose "
                                    "/home/me/projects/dornave-build-tree/bin/mo yourself."));
    const QFont font(QStringLiteral("DejaVu Sans"), 12);
    int pathBreaks = 0;
    // 52 widths, from 60 to 417, move the line ends across the text so that many different places
    // come up for a break.
    for (int width = 60; width <= 420; width += 7) {
        SCOPED_TRACE(width);
        QTextLayout layout(text, font);
        QTextOption option;
        // Plain word wrap breaks at permitted places only; a mode that may also break anywhere
        // would split a long name whatever the text allows.
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<int> starts;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides where this line ends, and so where the next createLine() begins;
            // it has to be set before the loop goes on.
            line.setLineWidth(width);
            starts.push_back(line.textStart());
        }
        layout.endLayout();
        for (const int start : starts) {
            // The text's beginning and a start just after a blank are ordinary wraps and say
            // nothing about paths.
            if (start == 0 || text[start - 1].isSpace()) {
                continue;
            }
            // Inside a word: only where a path's next component begins.
            int at = start;
            // The line may begin with the invisible characters themselves, so they are skipped to
            // reach the first visible one. A line starting at "/dornave-build-tree" passes; one
            // starting at "build-tree" fails.
            while (at < text.size() && (text[at] == QChar(0x2060) || text[at] == QChar(0x200B))) {
                ++at;
            }
            ASSERT_LT(at, text.size());
            EXPECT_EQ(text[at], QLatin1Char('/')) << text.mid(start, 12).toStdString();
            ++pathBreaks;
        }
    }
    // If no path had been broken at any width, the check inside the loop would never have run and
    // the test would pass without proving anything.
    EXPECT_GT(pathBreaks, 0) << "the long path never had to break";
}

} // namespace
} // namespace dornave::ui
