// The analyzer setup sheet in its two states, against a real store whose
// installation the test holds and then fails.

#include "sheets/MoleSetupSheet.h"

#include "kit/ActionButton.h"
#include "kit/SymbolView.h"
#include "ui/support/Pixels.h"
#include "ui/support/StoreHarness.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

using ui::MoleSetupSheet;

// Shows the setup sheet over a store whose installation stays open until the test ends it.
// openSheet() starts the setup, then builds and shows the sheet; the harness's failInstallation()
// then ends the installation with the sentence given to the constructor. The tests compare the
// store's setup state with the sheet's widgets, so they cover both the sheet following the store
// and its buttons acting on it. Derived fixtures change the sentence or whether an installation is
// possible.
class MoleSetupSheetTest : public ::testing::Test {
protected:
    // A build that pins an engine, so that a failed download can be retried.
    explicit MoleSetupSheetTest(
        std::string failure = "The download of Mole\u2019s analyzer failed.",
        bool installable = true)
        : harness_(
              HarnessOptions{.installable = installable, .installFailure = std::move(failure)}) {}

    // Starts the setup first, so the sheet is built over a store that is already installing. The
    // reference stays valid until the fixture is destroyed or openSheet() runs again.
    MoleSetupSheet& openSheet() {
        harness_.store().moleSetup().start(std::string());
        sheet_ = std::make_unique<MoleSetupSheet>(harness_.store());
        sheet_->show();
        // EXPECT and not ASSERT: a fatal check returns without a value, which a function returning
        // a reference can't do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
        return *sheet_;
    }
    MoleSetup& setup() { return harness_.store().moleSetup(); }

    // Declared before sheet_ so that it outlives it: the sheet is built on this harness's store.
    StoreHarness harness_;
    std::unique_ptr<MoleSetupSheet> sheet_;
};

TEST_F(MoleSetupSheetTest, InstallingShowsProgressAndOnlyBasicScanningAndIgnoresEscape) {
    MoleSetupSheet& sheet = openSheet();
    // Fatal, because all checks that follow describe the installing state.
    ASSERT_TRUE(setup().isInstalling());
    EXPECT_EQ(sheet.title()->text(), "Preparing storage scans");
    EXPECT_EQ(sheet.icon()->symbol(), "internaldrive");
    EXPECT_TRUE(sheet.progressRow()->isVisible());
    EXPECT_FALSE(sheet.failure()->isVisible());
    EXPECT_TRUE(sheet.basicButton()->isVisible());
    EXPECT_EQ(sheet.basicButton()->text(), "Use basic scanning");
    EXPECT_FALSE(sheet.retryButton()->isVisible());
    EXPECT_EQ(sheet.width(), MoleSetupSheet::kWidth);

    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(setup().showSetup());
    // close() sends a close event, not a key, so the sheet has to refuse both ways separately.
    sheet.close();
    EXPECT_TRUE(sheet.isVisible()) << "the window's close button waits too";

    // The button is the way out while installing: it ends the installation and withdraws the
    // request to show the setup.
    QTest::mouseClick(sheet.basicButton(), Qt::LeftButton);
    EXPECT_FALSE(setup().isInstalling());
    EXPECT_FALSE(setup().showSetup());
}

