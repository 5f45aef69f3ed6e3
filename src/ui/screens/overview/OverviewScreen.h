#pragma once

// The first screen of the window. While a scan discovers files and nothing
// is shown yet, the whole screen is the scan progress panel; otherwise a
// scrolling page: the header, the system summary, a strip while a scan is
// still finishing, and either the welcome card or the cards about the shown
// scan with its details. Everything comes from the store and every button is
// a store operation. The page is switched only when that choice changes, and
// each card is rebuilt only when what it reads changes, so the 0.2 s progress
// ticks of a scan touch nothing but the progress texts.

#include "kit/Surfaces.h"
#include "screens/overview/ScanProgressView.h"
#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace dornave::ui {

class ActionButton;
class MonitorSummary;
class MonitorVisibility;
class ScreenTitle;

class OverviewScreen : public QWidget {
    Q_OBJECT
public:
    enum class Page { progress, welcome, snapshot };

    explicit OverviewScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~OverviewScreen() override;

    Page page() const { return page_; }
    // The progress panel while it shows, else none.
    ScanProgressView* progressView() const { return progress_; }
    QScrollArea* scrollPage() const { return scroll_; }
    Panel* scanStrip() const { return strip_; }
    ActionButton* stripBrowseButton() const { return stripBrowse_; }
    MonitorVisibility* monitorVisibility() const { return visibility_; }
    ScreenTitle* screenTitle() const { return title_; }

private:
    QHBoxLayout* makeHeader();
    QWidget* makeStrip();
    Page wantedPage() const;
    void updatePage();
    void rebuildBody();
    void rebuildFileCards();
    void rebuildSuggestions();
    void updateStrip();
    void updateFound();
    void updateBrowseEnabled();
    void readVolume();
    void refreshVolume();

    QWidget* makeWelcome();
    QWidget* makeSpaceSummary(const ScanSnapshot& snapshot);
    QWidget* makeFolderShelf(const ScanSnapshot& snapshot);
    QWidget* makeRecommendations();
    QWidget* makeLargestFiles();
    QWidget* makeCompleteness(const ScanSnapshot& snapshot);

    AppStore& store_;
    Page page_ = Page::welcome;
    std::optional<Inspection::Volume> volume_;

    QStackedWidget* stack_;
    QScrollArea* scroll_;
    QPointer<ScanProgressView> progress_;
    ScreenTitle* title_;
    MonitorSummary* summary_;
    MonitorVisibility* visibility_;
    Panel* strip_;
    QLabel* stripProgress_;
    ActionButton* stripBrowse_;
    QVBoxLayout* body_;
    // The cards of the shown scan; each is replaced on its own.
    QPointer<Panel> spaceCard_;
    QPointer<Panel> folderCard_;
    QPointer<Panel> suggestionCard_;
    QPointer<Panel> filesCard_;
};

} // namespace dornave::ui
