/*
 * Turns the store's present state and a scan's snapshot into the widget trees of the Overview's
 * cards. The trees show values read at build time and don't follow later changes: the screen calls
 * a builder again and swaps the result in. A builder returns a widget without a parent, so the
 * caller must place it in a layout for it to be owned. Clicks go back out through the store, which
 * starts scans, opens the folder browser or changes the destination, and the lambdas carry their
 * own copies of the paths and records they need.
 */
#include "screens/overview/OverviewScreen.h"

// The cards the Overview's body is made of, one builder each.

#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "kit/Label.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/FileKind.h"
#include "model/Format.h"
#include "screens/overview/OverviewValues.h"
#include "screens/overview/OverviewWidgets.h"
#include "screens/shared/Disclosure.h"
#include "screens/shared/ElidedLabel.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace dornave::ui {

using namespace overview;

// Fills the body while there is no snapshot. The places come from welcomePlaces, one button each
// and in its order, and the folder chooser comes last. Both kinds of button only call the store;
// the screen changes later, when the session signals a scan.
QWidget* OverviewScreen::makeWelcome() {
    auto* card = new QWidget;
    auto* column = vbox(card, 12);
    column->addWidget(
        styledLabel(QStringLiteral("Scan a disk or folder"), 14, QFont::DemiBold, Theme::ink()));
    for (const WelcomePlace& place : welcomePlaces()) {
        auto* button = new RowButton;
        button->setObjectName(QStringLiteral("quickScan"));
        button->setProperty("place", place.place);
        button->setAccessibleName(place.label);
        button->row()->setSpacing(12);
        button->row()->setContentsMargins(0, 6, 0, 6);
        button->add(framedSymbol(place.symbol, Theme::ink(), 17, 22), 0, Qt::AlignVCenter);
        button->add(styledLabel(place.label, 14, QFont::Medium, Theme::ink()), 0, Qt::AlignVCenter);
        button->addStretch();
        button->add(symbol(QStringLiteral("chevron.right"), Theme::secondary(), 11), 0,
                    Qt::AlignVCenter);
        // The click comes after the loop has moved on, so the lambda keeps its own copy of the
        // place instead of a reference to the loop's variable.
        const QString name = place.place;
        connect(button, &QAbstractButton::clicked, this, [this, name] { store_.quickScan(name); });
        column->addWidget(button);
    }
    auto* choose = new ActionButton(QStringLiteral("Choose another folder\u2026"), ActionStyle{});
    choose->setObjectName(QStringLiteral("chooseFolder"));
    connect(choose, &QAbstractButton::clicked, this, [this] { store_.chooseFolder(); });
    column->addWidget(choose, 0, Qt::AlignLeft);
    return card;
}

// The total and the count come from the lists as they are now, and the snapshot gives only the
// date, so the card has to be rebuilt when files come or go. volume_ must have been read before
// the call, since the bar and its two figures take it as it stands.
QWidget* OverviewScreen::makeSpaceSummary(const ScanSnapshot& snapshot) {
    auto* card = new QWidget;
    auto* column = vbox(card, 12);
    const auto& files = store_.lists().files();

    auto* top = hbox(0);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(6);
    figures->addWidget(
        styledLabel(QStringLiteral("Matching files"), 13, QFont::Normal, Theme::secondary()));
    QLabel* total = styledLabel(sizeText(totalBytes(files)), 24, QFont::DemiBold, Theme::ink());
    total->setObjectName(QStringLiteral("matchingBytes"));
    // font() is copied here, so the change has no effect until it is set back on the label. The
    // negative spacing draws the large digits 0.4 pixels closer together.
    QFont font = total->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    total->setFont(font);
    figures->addWidget(total);
    QLabel* count = styledLabel(matchingFilesText(static_cast<std::int64_t>(files.size())), 12,
                                QFont::Normal, Theme::secondary());
    count->setObjectName(QStringLiteral("matchingCount"));
    figures->addWidget(count);
    top->addLayout(figures);
    // The stretch takes the spare width, which keeps the figures at the left edge and the scan's
    // facts at the right.
    top->addStretch(1);

    auto* facts = new QVBoxLayout;
    facts->setSpacing(8);
    auto* readOnly = hbox(5);
    readOnly->addWidget(symbol(QStringLiteral("checkmark.shield"), Theme::positive(), 13), 0,
                        Qt::AlignVCenter);
    readOnly->addWidget(
        styledLabel(QStringLiteral("Read-only scan"), 12, QFont::Medium, Theme::positive()), 0,
        Qt::AlignVCenter);
    facts->addLayout(readOnly);
    QLabel* date = styledLabel(dateText(snapshot.date), 12, QFont::Normal, Theme::secondary());
    date->setAlignment(Qt::AlignRight);
    facts->addWidget(date, 0, Qt::AlignRight);
    facts->addStretch(1);
    top->addLayout(facts);
    column->addLayout(top);

    // volume_ is empty in a demo and whenever the lookup gave no volume. The card then ends after
    // the figures, with no bar and no used or available line.
    if (volume_) {
        auto* bar = new VolumeBar(volume_->totalCapacity, volume_->usedCapacity,
                                  volume_->availableCapacity);
        bar->setObjectName(QStringLiteral("volumeBar"));
        column->addWidget(bar);
        auto* line = hbox(0);
        line->addWidget(styledLabel(volumeUsedText(volume_->usedCapacity), 12, QFont::Normal,
                                    Theme::secondary()));
        line->addStretch(1);
        line->addWidget(styledLabel(volumeAvailableText(volume_->availableCapacity), 12,
                                    QFont::Normal, Theme::secondary()));
        column->addLayout(line);
    }
    return card;
}