TEST_F(MoleSetupSheetTest, FailureShowsTheSentenceSelectableWithBothButtons) {
    MoleSetupSheet& sheet = openSheet();
    // Fails while the sheet is open, so the same widgets have to change from progress to failure
    // without the sheet being built again.
    harness_.failInstallation();
    ASSERT_FALSE(setup().isInstalling());
    EXPECT_EQ(sheet.title()->text(), "Mole setup needs attention");
    EXPECT_EQ(sheet.icon()->symbol(), "wifi.exclamationmark");
    EXPECT_FALSE(sheet.progressRow()->isVisible());
    EXPECT_TRUE(sheet.failure()->isVisible());
    EXPECT_EQ(sheet.failure()->text(), "The download of Mole\u2019s analyzer failed.");
    EXPECT_TRUE(sheet.failure()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(sheet.failureNote()->text(), "File discovery and system monitoring still work. You "
                                           "can retry setup in Settings.");
    EXPECT_TRUE(sheet.basicButton()->isVisible());
    EXPECT_TRUE(sheet.retryButton()->isVisible());

    // Retrying clears the failure and installs again.
    QTest::mouseClick(sheet.retryButton(), Qt::LeftButton);
    // The store leaves the failed state as soon as the retry begins, and the open sheet goes back
    // to its first look, without the retry button.
    EXPECT_TRUE(setup().isInstalling());
    EXPECT_FALSE(setup().error().has_value());
    EXPECT_EQ(sheet.title()->text(), "Preparing storage scans");
    EXPECT_FALSE(sheet.retryButton()->isVisible());
}

// Passes false for installable where the base defaults to true. The same failure then leaves out
// both the retry button and the note that speaks of retrying.
class UnpinnedEngineSheetTest : public MoleSetupSheetTest {
protected:
    UnpinnedEngineSheetTest()
        : MoleSetupSheetTest("Mole\u2019s analyzer engine isn\u2019t available for this system. "
                             "Install Mole and choose its analyzer in Settings.",
                             false) {}
};

// Asked for anyway, a build that downloads nothing says why and offers no
// retry that could only fail the same way.
TEST_F(UnpinnedEngineSheetTest, OffersNoRetry) {
    MoleSetupSheet& sheet = openSheet();
    harness_.failInstallation();
    ASSERT_FALSE(setup().isInstalling());
    EXPECT_TRUE(sheet.failure()->isVisible());
    EXPECT_FALSE(sheet.retryButton()->isVisible());
    EXPECT_FALSE(sheet.failureNote()->isVisible());
    // With no retry to offer, this button must remain as a way on.
    EXPECT_TRUE(sheet.basicButton()->isVisible());
}

TEST_F(MoleSetupSheetTest, EscapeAfterAFailureClosesAndKeepsTheFailure) {
    MoleSetupSheet& sheet = openSheet();
    harness_.failInstallation();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    // The failed state lets Escape through, unlike the installing one. Closing dismisses only the
    // sheet: the error stays in the store for others to read.
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(setup().error().has_value());
}

// The sentence opens with thirty letters without a space, which can't wrap between words, followed
// by enough text to need several lines.
class LongFailureTest : public MoleSetupSheetTest {
protected:
    LongFailureTest()
        : MoleSetupSheetTest(std::string(30, 'x') +
                             " could not be verified because the "
                             "download ended early, the server answered with an unexpected "
                             "status and the digest did not match the pinned one.") {}
};

TEST_F(LongFailureTest, KeepsItsWidthAndWrapsTheText) {
    MoleSetupSheet& sheet = openSheet();
    harness_.failInstallation();
    const int line = sheet.failure()->fontMetrics().lineSpacing();
    // Two line spacings mean that the text has wrapped: at 17 px a line, the label must reach 34
    // px. The wait of up to five seconds gives the layout time to settle after the text has
    // changed.
    EXPECT_TRUE(waitFor([&] { return sheet.failure()->height() >= 2 * line; }, 5000))
        << "the failure is " << sheet.failure()->height() << " px high in a sheet of "
        << sheet.height() << " px";
    EXPECT_EQ(sheet.width(), MoleSetupSheet::kWidth);
    // The whole sheet grew to hold it.
    EXPECT_LE(sheet.failure()->geometry().bottom(), sheet.height());
    // The label has to fit between the margins, one on each side, so a long text may add height
    // but no width.
    EXPECT_LE(sheet.failure()->width(), MoleSetupSheet::kWidth - 2 * MoleSetupSheet::kMargin);
}

} // namespace
} // namespace dornave::testing
