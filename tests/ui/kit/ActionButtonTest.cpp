/*
 * Draws action buttons on a plain host window and compares single pixels with the colours expected
 * for each style, state and opacity. Expected colours are blended over the ground, so a wrong
 * opacity shows up as a wrong pixel. Tests place a button, change its state, wait until its
 * animation ends and only then take the image. An image taken earlier would catch a pose in
 * between, except under reduced motion, where the change must show at once.
 */
#include "kit/ActionButton.h"

#include "kit/FocusRing.h"
#include "kit/Motion.h"
#include "kit/Theme.h"
#include "ui/support/Pixels.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace dornave::ui {
namespace {

using testing::Host;
using testing::over;
using testing::pixelIs;
using testing::waitFor;

// Full blocks, so the label's middle pixels are the label colour itself.
const QString kBlocks = QStringLiteral("\u2588\u2588");
// Long enough that the pressed button's shrink moves its edges by more than 2 px, which the
// two-block label is too short for.
const QString kWideBlocks = QString(12, QChar(0x2588));
// Leaves ground on every side, where the focus ring and the uncovered edges are looked for.
constexpr QPoint kOrigin(20, 20);

struct Variant {
    const char* name;
    ActionStyle style;
    QColor label;
    QColor fill;
    QColor border; // as seen over the fill
};

// The press tests take entry 1, the primary look, by index, so the order matters.
std::vector<Variant> variants() {
    return {
        {"plain", {}, Theme::ink(), Theme::surface(), Theme::rule()},
        {"primary", {.primary = true}, Theme::onAccent(), Theme::accent(), Theme::accent()},
        {"destructive primary",
         {.primary = true, .destructive = true},
         Theme::onAccent(),
         Theme::negative(),
         Theme::negative()},
        {"selected",
         {.selected = true},
         Theme::accent(),
         Theme::paleAccent(),
         over(Theme::accent(), 0.35, Theme::paleAccent())},
        // destructive alone is the plain look; selected does nothing on primary
        {"destructive alone", {.destructive = true}, Theme::ink(), Theme::surface(), Theme::rule()},
        {"primary and selected",
         {.primary = true, .selected = true},
         Theme::onAccent(),
         Theme::accent(),
         Theme::accent()},
    };
}

class ActionButtonTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test reads pixels from a window
    // that never became active.
    void SetUp() override { ASSERT_TRUE(host_.showActive()); }
    void TearDown() override { Motion::setReduced(false); }

    // The host's widget owns the button. The explicit show() is needed because a child added to a
    // parent already on screen stays hidden.
    ActionButton* place(ActionStyle style, const QString& text = kBlocks) {
        auto* button = new ActionButton(text, style, host_.widget());
        button->move(kOrigin);
        button->resize(button->sizeHint());
        button->show();
        return button;
    }
    QImage image() { return host_.image(); }

    Host host_{{320, 90}};
};

// The three colours of a button drawn at `opacity` over the ground: the
// border at its left edge, the fill inside it, the label in the middle.
void expectLook(const QImage& image, const ActionButton& button, const Variant& v, qreal opacity) {
    // Half-way down, the left edge is straight, clear of the rounded corners.
    const int y = kOrigin.y() + button.height() / 2;
    const QColor ground = Theme::ground();
    EXPECT_TRUE(pixelIs(image, kOrigin.x(), y, over(v.border, opacity, ground))) << v.name;
    // Four pixels in is past the border and still short of the label, which starts after kPadding.
    EXPECT_TRUE(pixelIs(image, kOrigin.x() + 4, y, over(v.fill, opacity, ground))) << v.name;
    // The middle of the first block, clear of the seam between glyphs.
    const int label =
        kOrigin.x() + ActionButton::kPadding +
        static_cast<int>(QFontMetricsF(button.font()).horizontalAdvance(kBlocks[0]) / 2);
    EXPECT_TRUE(pixelIs(image, label, y, over(v.label, opacity, ground))) << v.name;
}

TEST_F(ActionButtonTest, EachVariantHasItsFillBorderAndLabel) {
    for (const Variant& v : variants()) {
        ActionButton* button = place(v.style);
        EXPECT_EQ(button->height(), ActionButton::kHeight);
        const qreal label = QFontMetricsF(button->font()).horizontalAdvance(kBlocks);
        // The 20 is the padding of both sides together. The label's width is rounded up so that a
        // fractional advance is not cut off.
        EXPECT_EQ(button->width(), static_cast<int>(std::ceil(label)) + 20);
        expectLook(image(), *button, v, 1.0);
        // Every variant is placed at the same origin, so the old button must go before the next is
        // drawn, or it would lie beneath it.
        delete button;
    }
}

TEST_F(ActionButtonTest, DisabledIsHalfOpaqueInItsOwnColoursAlsoWhilePressed) {
    for (const Variant& v : variants()) {
        ActionButton* button = place(v.style);
        button->setEnabled(false);
        // Disabling may fade, so the image waits for the final opacity.
        ASSERT_TRUE(waitFor([&] { return !button->isAnimating(); }));
        expectLook(image(), *button, v, 0.5);
        button->setDown(true);
        expectLook(image(), *button, v, 0.5); // and not shrunk: the edge is still the border
        // A pose is opacity, then scale. An enabled pressed button would end at {0.75, 0.96};
        // being disabled wins over the press.
        EXPECT_EQ(button->currentPose(), (ActionStyle::Pose{0.5, 1}));
        delete button;
    }
}

