/*
 * Keeps the Overview in step with the store. A stack shows either the progress view, for a scan
 * that has no snapshot yet, or the scrolling page, whose body is a welcome card or the cards of a
 * snapshot. Signals of the session, review queue, Trash, cleanup and monitor lead to small update
 * methods that read the store again, so running one twice does no harm. The volume has to be read
 * before the card that shows it is built, and the card pointers are null while the welcome card
 * stands.
 */
#include "screens/overview/OverviewScreen.h"

#include "kit/ActionButton.h"
#include "kit/BusyIndicator.h"
#include "kit/IconButton.h"
#include "kit/Label.h"
#include "kit/MonitorVisibility.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/overview/OverviewValues.h"
#include "screens/overview/OverviewWidgets.h"
#include "screens/overview/ScanProgressView.h"
#include "screens/systemdashboard/MonitorSummary.h"
#include "store/CleanupController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dornave::ui {

using namespace overview;

namespace {

// A card's old content may hold the button whose click led here, so it goes
// once the click has been handled.
void retire(QWidget* widget) {
    // A layout item that holds a spacer or another layout has no widget, hence the null check.
    // Hiding at once keeps the old content from showing beside the new until the event loop
    // deletes it.
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
    }
}

// Swaps what is inside the card and leaves the panel itself, so its place, its name and the
// pointers to it stay good. takeAt hands over the layout item; deleting that doesn't delete the
// widget, which is why retire gets it first. An empty card simply receives its first content.
void replaceContent(Panel* card, QWidget* content) {
    if (QLayoutItem* old = card->contentLayout()->takeAt(0)) {
        retire(old->widget());
        delete old;
    }
    card->contentLayout()->addWidget(content);
    // At once, not on the next pass of the event loop.
    content->show();
}

} // namespace

OverviewScreen::OverviewScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store)
    , stack_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("overview"));
    auto* outer = vbox(this, 0);
    outer->addWidget(stack_);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("overviewPage"));
    auto* column = vbox(content, 12);

    column->addLayout(makeHeader());

    summary_ = new MonitorSummary(store_.monitor());
    column->addWidget(summary_);
    visibility_ =
        new MonitorVisibility(summary_, store_.monitor(), SystemMonitor::Surface::overview);

    column->addWidget(makeStrip());

    auto* bodyHolder = new QWidget;
    body_ = vbox(bodyHolder, 12);
    column->addWidget(bodyHolder);
    column->addStretch(1);

    scroll_ = compactPage(content);
    stack_->addWidget(scroll_);

    // The start or end of a scan changes the page, the strip and the browse buttons; the cards
    // wait for snapshotChanged.
    connect(&store_.session(), &ScanSession::isScanningChanged, this, [this] {
        updatePage();
        updateStrip();
        updateBrowseEnabled();
    });
    // The volume comes first, because rebuildBody draws the space card from volume_.
    connect(&store_.session(), &ScanSession::snapshotChanged, this, [this] {
        readVolume();
        updatePage();
        rebuildBody();
        updateFound();
    });
    connect(&store_.session(), &ScanSession::rootChanged, this, [this] {
        readVolume();
        if (progress_) {
            progress_->setFolder(text(Format::location(store_.session().root().path())));
        }
        if (spaceCard_ && store_.session().snapshot()) {
            replaceContent(spaceCard_, makeSpaceSummary(*store_.session().snapshot()));
        }
    });
    connect(&store_.session(), &ScanSession::progressChanged, this, [this] {
        if (progress_) {
            progress_->setProgress(store_.session().progress());
        }
        setPlainText(stripProgress_, store_.session().progress());
    });
    connect(&store_.session(), &ScanSession::currentScanPathChanged, this, [this] {
        if (progress_) {
            progress_->setCurrentPath(store_.session().currentScanPath());
        }
    });
    // The count and the file cards read the same list, so they are renewed together, whichever of
    // the two signals tells of a change.
    const auto filesChanged = [this] {
        updateFound();
        rebuildFileCards();
    };
    connect(&store_.session(), &ScanSession::liveFilesChanged, this, filesChanged);
    connect(&store_.session(), &ScanSession::removedChanged, this, filesChanged);
    connect(&store_.review(), &ReviewQueue::rulesChanged, this,
            &OverviewScreen::rebuildSuggestions);
    connect(&store_.review(), &ReviewQueue::ignoredChanged, this,
            &OverviewScreen::rebuildSuggestions);
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this,
            &OverviewScreen::updateBrowseEnabled);
    connect(&store_.care(), &CleanupController::isScanningChanged, this,
            &OverviewScreen::updateBrowseEnabled);
    connect(&store_.monitor(), &SystemMonitor::latestChanged, this, &OverviewScreen::refreshVolume);

    // The signals tell only of later changes, so the present state is drawn once here. By now the
    // header, strip and body exist, which these methods need.
    readVolume();
    updatePage();
    rebuildBody();
    updateStrip();
    updateFound();
}

