// One Dornave per data folder, with the real second program: a later launch
// on the same folder hands its request to the running one (which comes
// forward and scans the folder it was given) and ends with status 0, having
// written nothing; the running one's history keeps every receipt it makes
// before and after.

#include "shell/SingleInstance.h"

#include "shell/AppShell.h"
#include "shell/MainWindow.h"
#include "ui/support/StoreHarness.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;

// Reads the files directly in the folder into a map keyed by bare file name, so two snapshots can
// be compared with ==. The map is sorted, so the order in which the directory is listed does not
// matter. A file added, removed or changed in content makes the snapshots differ, while a new
// timestamp alone does not.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found[entry.path().filename()] = readFile(entry.path());
    }
    return found;
}

TEST(HandoverLineTest, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    // The line feed is added here, so the reader has to accept a line with its terminator still on
    // it.
    for (const ui::Handover& handover :
         {ui::Handover{}, ui::Handover{.scan = fs::path("/home/me/Downloads")}}) {
        EXPECT_EQ(ui::readHandover(ui::handoverLine(handover) + "\n"), handover);
    }
    // Valid JSON is not enough: "show" has to be true, and "scan", when present, has to be a
    // non-empty absolute path in a string. The relative "Downloads" is refused, so a sender must
    // resolve its path before it writes the line. The last line lacks its closing brace.
    for (const char* line :
         {"", "{}", "[]", R"({"show":false})", R"({"show":true,"scan":"Downloads"})",
          R"({"show":true,"scan":""})", R"({"show":true,"scan":7})", "{\"show\":true"}) {
        EXPECT_EQ(ui::readHandover(line), std::nullopt) << line;
    }
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // The function only makes a receipt that names a place under "trash"; no file is moved. It
    // reads harness_ through this while harness_ is still being built, so it must not run before
    // the constructor has finished.
    SingleInstanceTest()
        : harness_(HarnessOptions{.moveToTrash = [this](const FileRecord& file) {
            return TrashReceipt::make(
                file.url, (harness_.home().path() / "trash" / file.url.filename()).native(),
                file.bytes, std::nullopt);
        }}) {}

    // Gives each test a runtime folder inside its temporary home, so its socket cannot meet that
    // of a Dornave the developer is running. Mode 0700 is what the XDG specification asks of this
    // folder.
    void SetUp() override {
        const fs::path runtime = harness_.home().mkdir("run");
        fs::permissions(runtime, fs::perms::owner_all);
        harness_.home().setEnv("XDG_RUNTIME_DIR", runtime.native());
    }

    // Takes one file through the whole flow of request, confirmation and queued work. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void moveToTrash(const std::string& name) {
        AppStore& store = harness_.store();
        const ReviewItem item = savedItem(harness_.home().home() / "Downloads" / name);
        store.review().setReviewItems({item});
        store.trashFlow().requestTrash({item.file}, std::nullopt, std::nullopt);
        store.trashFlow().confirmTrash();
        // Runs the queued work on the spot, so the trashing has ended and its receipt is recorded
        // when the helper returns.
        harness_.executor().drain();
        ASSERT_FALSE(store.trashFlow().isTrashing());
    }

    fs::path dataFolder() { return harness_.home().path() / "data"; }

    StoreHarness harness_;
};

