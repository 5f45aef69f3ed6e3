/*
 * Checks the glasses mark in four steps: the pose as a pure function of time and space, the
 * drawing with its fallback, the still widget's pixels, and the animated widget's clock. The pose
 * tests compare against formulas written out by hand. The scanning tests share a fixture whose
 * fake clock they move by hand, so elapsed times can be compared exactly. They also need a shown,
 * active window, because running depends on it.
 */
#include "brand/DornaveBrand.h"
#include "brand/GlassesMark.h"
#include "kit/Motion.h"
#include "kit/Theme.h"
#include "ui/support/Pixels.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace dornave::ui {
namespace {

using testing::Host;
using testing::pixelIs;
using testing::waitFor;

// The space a 30 × 15 mark occupies: pupils 2.55 across, travelling up to
// ±1.35 sideways and ±0.6 up and down.
const QRectF kMark(0, 0, 30, 15);

TEST(GlassesPoseTest, EyeFormulasOverTime) {
    const double quarterTurn = std::numbers::pi / 2 / 1.25; // sin(1.25 t) = 1
    struct Case {
        double t;
        double leftX;
        double y;
        double verticalScale;
    };
    // The blink runs linearly between its ends: 3.84 is halfway from 3.78 to 3.9, so the height is
    // 1 - 0.9 / 2 = 0.55. The later rows sit whole multiples of 4.8 s from 3.9: 8.7 is one after
    // and shuts again, while -0.9 and -5.7 are one and two before and must stay open.
    const Case cases[] = {
        // Still pose: 27.5 % and 72.5 % across, 4 % of the height below the middle, open.
        {0, 8.25, 8.1, 1},
        {quarterTurn, 8.25 + 1.35, 7.5 + 0.6 * std::cos(0.8 * quarterTurn), 1},
        // The blink: closed to 10 % at 3.9 s, open again at 3.78 s and 4.02 s.
        {3.78, 8.25 + 1.35 * std::sin(1.25 * 3.78), 7.5 + 0.6 * std::cos(0.8 * 3.78), 1},
        {3.84, 8.25 + 1.35 * std::sin(1.25 * 3.84), 7.5 + 0.6 * std::cos(0.8 * 3.84), 0.55},
        {3.9, 8.25 + 1.35 * std::sin(1.25 * 3.9), 7.5 + 0.6 * std::cos(0.8 * 3.9), 0.1},
        {4.02, 8.25 + 1.35 * std::sin(1.25 * 4.02), 7.5 + 0.6 * std::cos(0.8 * 4.02), 1},
        {2.0, 8.25 + 1.35 * std::sin(2.5), 7.5 + 0.6 * std::cos(1.6), 1},
        {8.7, 8.25 + 1.35 * std::sin(1.25 * 8.7), 7.5 + 0.6 * std::cos(0.8 * 8.7), 0.1},
        // A clock set back: the remainder is negative, so it never blinks.
        {-0.9, 8.25 + 1.35 * std::sin(-1.125), 7.5 + 0.6 * std::cos(-0.72), 1},
        {-5.7, 8.25 + 1.35 * std::sin(1.25 * -5.7), 7.5 + 0.6 * std::cos(0.8 * -5.7), 1},
    };
    for (const Case& c : cases) {
        const GlassesPose pose = GlassesPose::at(c.t, kMark);
        EXPECT_NEAR(pose.left.x(), c.leftX, 1e-9) << "t = " << c.t;
        // The pupils keep a fixed distance, 72.5 % - 27.5 % = 45 % of the width, or 13.5 here, so
        // checking the left one's position also pins the right one.
        EXPECT_NEAR(pose.right.x() - pose.left.x(), 0.45 * 30, 1e-9) << "t = " << c.t;
        EXPECT_NEAR(pose.left.y(), c.y, 1e-9) << "t = " << c.t;
        EXPECT_EQ(pose.left.y(), pose.right.y()) << "t = " << c.t;
        EXPECT_NEAR(pose.diameter, 2.55, 1e-9) << "t = " << c.t;
        EXPECT_NEAR(pose.verticalScale, c.verticalScale, 1e-9) << "t = " << c.t;
    }
}

TEST(GlassesPoseTest, PupilsFollowTheSpaceTheMarkOccupies) {
    GlassesEyes eyes;
    eyes.resize(60, 15); // the 2:1 drawing fits as 30 × 15, centred
    // The height limits the drawing to 30 across, and the 30 px left over are split as 15 on each
    // side. The pose must carry that offset, which puts the left pupil at 23.25 rather than 8.25.
    EXPECT_EQ(eyes.markRect(), QRectF(15, 0, 30, 15));
    const GlassesPose pose = eyes.pose();
    EXPECT_NEAR(pose.left.x(), 15 + 8.25, 1e-9);
    EXPECT_NEAR(pose.diameter, 2.55, 1e-9);
}

TEST(GlassesBrandTest, TheDrawingIsOursAndAMissingOneFallsBackToTheSymbol) {
    const BrandImage& glasses = DornaveBrand::glasses();
    EXPECT_FALSE(glasses.isFallback());
    EXPECT_EQ(glasses.source(), QString::fromLatin1(DornaveBrand::kResource));
    EXPECT_EQ(glasses.size(), QSizeF(200, 100));
    // The same address both times: callers share one image and may keep a reference to it.
    EXPECT_EQ(&DornaveBrand::glasses(), &glasses);

    // A missing resource must still give something drawable, so the fallback's size is checked as
    // well as its flag.
    const BrandImage missing = BrandImage::load(QStringLiteral(":/brand/Missing.svg"));
    EXPECT_TRUE(missing.isFallback());
    EXPECT_TRUE(missing.source().endsWith(QStringLiteral("eyeglasses.svg")));
    EXPECT_FALSE(missing.size().isEmpty());
}

TEST(GlassesBrandTest, TheMarkIsInkTintedAndHiddenFromAccessibility) {
    Host host({200, 100});
    // Declared after the host, so it is destroyed first and leaves its parent before the parent
    // deletes its children.
    GlassesEyes eyes(host.widget());
    eyes.resize(200, 100);
    ASSERT_TRUE(host.showActive());
    const QImage image = host.image();
    const GlassesPose pose = eyes.pose(); // the still pose
    for (const QPointF& pupil : {pose.left, pose.right}) {
        EXPECT_TRUE(
            pixelIs(image, static_cast<int>(pupil.x()), static_cast<int>(pupil.y()), Theme::ink()));
    }
    // The lens rim, left of the left lens's centre, is drawn in ink too.
    EXPECT_TRUE(pixelIs(image, 55 - 36, 50, Theme::ink()));
    // This point is 20 px left of and 20 px above the lens centre at (55, 50), about 28 px away.
    // The pupil's radius is only 8.5 px at this size, so neither pupil nor rim covers it.
    EXPECT_TRUE(pixelIs(image, 55 - 20, 30, Theme::ground())); // inside the lens: empty

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&eyes);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);
}

