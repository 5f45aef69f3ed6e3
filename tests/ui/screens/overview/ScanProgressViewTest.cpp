// The scan progress panel: its clock, the pause toggle, reduce motion and
// the window's activity, each of which stops its timer and shows the still
// pose; and its texts.

#include "screens/overview/ScanProgressView.h"

#include "kit/ActionButton.h"
#include "kit/Motion.h"
#include "screens/overview/OverviewWidgets.h"
#include "screens/shared/ElidedLabel.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace dornave::testing {
namespace {

using ui::Motion;
using ui::ScanProgressView;

// Runs a real, shown ScanProgressView on a clock the test controls, and checks when it animates,
// what time its two animated parts receive and which texts it shows. Each test starts with an
// active window and motion allowed, moves the clock with advance, then reads the elapsed time of
// the eyes and the stream. Stopping the animation gives an elapsed time of 0, while the clock runs
// on, so resuming jumps to the full time since the start.
class ScanProgressViewTest : public ::testing::Test {
protected:
    // Reduced motion is cleared before the view is built, so that it starts out animating. The
    // wait for activation is required, because the animation stops in an inactive window.
    void SetUp() override {
        Motion::setReduced(false);
        view_ = std::make_unique<ScanProgressView>(nullptr, [this] { return now_; });
        view_->resize(900, 640);
        view_->show();
        view_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    }
    // The view goes first, so it no longer reacts when the setting changes. Motion is shared by
    // the whole process and has to be restored for the tests that follow.
    void TearDown() override {
        view_.reset();
        Motion::setReduced(false);
    }

    ScanProgressView& view() { return *view_; }
    // The fake clock jumps at once, but a frame still needs the real timer. Waiting two frame
    // lengths gives it time to fire, or to prove that it has stopped.
    void advance(double seconds) {
        now_ += seconds;
        QTest::qWait(2 * ScanProgressView::kFrameMilliseconds);
    }

    // Starting at 100 and not 0 exposes a view that reports the raw clock instead of the time
    // since it began. The view reads this field through its clock function, so it must outlive the
    // view.
    double now_ = 100;
    std::unique_ptr<ScanProgressView> view_;
};

TEST_F(ScanProgressViewTest, RunsFromItsOwnStartAtMostThirtyFramesASecond) {
    EXPECT_EQ(view().began(), 100);
    EXPECT_TRUE(view().isAnimating());
    advance(2.5);
    EXPECT_DOUBLE_EQ(view().eyes()->elapsed(), 2.5);
    EXPECT_DOUBLE_EQ(view().stream()->elapsed(), 2.5);
    // The integer division gives 33 ms, the shortest allowed interval between frames.
    EXPECT_GE(ScanProgressView::kFrameMilliseconds, 1000 / 30);
    // The eyes' frame follows the panel's size.
    EXPECT_EQ(view().eyes()->size(), QSize(400, 192));
    // The stream keeps a fixed height and takes the panel's full width, without the cap of 400 px
    // that the eyes have.
    EXPECT_EQ(view().stream()->height(), 100);
    EXPECT_EQ(view().stream()->width(), 900);
}

TEST_F(ScanProgressViewTest, PausingShowsTheStillPoseAndResumingContinues) {
    ui::overview::RowButton* toggle = view().pauseToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->accessibleName(), "Pause scan animation");
    EXPECT_EQ(toggle->toolTip(), "Animation only; scanning continues");
    advance(1);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(view().isPaused());
    EXPECT_FALSE(view().isAnimating());
    // There is no wait after the click: pausing itself must set the still pose, since no further
    // frame will come to do it.
    EXPECT_EQ(view().eyes()->elapsed(), 0);
    EXPECT_EQ(view().stream()->elapsed(), 0);
    EXPECT_EQ(toggle->accessibleName(), "Resume scan animation");
    EXPECT_TRUE(toggle->findChild<QLabel*>() != nullptr);
    advance(3);
    EXPECT_EQ(view().eyes()->elapsed(), 0) << "no frames while paused";

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(view().isPaused());
    EXPECT_TRUE(view().isAnimating());
    // The full time since the panel appeared, not from the pause.
    EXPECT_DOUBLE_EQ(view().eyes()->elapsed(), 4);
    EXPECT_EQ(toggle->accessibleName(), "Pause scan animation");
}

// Changing the setting reaches the shown view directly. The toggle is hidden because there is no
// animation left to pause.
TEST_F(ScanProgressViewTest, ReduceMotionStopsTheTimerAndHidesTheToggle) {
    advance(1);
    Motion::setReduced(true);
    EXPECT_FALSE(view().isAnimating());
    EXPECT_FALSE(view().pauseToggle()->isVisible());
    EXPECT_EQ(view().eyes()->elapsed(), 0);
    advance(1);
    EXPECT_EQ(view().stream()->elapsed(), 0);
    Motion::setReduced(false);
    EXPECT_TRUE(view().isAnimating());
    EXPECT_TRUE(view().pauseToggle()->isVisible());
    // One second before and one during reduced motion make 2, so the stopped second is counted as
    // well.
    EXPECT_DOUBLE_EQ(view().eyes()->elapsed(), 2);
}

TEST_F(ScanProgressViewTest, AnInactiveWindowStopsTheAnimation) {
    advance(1);
    // A second top-level window takes the activation away; the view itself stays visible.
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(view().isAnimating());
    EXPECT_EQ(view().eyes()->elapsed(), 0);
    advance(2);
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    EXPECT_TRUE(view().isAnimating());
    // 1 second active and 2 inactive make 3.
    EXPECT_DOUBLE_EQ(view().eyes()->elapsed(), 3);
    // Hiding has to stop the timer too, or an unseen panel would keep drawing frames.
    view().hide();
    EXPECT_FALSE(view().isAnimating());
}

TEST_F(ScanProgressViewTest, TextsAndTheBrowseButton) {
    view().setFolder("Startup disk");
    view().setProgress("Checked 1,200 items");
    view().setFound(12345);
    // The full text is compared, because the label may show a shortened one when space is tight.
    EXPECT_EQ(view().titleLabel()->fullText(), "Scanning Startup disk");
    EXPECT_EQ(view().progressLabel()->text(), "Checked 1,200 items");
    EXPECT_EQ(view().browseButton()->text(), "Browse discovered files (12,345)");
    EXPECT_TRUE(view().browseButton()->isEnabled());
    int browsed = 0;
    QObject::connect(&view(), &ScanProgressView::browseRequested, [&] { ++browsed; });
    QTest::mouseClick(view().browseButton(), Qt::LeftButton);
    EXPECT_EQ(browsed, 1);

    // A very long path keeps its beginning and end.
    const std::string deep = "/data/" + std::string(400, 'x') + "/end.bin";
    view().setCurrentPath(std::filesystem::path(deep));
    // Lets pending events run, so that the label has its width and its shortened text before it is
    // read.
    QTest::qWait(10);
    const QString shown = view().pathLabel()->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.contains("/data/"));
    EXPECT_TRUE(shown.contains("end.bin"));
    // The tooltip is where the whole path remains readable once the middle is cut out.
    EXPECT_EQ(view().pathLabel()->toolTip(), QString::fromStdString(deep));
    // The label must stay within 844 px; a path of 414 characters may not widen the panel.
    EXPECT_LE(view().pathLabel()->width(), 900 - 56);
}

} // namespace
} // namespace dornave::testing