// Puts one of three bodies, picked by folderBody, under a header common to them. It depends on the
// snapshot alone, so a change to the file lists doesn't call for a new shelf. New browse buttons
// don't know whether a scan or a move to the Trash is running, so updateBrowseEnabled has to run
// after the shelf is in its panel.
QWidget* OverviewScreen::makeFolderShelf(const ScanSnapshot& snapshot) {
    auto* card = new QWidget;
    auto* column = vbox(card, 10);
    auto* header = hbox(0);
    header->addWidget(
        styledLabel(QStringLiteral("Storage by folder"), 14, QFont::DemiBold, Theme::ink()), 0,
        Qt::AlignVCenter);
    header->addStretch(1);
    // Copied out of the snapshot, because the links outlive this call and the snapshot may be
    // replaced before one is clicked.
    const std::filesystem::path root = snapshot.root;
    // Placed where a card's link goes, it is one: to the Storage browser, as
    // the rows below it are.
    RowButton* analysis = linkButton(QStringLiteral("Mole analysis"), 12, QFont::Normal, false);
    analysis->setObjectName(QStringLiteral("moleAnalysis"));
    analysis->setToolTip(QStringLiteral("Browse all folders"));
    connect(analysis, &QAbstractButton::clicked, this,
            [this, root] { store_.folders().browse(root); });
    header->addWidget(analysis, 0, Qt::AlignVCenter);
    column->addLayout(header);

    switch (folderBody(snapshot)) {
    case FolderBody::analyzer: {
        // This case rests on folderBody: it may answer analyzer only when the snapshot holds a
        // mole value and topEntries gives at least one entry, since both the dereference and
        // front() need one.
        const std::vector<MoleEntry> entries = topEntries(*snapshot.mole);
        // The first entry's size is the scale handed to the bars, so topEntries must put the
        // largest first: sizes 80, 40 and 20 make bars of 80, 40 and 20 out of 80.
        const std::int64_t largest = entries.front().size;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const MoleEntry& entry = entries[i];
            auto* item = new QWidget;
            item->setObjectName(QStringLiteral("folderEntry"));
            auto* stack = vbox(item, 7);
            auto* line = hbox(0);
            line->addWidget(
                framedSymbol(entry.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"),
                             Theme::secondary(), 14, 18),
                0, Qt::AlignVCenter);
            line->addSpacing(9);
            // Only the name has a stretch factor in this line, so it takes the width that the
            // symbol, size and button leave, and it is the part that shortens. The tooltip gives
            // the entry's path.
            auto* name = new ElidedLabel(text(entry.name), 13, QFont::Medium, Theme::ink());
            setPlainToolTip(name, text(entry.path));
            line->addWidget(name, 1, Qt::AlignVCenter);
            line->addSpacing(8);
            QLabel* size = styledLabel(entrySizeText(entry), 12, QFont::Normal, Theme::ink());
            size->setObjectName(QStringLiteral("entrySize"));
            line->addWidget(size, 0, Qt::AlignVCenter);
            if (entry.isDirectory) {
                auto* browse = new IconButton(QStringLiteral("chevron.right"), 10);
                // updateBrowseEnabled finds these buttons by this name and by their type. If
                // either changes, they are no longer switched off during a scan.
                browse->setObjectName(QStringLiteral("folderBrowse"));
                iconHitArea(browse, 32);
                browse->setGlyphColor(Theme::secondary());
                setPlainToolTip(browse, QStringLiteral("Browse ") + text(entry.name));
                browse->setAccessibleName(QStringLiteral("Browse ") + text(entry.name));
                const std::filesystem::path path = entry.path;
                connect(browse, &QAbstractButton::clicked, this,
                        [this, path] { store_.folders().browse(path); });
                line->addWidget(browse, 0, Qt::AlignVCenter);
            }
            stack->addLayout(line);
            // The colour goes by the place in the list, not by the folder, so a folder that
            // changes rank in a later scan may change colour too.
            auto* bar =
                new SizeBar(entry.size, largest, Theme::folderColor(static_cast<qsizetype>(i)));
            bar->setObjectName(QStringLiteral("sizeBar"));
            auto* barRow = hbox(0);
            // 27 is the symbol's 18 plus the 9 of spacing after it, so the bar begins under the
            // name. A change to either number above has to be made here as well.
            barRow->addSpacing(27);
            barRow->addWidget(bar);
            stack->addLayout(barRow);
            column->addWidget(item);
        }
        auto* all = new ActionButton(QStringLiteral("Browse all folders"), ActionStyle{});
        all->setObjectName(QStringLiteral("browseRoot"));
        connect(all, &QAbstractButton::clicked, this,
                [this, root] { store_.folders().browse(root); });
        column->addWidget(all, 0, Qt::AlignLeft);
        break;
    }
    // No entries are listed in this case; the button leads to the browser at the scan's root, as
    // the header's link does.
    case FolderBody::native: {
        column->addWidget(wrapped(QStringLiteral("Explore all measured folders in the native "
                                                 "inventory."),
                                  13, Theme::secondary()));
        auto* browse = new ActionButton(QStringLiteral("Browse storage"), ActionStyle{});
        browse->setObjectName(QStringLiteral("browseRoot"));
        connect(browse, &QAbstractButton::clicked, this,
                [this, root] { store_.folders().browse(root); });
        column->addWidget(browse, 0, Qt::AlignLeft);
        break;
    }
    case FolderBody::nothingMeasured: {
        // This body has no button of its own, but the header's link above it still opens the root.
        QLabel* note = wrapped(nothingMeasuredText(snapshot), 13, Theme::secondary());
        note->setObjectName(QStringLiteral("nothingMeasured"));
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        note->setMinimumHeight(60);
        column->addWidget(note);
        break;
    }
    }
    return card;
}

