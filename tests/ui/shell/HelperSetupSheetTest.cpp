// The memory helper's setup sheet reads the helper's state again when the
// user comes back to the application, as after approving it elsewhere.

#include "sheets/MemoryHelperSetupSheet.h"

#include "MemoryCleanup.h"
#include "MemoryHelperController.h"
#include "support/SettableRegistry.h"
#include "ui/support/Pixels.h"
#include "ui/support/StoreHarness.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

// Builds a store whose memory helper reads a registry the test can change, shows the setup sheet
// over it and waits for the helper to report that it is not enabled. The registry is then switched
// to enabled behind the sheet's back, and the application's state signals are emitted by hand. The
// helper must then reach ready.
TEST(HelperSetupSheet, ComingBackReadsTheHelpersStateAgain) {
    auto registry = std::make_shared<SettableRegistry>();
    StoreHarness harness(HarnessOptions{.memoryCleanup = [registry] {
        MemoryHelperController::Environment environment;
        environment.currentTeam = [] { return std::optional<std::string>("ABCDE12345"); };
        environment.helperInstalled = [] { return true; };
        environment.registry = registry;
        return std::make_unique<MemoryCleanup>(
            std::make_unique<MemoryHelperController>(std::move(environment)),
            [](std::stop_token) { return false; }, [] { return std::optional<std::int64_t>(); });
    }});
    // This refers to the helper inside the harness's store, the same store the sheet gets, so the
    // test sees what the sheet causes.
    MemoryHelperController& helper = harness.store().memoryCleanup().helper();
    ui::MemoryHelperSetupSheet sheet(harness.store());
    sheet.show();
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return helper.state() == MemoryHelperController::State::notEnabled;
    }));

    // Approved by an administrator meanwhile, outside the application.
    registry->current = HelperRegistration::enabled;
    // The signals are emitted directly, so no other window has to take the focus. The run ends on
    // a change from inactive to active, which is what coming back looks like to a listener.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return helper.state() == MemoryHelperController::State::ready;
    }));
}

} // namespace
} // namespace dornave::testing
