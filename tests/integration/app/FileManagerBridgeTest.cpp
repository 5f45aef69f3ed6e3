// "Show in File Manager" against a real bus: a private dbus-daemon and a small
// file manager that records the items it is asked to show. The fallback that
// opens the folder is recorded instead of started.
#include "store/StoreServices.h"

#include "integration/app/PrivateBus.h"

#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave {
namespace {

using testing::PrivateBus;
namespace fs = std::filesystem;

class RecordingFileManager1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    std::vector<QStringList> shown;

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& /*startupId*/) {
        shown.push_back(uris);
    }
};

struct Folders {
    std::vector<fs::path> opened;
    std::function<bool(const fs::path&)> opener() {
        return [this](const fs::path& folder) {
            opened.push_back(folder);
            return true;
        };
    }
};

bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, testing::kBusWaitMs);
}

TEST(FileManagerBridge, AsksTheFileManagerToShowTheItemByItsFileURI) {
    PrivateBus bus;
    if (!bus.failure().empty()) {
        GTEST_SKIP() << bus.failure();
    }
    RecordingFileManager1 server;
    QDBusConnection serverBus = bus.connect(QStringLiteral("file-manager"));
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &server,
                                         QDBusConnection::ExportScriptableContents));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    Folders folders;
    auto bridge = desktopFileManager(bus.connect(QStringLiteral("dornave")), folders.opener());

    // Spaces, "#", a non-ASCII name and bytes that are no UTF-8 all reach the
    // file manager exactly, percent-encoded.
    EXPECT_TRUE(bridge->reveal("/home/al/My Files/#1 \xC3\xBC\xFF.iso"));
    ASSERT_TRUE(waitFor([&] { return !server.shown.empty(); }));
    EXPECT_EQ(server.shown[0],
              QStringList{QStringLiteral("file:///home/al/My%20Files/%231%20%C3%BC%FF.iso")});
    QTest::qWait(50); // the answer arrives; no fallback follows a success
    EXPECT_TRUE(folders.opened.empty());
}

TEST(FileManagerBridge, OpensTheFolderWhenNoFileManagerAnswers) {
    PrivateBus bus;
    if (!bus.failure().empty()) {
        GTEST_SKIP() << bus.failure();
    }
    Folders folders;
    auto bridge = desktopFileManager(bus.connect(QStringLiteral("dornave")), folders.opener());
    EXPECT_TRUE(bridge->reveal("/home/al/Downloads/setup.iso"));
    ASSERT_TRUE(waitFor([&] { return !folders.opened.empty(); }));
    EXPECT_EQ(folders.opened, std::vector<fs::path>{"/home/al/Downloads"});
}

TEST(FileManagerBridge, WithoutABusTheFolderOpensAtOnce) {
    Folders folders;
    auto bridge =
        desktopFileManager(QDBusConnection(QStringLiteral("never-connected")), folders.opener());
    EXPECT_TRUE(bridge->reveal("/srv/media/film.mkv"));
    EXPECT_EQ(folders.opened, std::vector<fs::path>{"/srv/media"});
}

} // namespace
} // namespace dornave

#include "FileManagerBridgeTest.moc"
