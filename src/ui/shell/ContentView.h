#pragma once

// The whole content of the main window: the top bar (brand, section
// buttons, Settings), the toolbar row with the current section's tabs and
// the scan controls, the banners, and the current destination's screen; it
// also hosts, for every screen, the preview and the sheets, each following
// its flag in the store. It keeps
// no state of the store's: only which destination each section showed
// last, so that a section opens where the user left it.

#include "base/NavigationSection.h"
#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QDialog;
class QHBoxLayout;
class QStackedWidget;

namespace dornave::ui {

class BannerColumn;
class FileListScreen;
class ScanToolbar;
class IconButton;
class MoleSetupSheet;
class PreviewDialog;
class SectionTab;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarHeight = 40;
    static constexpr int kToolbarPadding = 16;

    // Every screen is made from `context` (tests give their stand-ins there).
    explicit ContentView(const ScreenContext& context, QWidget* parent = nullptr);
    ~ContentView() override;

    // A tap on a section button: nothing on the current section, else its
    // remembered destination, else its first.
    void tapSection(NavigationSection section);

    SectionTab* sectionButton(NavigationSection section) const;
    IconButton* settingsButton() const { return settings_; }
    QWidget* toolbarRow() const { return toolbar_; }
    ScanToolbar* scanToolbar() const { return scanToolbar_; }
    BannerColumn* banners() const { return banners_; }
    // The tab row's tabs, in order, each with its destination.
    const std::vector<std::pair<Destination, SectionTab*>>& tabs() const { return tabs_; }
    QWidget* currentScreen() const;
    QWidget* screenFor(Destination destination) const;
    const std::map<NavigationSection, Destination>& lastDestinations() const { return last_; }

    // The open sheets and preview, or nullptr.
    QDialog* moleSetupSheet() const;
    QDialog* trashSheet() const;
    QDialog* helperSetupSheet() const;
    PreviewDialog* preview() const;

private:
    struct Sheet {
        QPointer<QDialog> dialog;
    };
    QWidget* makeTopBar();
    // `moved`: the destination changed (not the first showing).
    void refresh(bool moved = false);
    void refreshTabs();
    void record();
    // Opens or closes a sheet as `wanted` says; `dismissed` runs whenever
    // the sheet goes away, whoever closed it.
    void follow(Sheet& sheet, bool wanted, const std::function<QDialog*()>& make,
                std::function<void()> dismissed);
    void followMoleSetup();
    void followTrash();
    void followHelperSetup();
    void followPreview();

    ScreenContext context_;
    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    std::map<NavigationSection, Destination> last_;
    std::map<NavigationSection, SectionTab*> sections_;
    IconButton* settings_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QWidget* tabRow_ = nullptr;
    QHBoxLayout* tabLayout_ = nullptr;
    ScanToolbar* scanToolbar_ = nullptr;
    BannerColumn* banners_ = nullptr;
    std::vector<std::pair<Destination, SectionTab*>> tabs_;
    QStackedWidget* screens_ = nullptr;
    FileListScreen* fileList_ = nullptr;
    std::map<Destination, QWidget*> screenOf_;
    Sheet mole_;
    Sheet trash_;
    Sheet helper_;
    QPointer<PreviewDialog> preview_;
};

} // namespace dornave::ui
