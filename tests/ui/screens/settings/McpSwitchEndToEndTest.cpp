// The AI tools switch with the real store and the real DornaveMCP in a
// temporary home: turned on in Settings, the running server answers a tool
// call with the inventory; turned off, its next call is refused. The two
// share nothing but the settings file and the inventory file.

#include "screens/settings/SettingsCards.h"

#include "app/support/QuietNotifications.h"
#include "data/StoredForm.h"
#include "kit/Switch.h"
#include "store/AppStore.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                R"("params":{"protocolVersion":"2025-06-18","capabilities":{},)"
                                R"("clientInfo":{"name":"test","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

std::string overviewCall(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"dornave_overview","arguments":{}}})";
}

TEST(McpSwitchEndToEnd, TheSwitchInSettingsGovernsARunningServer) {
#ifndef DORNAVE_MCP_BINARY
    GTEST_SKIP() << "DornaveMCP is not part of this build";
#else
    TempHome home;
    // The server finds the setting by the application's own identifier.
    const QString identifier = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    StoreServices services = StoreServices::system();
    services.notifications = [] { return std::make_shared<QuietNotifications>(); };
    services.fileManager = nullptr;
    auto store = std::make_unique<AppStore>(std::move(services),
                                            StoreOptions{.demo = false, .loadScans = false});
    ui::McpSettingsView section(*store, nullptr);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    ASSERT_TRUE(section.toggle()->isEnabled());
    ASSERT_FALSE(store->settings().aiAccessEnabled());

    ChildProcess::Options options;
    options.argv = {DORNAVE_MCP_BINARY};
    ChildProcess server(std::move(options));
    server.send(kInitialize + "\n" + kInitialized + "\n");
    ASSERT_TRUE(server.readLine().has_value());

    QTest::mouseClick(section.toggle(), Qt::LeftButton);
    EXPECT_TRUE(store->settings().aiAccessEnabled());
    EXPECT_TRUE(section.toggle()->isChecked());
    server.send(overviewCall(2) + "\n");
    const Json on = Json::parse(server.readLine().value_or("{}"));
    EXPECT_EQ(on["result"]["isError"], false) << on.dump();
    EXPECT_TRUE(section.statusLabel()->text().startsWith(QStringLiteral("Sharing ")))
        << section.statusLabel()->text().toStdString();

    QTest::mouseClick(section.toggle(), Qt::LeftButton);
    EXPECT_FALSE(store->settings().aiAccessEnabled());
    server.send(overviewCall(3) + "\n");
    const Json off = Json::parse(server.readLine().value_or("{}"));
    EXPECT_EQ(off["result"]["isError"], true) << off.dump();
    EXPECT_EQ(section.statusLabel()->text(), QStringLiteral("AI access is off"));

    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
    QGuiApplication::setDesktopFileName(identifier);
#endif
}

} // namespace
} // namespace dornave::testing