TEST_F(ActionButtonTest, PressedUnderReduceMotionDimsAtOnceWithoutShrinking) {
    Motion::setReduced(true);
    const Variant v = variants()[1];
    ActionButton* button = place(v.style, kWideBlocks);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(button->isDown());
    EXPECT_FALSE(button->isAnimating());
    // Besides the dimming, this finds the border still at the origin column, which a shrunk button
    // would have left. There is no wait before it, nor after the release.
    expectLook(image(), *button, v, 0.75);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    expectLook(image(), *button, v, 1.0);
}

TEST_F(ActionButtonTest, PressedDimsAndShrinksAboutItsCentre) {
    const Variant v = variants()[1];
    ActionButton* button = place(v.style, kWideBlocks);
    // At scale 0.96 each side gives up 2 % of the width: a 120 px button loses 2.4 px at either
    // end. Under 2 px, the edge pixels checked below might still be partly covered.
    ASSERT_GT(button->width() * 0.02, 2.0); // the shrink uncovers the edge column
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(button->isAnimating());
    ASSERT_TRUE(waitFor([&] { return !button->isAnimating(); }));
    EXPECT_EQ(button->currentPose(), (ActionStyle::Pose{0.75, 0.96}));
    const QImage pressed = image();
    const int y = kOrigin.y() + button->height() / 2;
    // Ground at both ends shows that the button shrinks about its centre; anchored at one side, it
    // would still cover that edge.
    EXPECT_TRUE(pixelIs(pressed, kOrigin.x(), y, Theme::ground()));
    EXPECT_TRUE(pixelIs(pressed, kOrigin.x() + button->width() - 1, y, Theme::ground()));
    // Six pixels in rather than expectLook's four, because the edge itself has moved inwards, by 3
    // px on a button 150 px wide.
    EXPECT_TRUE(pixelIs(pressed, kOrigin.x() + 6, y, over(v.fill, 0.75, Theme::ground())));

    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(waitFor([&] { return !button->isAnimating(); }));
    expectLook(image(), *button, v, 1.0);
}

TEST_F(ActionButtonTest, FocusRingLiesOutsideTheButtonAndIgnoresThePress) {
    ActionButton* button = place({.primary = true}, kWideBlocks);
    const int y = kOrigin.y() + button->height() / 2;
    // The baseline: the column where the ring will appear is empty before focus.
    EXPECT_TRUE(pixelIs(image(), kOrigin.x() - 3, y, Theme::ground()));

    // Focus is given as the Tab key would give it, since a click gives none.
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return button->focusRing()->isShown(); }));
    const QImage focused = image();
    // The 2 px ring is centred 3 px outside every edge; a gap stays between.
    EXPECT_TRUE(pixelIs(focused, kOrigin.x() - 3, y, Theme::accent()));
    // Centred 3 px out and 2 px wide, the ring spans 2 to 4 px from the edge, which is columns -4
    // and -3. Columns -5 and -1 on either side of it must stay ground.
    EXPECT_TRUE(pixelIs(focused, kOrigin.x() - 4, y, Theme::accent()));
    EXPECT_TRUE(pixelIs(focused, kOrigin.x() - 1, y, Theme::ground()));
    EXPECT_TRUE(pixelIs(focused, kOrigin.x() - 5, y, Theme::ground()));
    // The first column outside the right edge is already + width, so + 2 here mirrors - 3 on the
    // left. The bottom edge below works the same way.
    EXPECT_TRUE(pixelIs(focused, kOrigin.x() + button->width() + 2, y, Theme::accent()));
    const int x = kOrigin.x() + button->width() / 2;
    EXPECT_TRUE(pixelIs(focused, x, kOrigin.y() - 3, Theme::accent()));
    EXPECT_TRUE(pixelIs(focused, x, kOrigin.y() + button->height() + 2, Theme::accent()));

    // Pressed, the button fades and shrinks; the ring stays whole and opaque.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(waitFor([&] { return !button->isAnimating(); }));
    // Full accent in the same column: had the ring taken part in the press, it would be blended
    // with the ground or have moved inwards.
    EXPECT_TRUE(pixelIs(image(), kOrigin.x() - 3, y, Theme::accent()));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());

    button->clearFocus();
    ASSERT_TRUE(waitFor([&] { return !button->focusRing()->isShown(); }));
    EXPECT_TRUE(pixelIs(image(), kOrigin.x() - 3, y, Theme::ground()));
}

TEST_F(ActionButtonTest, AClickTriggersButGivesNoFocus) {
    ActionButton* button = place({}, kWideBlocks);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->hasFocus());
    EXPECT_FALSE(button->focusRing()->isShown());
    // The corner outside the radius-8 shape is no part of the button.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    // Still 1: (1, 1) lies inside the widget's rectangle but about 9.9 px from the corner arc's
    // centre at (8, 8), beyond its radius of 8.
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace dornave::ui
