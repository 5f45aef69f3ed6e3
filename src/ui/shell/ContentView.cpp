/*
 * Builds the content of the main window and keeps it in step with the store. A click on a section,
 * a tab or Settings only navigates the store; the resulting destinationChanged makes record
 * remember the place and refresh select the buttons, rebuild the tabs, switch the page and settle
 * the keyboard focus. Sheets work the same way: a flag or URL in the store opens or closes the
 * dialog, and a dialog that finishes resets it there. The store thus decides what is shown, and
 * the handlers must tolerate being called again by the changes they make themselves.
 */
#include "shell/ContentView.h"

#include "kit/Accessibility.h"
#include "kit/SheetWindow.h"

#include "base/MemorySignals.h"
#include "kit/IconButton.h"
#include "kit/SectionTab.h"
#include "kit/Theme.h"
#include "screens/ScreenTable.h"
#include "screens/files/FileListScreen.h"
#include "screens/files/FileRows.h"
#include "sheets/MemoryHelperSetupSheet.h"
#include "sheets/MoleSetupSheet.h"
#include "sheets/PreviewDialog.h"
#include "sheets/TrashConfirmationSheet.h"
#include "shell/Banners.h"
#include "shell/ScanToolbar.h"
#include "shell/TopBar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace dornave::ui {

ContentView::ContentView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , store_(context.store)
    , launcher_(context.launcher) {
    setObjectName(QStringLiteral("content"));
    // The window's own focus rests here at first, so no control shows a
    // keyboard focus ring before the keyboard is used.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Dornave"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeTopBar());

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setFixedHeight(kToolbarHeight);
    auto* toolbarRow = new QHBoxLayout(toolbar_);
    toolbarRow->setContentsMargins(kToolbarPadding, 0, kToolbarPadding, 0);
    tabRow_ = new QWidget(toolbar_);
    tabRow_->setObjectName(QStringLiteral("tabs"));
    setAccessibleRole(tabRow_, QAccessible::PageTabList);
    tabRow_->setAccessibleName(QStringLiteral("Screens"));
    tabLayout_ = new QHBoxLayout(tabRow_);
    tabLayout_->setContentsMargins(0, 0, 0, 0);
    tabLayout_->setSpacing(8);
    toolbarRow->addWidget(tabRow_, 0, Qt::AlignVCenter);
    toolbarRow->addStretch(1);
    // The stretch can shrink to nothing in a narrow window; these 12 px still keep the tabs and
    // the scan controls apart.
    toolbarRow->addSpacing(12);
    scanToolbar_ = new ScanToolbar(store_, launcher_, toolbar_);
    toolbarRow->addWidget(scanToolbar_, 0, Qt::AlignVCenter);
    column->addWidget(toolbar_);

    // Banners stay on every screen, Settings included.
    banners_ = new BannerColumn(store_, this);
    column->addWidget(banners_);

    // One screen per destination from the screen table, the three file
    // destinations sharing one; the file list is the stack's first page.
    screens_ = new QStackedWidget(this);
    const auto add = [this](Destination destination) {
        QWidget* screen = makeScreen(context_, destination, screens_);
        screens_->addWidget(screen);
        screenOf_[destination] = screen;
    };
    add(Destination::largeFiles);
    for (const Destination destination : Destinations::allCases) {
        if (screenOwner(destination) == destination && destination != Destination::largeFiles) {
            add(destination);
        }
    }
    // Points the destinations without a screen of their own at their owner's, and leaves the
    // entries made above alone. Afterwards each destination has an entry, which the at() lookups
    // in refresh and screenFor rely on. An owner must therefore own itself, or at() throws here.
    for (const Destination destination : Destinations::allCases) {
        screenOf_.try_emplace(destination, screenOf_.at(screenOwner(destination)));
    }
    // refresh compares the current page with this pointer, which recognises all the destinations
    // that share the file list.
    fileList_ = qobject_cast<FileListScreen*>(screenOf_.at(Destination::largeFiles));
    column->addWidget(screens_, 1);

    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Theme::ground());
    ground.setColor(QPalette::WindowText, Theme::ink());
    setPalette(ground);
    setFont(systemFont(14));

    connect(&store_.navigation(), &Navigation::destinationChanged, this, [this] {
        record();
        refresh(true);
    });
    connect(&store_.review(), &ReviewQueue::reviewItemsChanged, this, &ContentView::refreshTabs);
    connect(&store_.trashFlow(), &TrashFlow::showConfirmationChanged, this,
            &ContentView::followTrash);
    connect(&store_.navigation(), &Navigation::previewURLChanged, this,
            &ContentView::followPreview);
    connect(&store_.moleSetup(), &MoleSetup::showSetupChanged, this, &ContentView::followMoleSetup);
    connect(&MemorySignals::of(store_), &MemorySignals::helperChanged, this,
            &ContentView::followHelperSetup);
    refresh();
    // A flag already set (a sheet asked for before the window existed).
    followMoleSetup();
    followTrash();
    followHelperSetup();
    followPreview();
}