QHBoxLayout* OverviewScreen::makeHeader() {
    auto* header = hbox(0);
    title_ = new ScreenTitle(QStringLiteral("Overview"), subtitle(std::nullopt));
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    RowButton* dashboard = linkButton(QStringLiteral("System dashboard"), 12, QFont::Medium, false);
    dashboard->setObjectName(QStringLiteral("dashboardButton"));
    dashboard->setFixedHeight(32);
    connect(dashboard, &QAbstractButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::systemDashboard); });
    header->addWidget(dashboard, 0, Qt::AlignVCenter);
    return header;
}
QWidget* OverviewScreen::makeStrip() {
    // The strip while a scan finishes with an interim snapshot.
    auto* stripRow = new QWidget;
    auto* stripLayout = new QHBoxLayout(stripRow);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(8);
    stripLayout->addWidget(new BusyIndicator(stripRow), 0, Qt::AlignVCenter);
    stripProgress_ = styledLabel({}, 13, QFont::Normal, Theme::ink(), stripRow);
    // An ignored width lets a long progress text be cut off instead of widening the page.
    stripProgress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stripLayout->addWidget(stripProgress_, 1, Qt::AlignVCenter);
    stripBrowse_ = new ActionButton(browseFoundText(0, false), ActionStyle{}, stripRow);
    stripBrowse_->setObjectName(QStringLiteral("stripBrowse"));
    connect(stripBrowse_, &QAbstractButton::clicked, this,
            [this] { store_.navigation().navigate(Destination::largeFiles); });
    stripLayout->addWidget(stripBrowse_, 0, Qt::AlignVCenter);
    strip_ = panel(stripRow);
    strip_->setObjectName(QStringLiteral("scanStrip"));
    return strip_;
}

OverviewScreen::~OverviewScreen() = default;

// A snapshot wins over a running scan: a rescan keeps the cards in view and shows the strip, and
// the progress page is left to a scan without any snapshot.
OverviewScreen::Page OverviewScreen::wantedPage() const {
    if (!store_.session().snapshot()) {
        return store_.session().isScanning() ? Page::progress : Page::welcome;
    }
    return Page::snapshot;
}

void OverviewScreen::updatePage() {
    const Page wanted = wantedPage();
    // Worked out before page_ is overwritten. While the progress page stays wanted its view is
    // kept, so the clock runs on; entering the page makes a new view, filled from the store
    // because earlier signals have passed.
    const bool wasProgress = page_ == Page::progress && progress_;
    page_ = wanted;
    if (wanted == Page::progress) {
        if (!wasProgress) {
            // Every scan's panel starts with a fresh clock and running.
            auto* view = new ScanProgressView;
            view->setFolder(text(Format::location(store_.session().root().path())));
            view->setProgress(store_.session().progress());
            view->setCurrentPath(store_.session().currentScanPath());
            view->setFound(static_cast<std::int64_t>(store_.lists().files().size()));
            connect(view, &ScanProgressView::browseRequested, this,
                    [this] { store_.navigation().navigate(Destination::largeFiles); });
            progress_ = view;
            stack_->addWidget(view);
            stack_->setCurrentWidget(view);
        }
        return;
    }
    // The welcome card and the snapshot's cards share this page, and rebuildBody decides between
    // them. removeWidget doesn't delete the view, so that is put off to the event loop, and
    // clearing progress_ stops the slots from writing to it meanwhile.
    stack_->setCurrentWidget(scroll_);
    if (progress_) {
        stack_->removeWidget(progress_);
        progress_->deleteLater();
        progress_ = nullptr;
    }
}

void OverviewScreen::readVolume() {
    const auto& reading = store_.monitor().latest();
    // A demo has no volume. Before the monitor's first reading the lookup is still made, with an
    // empty disk.
    volume_ = store_.data().isDemo()
                  ? std::nullopt
                  : store_.inspection().volume(reading ? reading->disk : std::nullopt);
}