// Time stands still unless a test sets now_. It starts at 100 rather than 0, so a widget that
// forgot to subtract its creation time would fail.
class ScanningGlassesTest : public ::testing::Test {
protected:
    // The setting is static and outlives the test, so it is put back even when an assertion ended
    // the test early.
    void TearDown() override { Motion::setReduced(false); }

    double now_ = 100;
    // Reads now_ through the fixture, which outlives the widgets local to a test body.
    ScanningGlasses::Clock clock_ = [this] { return now_; };
};

TEST_F(ScanningGlassesTest, RunsFromWhenItWasCreated) {
    Host host;
    ScanningGlasses glasses(host.widget(), clock_);
    glasses.resize(30, 15);
    EXPECT_FALSE(glasses.isRunning()); // not shown yet
    now_ = 101.5;
    ASSERT_TRUE(host.showActive());
    EXPECT_TRUE(glasses.isRunning());
    // Created at 100 and first shown at 101.5: the time spent hidden counts.
    EXPECT_DOUBLE_EQ(glasses.elapsed(), 1.5);
    now_ = 103.9;
    // Polled, since the widget may take up the new time only with a later frame.
    ASSERT_TRUE(waitFor([&] { return std::abs(glasses.elapsed() - 3.9) < 1e-9; }));
    EXPECT_NEAR(glasses.pose().verticalScale, 0.1, 1e-9);
}

TEST_F(ScanningGlassesTest, ReduceMotionShowsTheStillPoseAndStopsDrawing) {
    Motion::setReduced(true);
    Host host;
    ScanningGlasses glasses(host.widget(), clock_);
    glasses.resize(30, 15);
    ASSERT_TRUE(host.showActive());
    now_ = 102;
    EXPECT_FALSE(glasses.isRunning());
    EXPECT_EQ(glasses.elapsed(), 0);
    const GlassesPose still = glasses.pose();
    EXPECT_NEAR(still.left.x(), 8.25, 1e-9);
    EXPECT_NEAR(still.left.y(), 8.1, 1e-9);
    EXPECT_EQ(still.verticalScale, 1);

    // Both switches are checked with no wait between, so the widget must react within the call.
    // Time went on underneath: 102 - 100 = 2, not a restart from 0.
    Motion::setReduced(false);
    EXPECT_TRUE(glasses.isRunning());
    EXPECT_DOUBLE_EQ(glasses.elapsed(), 2);
    Motion::setReduced(true);
    EXPECT_FALSE(glasses.isRunning());
    EXPECT_EQ(glasses.elapsed(), 0);
}

TEST_F(ScanningGlassesTest, AnInactiveWindowPausesAndReturnJumpsToTheFullTime) {
    Host host;
    ScanningGlasses glasses(host.widget(), clock_);
    glasses.resize(30, 15);
    ASSERT_TRUE(host.showActive());
    ASSERT_TRUE(glasses.isRunning());

    Host other;
    ASSERT_TRUE(other.showActive());
    // Activation moves between windows through events, hence the wait here and again on return.
    ASSERT_TRUE(waitFor([&] { return !glasses.isRunning(); }));
    EXPECT_EQ(glasses.elapsed(), 0);
    now_ = 112.5;
    // Three frame lengths, long enough for a timer left running to tick and show the changed
    // clock.
    QTest::qWait(3 * ScanningGlasses::kFrameMilliseconds);
    EXPECT_EQ(glasses.elapsed(), 0); // no frames while inactive

    ASSERT_TRUE(host.showActive());
    ASSERT_TRUE(waitFor([&] { return glasses.isRunning(); }));
    // 112.5 - 100: the pause is not taken out of the elapsed time.
    EXPECT_DOUBLE_EQ(glasses.elapsed(), 12.5);
}

} // namespace
} // namespace dornave::ui