// The dialogs are made with this view as parent and would go only in the base class's destructor,
// when the members are already destroyed. Cutting the connections first keeps a late finished from
// running handlers that write to those members.
ContentView::~ContentView() {
    for (Sheet* sheet : {&mole_, &trash_, &helper_}) {
        if (sheet->dialog) {
            sheet->dialog->disconnect(this);
        }
    }
    if (preview_) {
        preview_->disconnect(this);
    }
}

// Fills sections_ and settings_. The first refresh colours these buttons and the tab order starts
// from settings_, so this has to run before it.
QWidget* ContentView::makeTopBar() {
    auto* bar = new TopBar(this);
    auto* sections = new QWidget(bar);
    sections->setObjectName(QStringLiteral("sections"));
    setAccessibleRole(sections, QAccessible::PageTabList);
    sections->setAccessibleName(QStringLiteral("Sections"));
    auto* sectionRow = new QHBoxLayout(sections);
    sectionRow->setContentsMargins(0, 0, 0, 0);
    sectionRow->setSpacing(3);
    for (const NavigationSection section : NavigationSections::allCases) {
        auto* button = new SectionTab(NavigationSections::title(section), sections);
        button->setSymbol(NavigationSections::symbol(section));
        connect(button, &QAbstractButton::clicked, this, [this, section] { tapSection(section); });
        sectionRow->addWidget(button);
        sections_[section] = button;
    }
    // The sections keep their natural width; all spare width goes to the trailing part, whose
    // stretch pushes the Settings button to the right edge.
    sections->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bar->row()->addWidget(sections, 0, Qt::AlignVCenter);

    auto* trailing = new QWidget(bar);
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(14);
    trailingRow->addStretch(1);
    settings_ = new IconButton(QStringLiteral("gearshape"), 15, trailing);
    iconHitArea(settings_, 32);
    settings_->setAccessibleName(QStringLiteral("Settings"));
    settings_->setToolTip(QStringLiteral("Settings"));
    connect(settings_, &QAbstractButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::settings); });
    trailingRow->addWidget(settings_);
    bar->row()->addWidget(trailing, 1, Qt::AlignVCenter);
    return bar;
}

// Returns to the destination last recorded in the section, or to its first one when none is: after
// its second tab and a visit elsewhere, a click leads back to the second tab. A click on the
// current section changes nothing. When no section is current the comparison is false, so the
// click goes through.
void ContentView::tapSection(NavigationSection section) {
    if (NavigationSections::containing(store_.navigation().destination()) == section) {
        return;
    }
    const auto remembered = last_.find(section);
    store_.navigation().navigate(remembered != last_.end()
                                     ? remembered->second
                                     : NavigationSections::destinations(section).front());
}

void ContentView::record() {
    const Destination shown = store_.navigation().destination();
    // A destination outside the sections leaves the remembered ones untouched.
    if (const auto section = NavigationSections::containing(shown)) {
        last_[*section] = shown;
    }
}

