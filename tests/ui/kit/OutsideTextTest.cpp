// Names from the disk shown alike on every screen that shows them: on one
// line, never as markup or a shortcut, never reordered by a direction
// override, in rows, tooltips, the Trash sheet, the tray panel and Activity.

#include "kit/OutsideText.h"
#include "support/CleanPaths.h"

#include "base/Text.h"
#include "platform/SystemError.h"
#include "screens/activity/ActivityView.h"
#include "screens/files/FileListModel.h"
#include "sheets/PreviewDialog.h"
#include "sheets/TrashConfirmationSheet.h"
#include "shell/Banners.h"
#include "shell/ContentView.h"
#include "shell/MenuBarPanel.h"
#include "ui/support/ShownText.h"
#include "ui/support/StoreHarness.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;

struct Hostile {
    const char* what;
    std::string name;
    QString shown; // the name as every screen shows it
};

std::vector<Hostile> hostileNames() {
    return {
        {"newline", "two\nlines.mkv", QStringLiteral("two lines.mkv")},
        {"tab", "a\tb.mkv", QStringLiteral("a b.mkv")},
        {"carriage return", "a\rb.mkv", QStringLiteral("a b.mkv")},
        {"all three", "a\r\nb\tc.mkv", QStringLiteral("a  b c.mkv")},
        {"override", "\u202Evkm.exe", QStringLiteral("vkm.exe")},
        {"ampersand", "R&D plan.mkv", QStringLiteral("R&D plan.mkv")},
        {"markup", "<i>ital.mkv", QStringLiteral("<i>ital.mkv")},
        {"300 characters", std::string(296, 'n') + ".mkv",
         QString(296, QLatin1Char('n')) + QStringLiteral(".mkv")},
    };
}

QString fromPath(const fs::path& path) {
    return QString::fromStdString(path.native());
}

TEST(OutsideText, HostileNamesShowAlikeOnEveryScreen) {
    for (const Hostile& c : hostileNames()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::oneLine(QString::fromStdString(c.name)), c.shown);

        StoreHarness harness;
        AppStore& store = harness.store();
        const fs::path folder = harness.home().home() / "Downloads";
        const fs::path path = folder / c.name;
        const QString shownPath = fromPath(folder) + QLatin1Char('/') + c.shown;
        FileRecord file;
        file.url = cleanPath(path);
        file.bytes = 2'000'000;
        file.modified = Date::now();
        ScanSnapshot snapshot;
        snapshot.root = harness.home().home();
        snapshot.date = Date::now();
        snapshot.native.files = {file};
        store.session().setSnapshot(snapshot);

        // The file list's row and its tooltip.
        ui::FileListModel list(store);
        list.refresh();
        ASSERT_EQ(list.fileCount(), 1u);
        const QModelIndex row = list.indexOfFile(0);
        EXPECT_EQ(row.data(Qt::DisplayRole).toString(), c.shown);
        EXPECT_EQ(shownToolTip(row.data(Qt::ToolTipRole).toString()), shownPath);

        // The Trash sheet's row and its tooltip.
        ui::ContentView view(harness.context());
        view.resize(1240, 820);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        store.trashFlow().setPendingTrash({savedItem(path)});
        store.trashFlow().setShowConfirmation(true);
        auto* sheet = static_cast<ui::TrashConfirmationSheet*>(view.trashSheet());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        const QModelIndex pending = sheet->list()->model()->index(0, 0);
        EXPECT_EQ(shownToolTip(pending.data(Qt::ToolTipRole).toString()), shownPath);
        const QRect at = sheet->list()->visualRect(pending);
        QHelpEvent help(QEvent::ToolTip, at.center(),
                        sheet->list()->viewport()->mapToGlobal(at.center()));
        QCoreApplication::sendEvent(sheet->list()->viewport(), &help);
        EXPECT_EQ(shownToolTip(QToolTip::text()), shownPath);
        QToolTip::hideText();
        store.trashFlow().setShowConfirmation(false);

        // The tray panel's progress line while a scan of the folder runs.
        ui::MenuBarPanel panel(
            store, [](Destination) {}, [] {});
        panel.show();
        store.session().setIsScanning(true);
        store.session().setProgress(QStringLiteral("Discovering files in ") +
                                    QString::fromStdString(c.name));
        EXPECT_EQ(shownToolTip(panel.progressLabel()->toolTip()),
                  QStringLiteral("Discovering files in ") + c.shown);
        store.session().setIsScanning(false);

        // Activity: the moved file's card and its tooltip.
        TrashReceipt moved = TrashReceipt::make(path.native(), "", 2'000'000, FileIdentity{});
        moved.date = Date::now();
        store.trashFlow().setHistory({moved});
        ui::ActivityView activity(harness.context());
        activity.setExistenceCheck([](const TrashReceipt&) { return false; });
        activity.resize(1000, 700);
        activity.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&activity));
        const QRect title = activity.partRect(0, ui::ActivityView::Part::title);
        QHelpEvent over(QEvent::ToolTip, title.center(),
                        activity.list()->viewport()->mapToGlobal(title.center()));
        QCoreApplication::sendEvent(activity.list()->viewport(), &over);
        EXPECT_EQ(shownToolTip(QToolTip::text()), shownPath);
        QToolTip::hideText();
    }
}