TEST_F(SingleInstanceTest, ASecondLaunchRaisesTheFirstExitsZeroAndWritesNothing) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    // This process is the running Dornave of the harness's data folder.
    platform::InstanceLock lock = platform::lockDataFolder(dataFolder());
    ASSERT_EQ(lock.state, platform::InstanceLock::State::held) << lock.problem;
    const auto runtime = platform::privateRuntimeFolder();
    ASSERT_TRUE(runtime);
    // The socket path is derived from the runtime folder and the data folder. The second launch
    // inherits the one and is given the other, which is how it arrives at the same socket.
    ui::InstanceServer server(platform::instanceSocket(*runtime, dataFolder()));
    ASSERT_TRUE(server.isListening());
    ui::AppShell shell(harness_.context());
    shell.setTrayAvailable(false);
    shell.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.window()));
    server.setHandler(
        [&](const ui::Handover& handover) { ui::honour(shell, harness_.store(), handover); });

    moveToTrash("first.iso");
    // Leaves the Overview and hides the window, so that both checks at the end need a real change
    // to pass.
    harness_.store().navigation().navigate(Destination::activity);
    shell.window()->hide();
    // Taken after the first receipt is on disk and before the second launch starts, so any
    // difference found later comes from that launch or from the handover.
    const auto before = contents(dataFolder());
    ASSERT_NE(before.at("activity.json").find("first.iso"), std::string::npos);

    // The later launch, from another folder, with a folder of its own to scan.
    const fs::path downloads = harness_.home().mkdir("home/Downloads");
    QProcess second;
    // "Downloads" is relative to this working directory, not to that of the test process. The root
    // checked at the end is the absolute folder, so the second launch has to resolve the name
    // itself.
    second.setWorkingDirectory(QString::fromStdString(harness_.home().home().native()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(DORNAVE_UI_BINARY),
                 {QStringLiteral("--data-directory"), QString::fromStdString(dataFolder().native()),
                  QStringLiteral("--scan"), QStringLiteral("Downloads")});
    ASSERT_TRUE(second.waitForStarted());
    // qWaitFor keeps this thread's events running, so the server and its handler can work while
    // the second launch waits for them. A plain blocking wait would stop them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000))
        << "the second launch did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    // It wrote nothing; the first came forward on the Overview, scanning
    // the folder as the second launch named it.
    EXPECT_EQ(contents(dataFolder()), before);
    EXPECT_TRUE(shell.window()->isVisible());
    EXPECT_EQ(harness_.store().navigation().destination(), Destination::overview);
    EXPECT_EQ(harness_.store().session().root(), downloads);

    // Ends the scan that the handover started and empties the queue, so the second trashing starts
    // from a quiet store.
    harness_.store().cancelScan();
    harness_.executor().drain();
    moveToTrash("second.iso");
    const std::string activity = readFile(dataFolder() / "activity.json");
    EXPECT_NE(activity.find("first.iso"), std::string::npos);
    EXPECT_NE(activity.find("second.iso"), std::string::npos);
#endif
}

TEST_F(SingleInstanceTest, RequestsBeforeTheHandlerIsSetAreKeptForIt) {
    const auto runtime = platform::privateRuntimeFolder();
    ASSERT_TRUE(runtime);
    const fs::path socket = platform::instanceSocket(*runtime, dataFolder());
    // What a holder that ended without cleaning up leaves.
    harness_.home().writeAt(socket, "");
    ui::InstanceServer server(socket);
    ASSERT_TRUE(server.isListening());
    std::optional<std::string> answered;
    std::atomic<bool> finished = false;
    // The handover runs on its own thread because it may block until it is served, while this
    // thread has to keep processing events.
    std::thread client([&] {
        // The result expected is nullopt, which is also the starting value, so it is finished that
        // shows the call has returned.
        answered = platform::handOver(
            socket, ui::handoverLine({.scan = fs::path("/srv/media")}).toStdString());
        finished = true;
    });
    const bool ended = QTest::qWaitFor([&] { return finished.load(); }, 20000);
    // Joined before the assertion, since a failed ASSERT returns at once and destroying a thread
    // that is still joinable ends the program. The join also makes it correct to read answered
    // here without a lock.
    client.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(answered, std::nullopt);
    std::vector<ui::Handover> handled;
    // No events run between this call and the check, so setHandler itself has to deliver the kept
    // request before it returns.
    server.setHandler([&](const ui::Handover& handover) { handled.push_back(handover); });
    EXPECT_EQ(handled, (std::vector<ui::Handover>{{.scan = fs::path("/srv/media")}}));
}

} // namespace
} // namespace dornave::testing