void ContentView::refresh(bool moved) {
    const Destination shown = store_.navigation().destination();
    // Where the keys were: a tab of a row about to be replaced, or a
    // control of the screen about to be hidden, would hand them to the next
    // control of the chain, the top bar's first tab.
    QWidget* focused = window()->focusWidget();
    // Both answers are taken before the tabs are rebuilt and the page is switched. After that the
    // focused widget may have been deleted, so the pointer itself must not be used again below.
    const bool onTab = focused != nullptr && tabRow_->isAncestorOf(focused);
    const bool onScreen = focused != nullptr && screens_->isAncestorOf(focused);
    const auto current = NavigationSections::containing(shown);
    // With no current section the comparison fails for each button, and none is selected.
    for (const auto& [section, button] : sections_) {
        button->setSelected(current == section);
    }
    const bool onSettings = shown == Destination::settings;
    settings_->setGlyphColor(onSettings ? Theme::accent() : Theme::secondary());
    settings_->setCircleColor(onSettings ? Theme::paleAccent() : Theme::clear());
    toolbar_->setVisible(!onSettings);
    refreshTabs();
    screens_->setCurrentWidget(screenOf_.at(shown));
    // Without a move the keyboard focus stays where it is.
    if (!moved) {
        return;
    }
    // Arriving at the files, the keys go to the list: Space previews there,
    // where in the search field it would type a blank into the query.
    if (screens_->currentWidget() == fileList_) {
        fileList_->focusList();
        // A change of destination lists the files anew after this; the
        // keys get their row again once it has.
        QTimer::singleShot(0, fileList_, [this] {
            // Asked again because the user may have moved on in the meantime; the focus is renewed
            // only if it still rests on the rows, and not taken from another control.
            if (screens_->currentWidget() == fileList_ &&
                window()->focusWidget() == fileList_->rows()) {
                fileList_->focusList();
            }
        });
        return;
    }
    QWidget* now = window()->focusWidget();
    // Focus goes to the new tab if it was on a tab, or if it was on a screen and has since been
    // lost, left on something hidden or handed to a control outside the screens. A section button
    // that was clicked with the focus on it keeps it, and so does a control of the new screen that
    // already has it.
    if (onTab ||
        (onScreen && (now == nullptr || !now->isVisible() || !screens_->isAncestorOf(now)))) {
        for (auto& [destination, tab] : tabs_) {
            if (destination == shown) {
                // A new tab is shown on the next pass of the event loop.
                tab->setFocus(Qt::OtherFocusReason);
                // The tab is the timer's context, so the call is dropped if the tab is deleted
                // first.
                QTimer::singleShot(0, tab, [tab = tab] { tab->setFocus(Qt::OtherFocusReason); });
                return;
            }
        }
        // Reached only when no tab stands for the destination.
        if (shown == Destination::settings) {
            settings_->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Runs after a change of destination and after a change of the review queue. The tab widgets are
// replaced only when the list of destinations differs, so a mere change of count keeps them and
// their focus.
void ContentView::refreshTabs() {
    const Destination shown = store_.navigation().destination();
    // One queued file per saved item.
    const std::size_t count = store_.review().reviewItems().size();
    const std::vector<Destination> wanted = NavigationSections::tabs(shown, count);
    // The sizes are compared first, which keeps the index below within both lists. Order counts
    // too: the same tabs in another order are built anew.
    bool same = wanted.size() == tabs_.size();
    for (std::size_t i = 0; same && i < wanted.size(); ++i) {
        same = tabs_[i].first == wanted[i];
    }
    if (!same) {
        for (auto& [destination, tab] : tabs_) {
            delete tab;
        }
        tabs_.clear();
        // New tabs would join the end of the Tab chain, after the screen;
        // they belong after the top bar's Settings button, as laid out.
        QWidget* previous = settings_;
        for (const Destination destination : wanted) {
            auto* tab = new SectionTab(title(destination), tabRow_);
            connect(tab, &QAbstractButton::clicked, this,
                    [this, destination] { store_.navigation().navigate(destination); });
            tabLayout_->addWidget(tab);
            tabs_.emplace_back(destination, tab);
            // Each tab is put right behind the one before it: for tabs A and B the chain runs
            // Settings, A, B, and then on to what followed Settings.
            QWidget::setTabOrder(previous, tab);
            previous = tab;
        }
    }
    // Done for kept tabs as well, since the selection and the count can change while the list
    // stays the same.
    for (auto& [destination, tab] : tabs_) {
        tab->setSelected(destination == shown);
        tab->setBadge(destination == Destination::savedFiles ? NavigationSections::badge(count)
                                                             : QString());
    }
    tabRow_->setVisible(!tabs_.empty());
}

SectionTab* ContentView::sectionButton(NavigationSection section) const {
    return sections_.at(section);
}

QWidget* ContentView::currentScreen() const {
    return screens_->currentWidget();
}

// Destinations that share a screen return the same widget.
QWidget* ContentView::screenFor(Destination destination) const {
    return screenOf_.at(destination);
}

// Null while the sheet is closed, as for the other sheets: the finished handler clears the
// pointer.
QDialog* ContentView::moleSetupSheet() const {
    return mole_.dialog;
}
QDialog* ContentView::trashSheet() const {
    return trash_.dialog;
}
QDialog* ContentView::helperSetupSheet() const {
    return helper_.dialog;
}
PreviewDialog* ContentView::preview() const {
    return preview_;
}

// Brings one sheet in line with its flag: it opens a missing one that is wanted, closes an open
// one that is not, and otherwise does nothing. The handler keeps a reference to the sheet, so this
// must be a member of the view and not a temporary.
void ContentView::follow(Sheet& sheet, bool wanted, const std::function<QDialog*()>& make,
                         std::function<void()> dismissed) {
    if (wanted && !sheet.dialog) {
        QDialog* dialog = make();
        makeSheetWindow(dialog);
        // Stored before open(), so that a call arriving while the dialog opens finds it and makes
        // no second one.
        sheet.dialog = dialog;
        connect(dialog, &QDialog::finished, this, [&sheet, dialog, dismissed] {
            // The pointer is cleared before dismissed() runs. That call resets the flag, which can
            // lead straight back here, and with no dialog left there is nothing to close twice.
            if (sheet.dialog == dialog) {
                sheet.dialog = nullptr;
            }
            // The dialog is still emitting its signal at this point, so it may only be deleted
            // later.
            dialog->deleteLater();
            dismissed();
        });
        // open() returns at once, unlike exec(), so the store's signals go on being handled by the
        // same event loop.
        dialog->open();
    } else if (!wanted && sheet.dialog) {
        sheet.dialog->done(QDialog::Rejected);
    }
}

void ContentView::followMoleSetup() {
    follow(
        mole_, store_.moleSetup().showSetup(), [this] { return new MoleSetupSheet(store_, this); },
        [this] { store_.moleSetup().setShowSetup(false); });
}

// cancelTrash runs after each finish of the sheet, including the one follow causes when the flag
// has already fallen, so it must accept a call with no confirmation showing.
void ContentView::followTrash() {
    follow(
        trash_, store_.trashFlow().showConfirmation(),
        [this] { return new TrashConfirmationSheet(store_, this); },
        [this] { store_.trashFlow().cancelTrash(); });
}

void ContentView::followHelperSetup() {
    MemoryHelperController& helper = store_.memoryCleanup().helper();
    follow(
        helper_, helper.showSetup(), [this] { return new MemoryHelperSetupSheet(store_, this); },
        [this] { store_.memoryCleanup().helper().setShowSetup(false); });
}

// Unlike the sheets, an open preview is reused: a change from one URL to another loads the new
// file into the same window. Only a missing URL closes it.
void ContentView::followPreview() {
    const auto& url = store_.navigation().previewURL();
    if (!url) {
        if (preview_) {
            preview_->done(QDialog::Rejected);
        }
        return;
    }
    if (!preview_) {
        preview_ = new PreviewDialog(this);
        makeSheetWindow(preview_);
        PreviewDialog* dialog = preview_;
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            // preview_ is cleared before the URL is reset below, so the followPreview that this
            // reset can cause finds nothing to close.
            if (preview_ == dialog) {
                preview_ = nullptr;
            }
            dialog->deleteLater();
            store_.navigation().setPreviewURL(std::nullopt);
        });
        // Loaded before opening, so the window does not first appear empty.
        dialog->preview(*url);
        dialog->open();
        return;
    }
    preview_->preview(*url);
}

} // namespace dornave::ui