QWidget* OverviewScreen::makeRecommendations() {
    auto* card = new QWidget;
    auto* column = vbox(card, 10);
    auto* header = hbox(0);
    header->addWidget(
        styledLabel(QStringLiteral("Consider removing"), 14, QFont::DemiBold, Theme::ink()), 0,
        Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(symbol(QStringLiteral("tray"), Theme::secondary(), 15), 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Ages are judged against the moment the card is built, not the date of the scan. An installer
    // 29 days old at the scan can thus join its group when the card is rebuilt two days later, at
    // 31 days.
    const SuggestionGroups groups = suggestionGroups(store_.lists().suggestions(), Date::now());
    // Both groups get their row even when they hold no files, so the card keeps its shape. The
    // lambda captures the locals of this call by reference and must not be kept beyond it.
    const auto addGroup = [&](const char* name, const QString& title, const QString& detail,
                              const std::vector<FileRecord>& files) {
        auto* group = new QWidget;
        group->setObjectName(QString::fromLatin1(name));
        auto* stack = vbox(group, 4);
        stack->setContentsMargins(0, 6, 0, 6);
        auto* line = hbox(0);
        line->addWidget(styledLabel(title, 13, QFont::Medium, Theme::ink()));
        line->addStretch(1);
        QLabel* size = styledLabel(sizeText(totalBytes(files)), 13, QFont::Medium, Theme::ink());
        size->setObjectName(QStringLiteral("groupSize"));
        line->addWidget(size);
        stack->addLayout(line);
        QLabel* count = styledLabel(groupLine(static_cast<std::int64_t>(files.size()), detail), 12,
                                    QFont::Normal, Theme::secondary());
        count->setObjectName(QStringLiteral("groupLine"));
        stack->addWidget(count);
        column->addWidget(group);
    };
    // The days in these two lines are only words for the reader. The files are sorted into groups
    // by suggestionGroups, so a change to its limits has to be repeated here.
    addGroup("installersGroup", QStringLiteral("Older installers"),
             QStringLiteral("Modified 30+ days ago"), groups.installers);
    addGroup("downloadsGroup", QStringLiteral("Older downloads"),
             QStringLiteral("Modified 90+ days ago"), groups.downloads);

    RowButton* explore =
        linkButton(QStringLiteral("Explore suggestions"), 12, QFont::DemiBold, true);
    explore->setObjectName(QStringLiteral("exploreSuggestions"));
    explore->row()->setContentsMargins(0, 2, 0, 0);
    connect(explore, &QAbstractButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::considerRemoving); });
    column->addWidget(explore);
    return card;
}