// Every one-line surface shows a name's control characters as spaces, as
// the lists do: the notice of a restore, a batch's failure line, the
// banners that show them, the preview's window title and a sentence's path.
// A banner's own line feeds between its lines stay.
TEST(OutsideText, HostileNamesStayOnOneLineInNoticesBannersAndTitles) {
    for (const Hostile& c : hostileNames()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QString::fromStdString(text::oneLine(c.name)), c.shown) << "as ui::oneLine";

        HarnessOptions options;
        options.restoreFromTrash = [](const TrashReceipt&) {};
        StoreHarness harness(options);
        AppStore& store = harness.store();
        const fs::path path = harness.home().home() / "Downloads" / c.name;
        ui::BannerColumn banners(store);
        banners.show();
        auto* notice = banners.findChild<ui::MessageBanner*>(QStringLiteral("noticeBanner"));
        auto* error = banners.findChild<ui::MessageBanner*>(QStringLiteral("errorBanner"));
        ASSERT_TRUE(notice && error);

        // The restore's notice.
        const TrashReceipt moved = TrashReceipt::make(
            path.native(), (harness.home().dataHome() / "Trash/files" / c.name).native(), 5,
            FileIdentity{});
        store.trashFlow().setHistory({moved});
        store.trashFlow().restore(moved);
        harness.executor().drain();
        const QString restored = QStringLiteral("Restored ") + c.shown +
                                 QStringLiteral(". Scan again to refresh results.");
        EXPECT_EQ(store.messages().notice(), restored);
        EXPECT_EQ(notice->textLabel()->text(), restored);

        // A batch's failure line, under the line before it.
        FileRecord file;
        file.url = cleanPath(path);
        file.bytes = 5;
        ScanSnapshot snapshot;
        snapshot.root = harness.home().home();
        snapshot.date = Date::now();
        snapshot.native.files = {file};
        store.session().setSnapshot(snapshot);
        store.trashFlow().requestTrash({file});
        store.trashFlow().confirmTrash();
        harness.executor().drain();
        ASSERT_TRUE(store.messages().error());
        EXPECT_TRUE(store.messages().error()->startsWith(c.shown + QStringLiteral(": ")))
            << store.messages().error()->toStdString();
        EXPECT_FALSE(store.messages().error()->contains(QLatin1Char('\n')));
        EXPECT_EQ(error->textLabel()->text(), *store.messages().error());
        // A banner's own line feeds stay; within a line, tabs and carriage
        // returns of any text are spaces.
        store.messages().setError(QStringLiteral("First line\nsecond\tline\rend"));
        EXPECT_EQ(error->textLabel()->text(), QStringLiteral("First line\nsecond line end"));

        // The preview's window title, and a path in a failure's sentence.
        ui::PreviewDialog preview;
        preview.preview(path);
        EXPECT_EQ(preview.windowTitle(), c.shown);
        const auto sentence =
            platform::failureSentence(platform::fileError("Couldn\u2019t save", path, ENOSPC));
        EXPECT_EQ(sentence.find('\n'), std::string::npos);
        EXPECT_EQ(sentence.find('\r'), std::string::npos);
        EXPECT_EQ(sentence.find('\t'), std::string::npos);
    }
}

// The kit's plain path shows each text as it stands in every place it can
// go: a label (and what a screen reader reads of it), a tooltip (and the
// description read from it), a window title and a message box.
TEST(OutsideText, ThePlainPathShowsEachTextAsItStands) {
    for (const QString& text :
         {QStringLiteral("R&D plan.mkv"), QStringLiteral("<b>bold</b> &amp; <a href=\"x\">a</a>"),
          QStringLiteral("<img src=\"/dev/zero\">"), QStringLiteral("draft [*] copy")}) {
        SCOPED_TRACE(text.toStdString());
        QWidget window;
        QLabel* label = ui::plainLabel(text, &window);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        ui::setPlainToolTip(label, text);
        ui::setPlainWindowTitle(&window, text);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(shownToolTip(label->toolTip()), text);
        EXPECT_EQ(window.windowHandle()->title(), text);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), text);
        const QString description = read->text(QAccessible::Description);
        EXPECT_TRUE(description == text || description == label->toolTip())
            << description.toStdString();
        EXPECT_FALSE(description.contains(QStringLiteral("white-space")));

        // A later tooltip replaces the description it gave, never one a
        // caller gave.
        ui::setPlainToolTip(label, QStringLiteral("plain"));
        EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("plain"));
        label->setAccessibleDescription(QStringLiteral("own description"));
        ui::setPlainToolTip(label, text);
        EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("own description"));

        std::unique_ptr<QMessageBox> box(ui::plainMessageBox(nullptr));
        box->setText(text);
        ui::setPlainInformativeText(box.get(), text);
        for (QLabel* inBox : box->findChildren<QLabel*>()) {
            if (!inBox->text().isEmpty()) {
                EXPECT_EQ(inBox->textFormat(), Qt::PlainText) << inBox->objectName().toStdString();
                EXPECT_EQ(inBox->text(), text);
            }
        }
        EXPECT_EQ(box->informativeText(), text);
    }
}

} // namespace
} // namespace dornave::testing
