/*
 * Drives a MemoryToolsView built on a StoreHarness's store and checks what its button, badge and
 * lines show, then how helper changes cross threads. Card and test share the store's
 * memoryCleanup(): a click on the card is read back from the helper's showSetup flag, and a flag
 * set on a worker is watched through MemorySignals::helperChanged. The harness is declared before
 * each card, so a card on the stack is destroyed while its store still exists.
 */
#include "screens/systemdashboard/MemoryToolsView.h"
#include "base/MemorySignals.h"
#include "screens/systemdashboard/MonitorWidgets.h"
#include "ui/support/Pixels.h"
#include "ui/support/StoreHarness.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace dornave::ui {
namespace {

using testing::HarnessOptions;
using testing::StoreHarness;
using testing::waitFor;

TEST(MemoryToolsTest, AHelperThatIsNotReadyLeadsToItsSetupAndStartsNoCleanup) {
    StoreHarness harness;
    MemoryToolsView card(harness.store());
    card.show();
    MemoryCleanup& cleanup = harness.store().memoryCleanup();
    ASSERT_NE(cleanup.helper().state(), MemoryHelperController::State::ready)
        << "a build tree has no signing team";
    EXPECT_EQ(card.cleanupButton()->text().toStdString(), "Enable memory cleanup");
    EXPECT_EQ(card.cleanupButton()->toolTip().toStdString(),
              "Clear cached files from memory without closing apps.");
    EXPECT_TRUE(card.cleanupButton()->actionStyle().primary);
    EXPECT_FALSE(card.busyIndicator()->isVisible());
    EXPECT_FALSE(card.resultLine()->isVisible()) << "a fresh card is its header alone";
    EXPECT_FALSE(card.errorLine()->isVisible());
    EXPECT_EQ(card.pressureBadge()->title().toStdString(), "Unavailable");

    QTest::mouseClick(card.cleanupButton(), Qt::LeftButton);
    EXPECT_TRUE(cleanup.helper().showSetup()) << "the window's setup sheet follows this flag";
    EXPECT_FALSE(cleanup.isRunning());
    EXPECT_FALSE(cleanup.result());
    EXPECT_FALSE(cleanup.error());
}

TEST(MemoryToolsTest, PreviewModeDisablesTheButtonWhateverTheState) {
    StoreHarness harness(HarnessOptions{.demo = true});
    MemoryToolsView card(harness.store());
    EXPECT_FALSE(card.cleanupButton()->isEnabled());
    EXPECT_EQ(card.cleanupButton()->text().toStdString(), "Enable memory cleanup");
}

TEST(MemoryToolsTest, SignalsFromAWorkerThreadArriveOnTheGuiThread) {
    StoreHarness harness;
    MemorySignals& signals_ = MemorySignals::of(harness.store());
    EXPECT_EQ(&signals_, &MemorySignals::of(harness.store())) << "one per store";
    QThread* seenOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits, so seenOn names the emitting
    // thread. A queued one would report the receiver's thread whatever the emitter did, and the
    // check would prove nothing.
    QObject::connect(
        &signals_, &MemorySignals::helperChanged, &signals_,
        [&] { seenOn = QThread::currentThread(); }, Qt::DirectConnection);
    auto* card = new MemoryToolsView(harness.store());
    std::thread worker([&] { harness.store().memoryCleanup().helper().setShowSetup(true); });
    worker.join();
    // The join() above orders the worker's writes before this read, and this thread has processed
    // no events since, so null means the change is still waiting to be delivered.
    EXPECT_EQ(seenOn, nullptr) << "nothing is delivered on the worker";
    ASSERT_TRUE(waitFor([&] { return seenOn != nullptr; }));
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());

    // A report still on its way when the card goes reaches no dangling card.
    std::thread again([&] { harness.store().memoryCleanup().helper().setShowSetup(false); });
    again.join();
    delete card;
    // Cleared only after the join and the delete, so the value waited for next must come from a
    // delivery made with the card already gone.
    seenOn = nullptr;
    ASSERT_TRUE(waitFor([&] { return seenOn != nullptr; }));
}

} // namespace
} // namespace dornave::ui