// Lists at most three files, while the link in the header counts them all. The screen calls this
// again when the live or the removed files change, so a row needs no way to update itself.
QWidget* OverviewScreen::makeLargestFiles() {
    auto* card = new QWidget;
    auto* column = vbox(card, 10);
    const auto& files = store_.lists().files();
    auto* header = hbox(0);
    header->addWidget(
        styledLabel(QStringLiteral("The biggest files"), 14, QFont::DemiBold, Theme::ink()), 0,
        Qt::AlignVCenter);
    header->addStretch(1);
    RowButton* viewAll =
        linkButton(viewAllText(static_cast<std::int64_t>(files.size())), 12, QFont::Medium, false);
    viewAll->setObjectName(QStringLiteral("viewAll"));
    connect(viewAll, &QAbstractButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::largeFiles); });
    header->addWidget(viewAll, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // With an empty list this note stands in place of the rows, and the loop below runs zero
    // times.
    if (files.empty()) {
        QLabel* empty = wrapped(QStringLiteral("No files meet the current size or age criteria. "
                                               "Try another folder or lower the size threshold in "
                                               "Settings."),
                                13, Theme::secondary());
        empty->setObjectName(QStringLiteral("noFiles"));
        column->addWidget(empty);
    }
    // Nothing is sorted here: the first three are the biggest only as long as the list comes
    // ordered by size. A list of two files gives min(3, 2) = 2 rows.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, files.size()); ++i) {
        // A copy, since the button's lambda needs the whole record at a time when the list may
        // have changed.
        const FileRecord file = files[i];
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("fileRow"));
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 5, 0, 5);
        row->setSpacing(13);
        row->addWidget(framedSymbol(text(std::string(FileKinds::symbol(file.kind))),
                                    Theme::secondary(), 20, 24),
                       0, Qt::AlignVCenter);
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        // The path's native form is a byte string and is read as UTF-8. Bytes that aren't valid
        // UTF-8 turn into replacement characters, which touches only the display: the click below
        // passes the record with its path unchanged.
        const QString fullPath = QString::fromUtf8(file.url.native());
        auto* name = new ElidedLabel(QString::fromStdString(file.url.filename().native()), 13,
                                     QFont::Medium, Theme::ink());
        name->setObjectName(QStringLiteral("fileName"));
        setPlainToolTip(name, fullPath);
        auto* folder = new ElidedLabel(text(Format::path(file.url.parent_path())), 12,
                                       QFont::Normal, Theme::secondary());
        folder->setObjectName(QStringLiteral("fileFolder"));
        setPlainToolTip(folder, fullPath);
        names->addWidget(name);
        names->addWidget(folder);
        row->addLayout(names, 1);
        auto* tail = hbox(4);
        QLabel* size =
            styledLabel(QString::fromStdString(Format::fileBytes(file.bytes, file.countedBytes())),
                        13, QFont::Medium, Theme::ink());
        // With a fixed size here and the stretch on the names, a long name or folder gives way and
        // the figure stays whole.
        size->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        tail->addWidget(size, 0, Qt::AlignVCenter);
        auto* open = new IconButton(QStringLiteral("arrow.up.right"), 12);
        open->setObjectName(QStringLiteral("openFile"));
        iconHitArea(open, 32);
        open->setGlyphColor(Theme::ink());
        const QString inspect =
            QStringLiteral("Inspect ") + QString::fromStdString(file.url.filename().native());
        setPlainToolTip(open, inspect);
        open->setAccessibleName(inspect);
        connect(open, &QAbstractButton::clicked, this,
                [this, file] { store_.navigation().showInLargeFiles(file, false); });
        tail->addWidget(open, 0, Qt::AlignVCenter);
        row->addLayout(tail);
        column->addWidget(item);
    }
    return card;
}