void OverviewScreen::refreshVolume() {
    // Read again with every reading of the monitor, so the volume line and
    // the Storage card beside it never say two different moments.
    const auto before = volume_;
    readVolume();
    // Most of the card's content doesn't hang on the monitor, so it is rebuilt only when the
    // volume differs from the last one.
    if (volume_ != before && spaceCard_ && store_.session().snapshot()) {
        replaceContent(spaceCard_, makeSpaceSummary(*store_.session().snapshot()));
    }
}

void OverviewScreen::updateStrip() {
    // The strip lies on the scrolling page, so during a first scan it is set visible but stays
    // behind the progress page.
    strip_->setVisible(store_.session().isScanning());
    setPlainText(stripProgress_, store_.session().progress());
}

void OverviewScreen::updateFound() {
    const auto found = static_cast<std::int64_t>(store_.lists().files().size());
    stripBrowse_->setText(browseFoundText(found, false));
    if (progress_) {
        progress_->setFound(found);
    }
}

// Clears the body and builds it anew from the snapshot, or from the welcome card without one. The
// card pointers are cleared as soon as the old widgets are retired, so in the welcome case the
// other rebuild methods find null and do nothing.
void OverviewScreen::rebuildBody() {
    title_->setSubtitle(subtitle(store_.session().snapshot()));
    while (QLayoutItem* item = body_->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    spaceCard_ = folderCard_ = suggestionCard_ = filesCard_ = nullptr;
    const auto& snapshot = store_.session().snapshot();
    if (!snapshot) {
        Panel* welcome = panel(makeWelcome());
        welcome->setObjectName(QStringLiteral("welcomeCard"));
        body_->addWidget(welcome);
        welcome->show();
        return;
    }
    auto* columns = new QWidget;
    auto* row = new QHBoxLayout(columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* left = new QWidget(columns);
    auto* right = new QWidget(columns);
    for (QWidget* side : {left, right}) {
        // Ignoring the columns' own widths and giving both a stretch of 1 splits the row into
        // equal halves, whatever the cards hold.
        side->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* stack = vbox(side, 12);
        stack->setAlignment(Qt::AlignTop);
        row->addWidget(side, 1, Qt::AlignTop);
    }
    spaceCard_ = panel(makeSpaceSummary(*snapshot));
    spaceCard_->setObjectName(QStringLiteral("spaceSummary"));
    folderCard_ = panel(makeFolderShelf(*snapshot));
    folderCard_->setObjectName(QStringLiteral("folderShelf"));
    suggestionCard_ = panel(makeRecommendations());
    suggestionCard_->setObjectName(QStringLiteral("recommendations"));
    filesCard_ = panel(makeLargestFiles());
    filesCard_->setObjectName(QStringLiteral("largestFiles"));
    left->layout()->addWidget(spaceCard_);
    left->layout()->addWidget(folderCard_);
    right->layout()->addWidget(suggestionCard_);
    right->layout()->addWidget(filesCard_);
    body_->addWidget(columns);
    QWidget* details = makeCompleteness(*snapshot);
    details->setObjectName(QStringLiteral("completeness"));
    body_->addWidget(details);
    columns->show();
    details->show();
    // The shelf's new browse buttons haven't been told of a running scan or move to the Trash, so
    // their state is set again.
    updateBrowseEnabled();
}

void OverviewScreen::rebuildFileCards() {
    const auto& snapshot = store_.session().snapshot();
    // The cards are set and cleared together, so a check of one covers filesCard_ too. The folder
    // shelf and the scan details are left alone, as they depend only on the snapshot.
    if (!snapshot || !spaceCard_) {
        return;
    }
    replaceContent(spaceCard_, makeSpaceSummary(*snapshot));
    replaceContent(filesCard_, makeLargestFiles());
    rebuildSuggestions();
}

void OverviewScreen::rebuildSuggestions() {
    // Null while the welcome card stands; the rules and ignored files are then read when the cards
    // are first built.
    if (suggestionCard_) {
        replaceContent(suggestionCard_, makeRecommendations());
    }
}

void OverviewScreen::updateBrowseEnabled() {
    // One running job of the three is enough to switch the buttons off. A change in any of them
    // signals this method, which works the answer out afresh, so the end of one job doesn't enable
    // the buttons while another still runs.
    const bool enabled = !store_.session().isScanning() && !store_.care().isScanning() &&
                         !store_.trashFlow().isTrashing();
    if (!folderCard_) {
        return;
    }
    for (auto* button : folderCard_->findChildren<IconButton*>(QStringLiteral("folderBrowse"))) {
        button->setEnabled(enabled);
    }
}

} // namespace dornave::ui