// Keeps one line of summary in sight and folds the rest into a disclosure. It takes everything
// from the snapshot, so removing files leaves it as it is. Unlike the other builders' results,
// this one goes into the body without a panel around it.
QWidget* OverviewScreen::makeCompleteness(const ScanSnapshot& snapshot) {
    auto* details = new QWidget;
    auto* column = vbox(details, 8);
    const FileScan& native = snapshot.native;

    auto* line = hbox(0);
    QLabel* summary = styledLabel(checkedSummary(native), 12, QFont::Normal, Theme::secondary());
    summary->setObjectName(QStringLiteral("checkedSummary"));
    line->addWidget(summary, 0, Qt::AlignVCenter);
    line->addStretch(1);
    // The mark stands outside the disclosure, so a reader learns that the scan is partial without
    // opening the details.
    if (isPartial(snapshot)) {
        auto* partial = new QWidget;
        partial->setObjectName(QStringLiteral("partialCoverage"));
        auto* label = hbox(5);
        partial->setLayout(label);
        label->addWidget(symbol(QStringLiteral("exclamationmark.circle"), Theme::warning(), 12), 0,
                         Qt::AlignVCenter);
        label->addWidget(
            styledLabel(QStringLiteral("Partial coverage"), 12, QFont::Normal, Theme::warning()), 0,
            Qt::AlignVCenter);
        line->addWidget(partial, 0, Qt::AlignVCenter);
    }
    column->addLayout(line);

    auto* inside = new QWidget;
    auto* notes = vbox(inside, 6);
    // Notes appear in the order of the calls below. The object name is read as Latin-1, so keep it
    // to plain letters. The text can be selected with the mouse, for copying a warning.
    const auto note = [&](const QString& value, const QColor& color, const char* name) {
        QLabel* label = wrapped(value, 12, color);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        notes->addWidget(label);
    };
    note(checkedDetail(native), Theme::secondary(), "checkedDetail");
    // The list of paths hangs on the warning: without one no sample is shown, even if
    // unreadablePaths has entries.
    if (const auto warning = unreadableWarning(native)) {
        note(*warning, Theme::warning(), "unreadableWarning");
        auto* sample = new QWidget;
        auto* paths = vbox(sample, 4);
        for (const std::string& path : native.unreadablePaths) {
            // The label shows the form that Format::path gives and may be elided; the tooltip
            // gives the path as the scan recorded it.
            auto* label =
                new ElidedLabel(text(Format::path(path)), 12, QFont::Normal, Theme::secondary());
            setPlainToolTip(label, text(path));
            label->setObjectName(QStringLiteral("unavailablePath"));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            paths->addWidget(label);
        }
        auto* group = new Disclosure(QStringLiteral("Unavailable locations (sample)"), sample);
        group->setObjectName(QStringLiteral("unavailableSample"));
        notes->addWidget(group);
    }
    // An empty optional leaves the note out altogether, so there is no blank label in its place.
    // The analyzer's other note, below, works the same way.
    if (const auto warning = analyzerWarning(snapshot)) {
        note(*warning, Theme::warning(), "analyzerWarning");
    }
    note(coverageNote(native.coverage), Theme::secondary(), "coverageNote");
    if (const auto analyzer = analyzerNote(snapshot)) {
        note(*analyzer, Theme::secondary(), "analyzerNote");
    }
    // The sample of unavailable locations is a disclosure within this one, so a long list of paths
    // stays folded when the details are first opened.
    auto* group = new Disclosure(QStringLiteral("Scan details"), inside);
    group->setObjectName(QStringLiteral("scanDetails"));
    column->addWidget(group);
    return details;
}

} // namespace dornave::ui
