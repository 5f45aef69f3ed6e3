#pragma once

// The one screen of "Large files", "Consider removing" and "Saved files".
// The shell makes it once for the three, so its own state (the filters pop-up
// and the inspector) carries over between them; everything else it shows is
// the store's: the visible files, the selection, the filters.
//
// The rows come from FileListModel over the store's visible files, which the
// screen reads anew on every change of their inputs. The list's selection is
// bound both ways to the store's: a selection the store sets is shown and not
// written back, and one the user makes is written once.

#include <QWidget> // first: moc needs QtCore set up before the standard headers

#include "model/FileFilters.h"
#include "screens/shared/ScreenContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QFrame>
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QSplitter;

namespace dornave::ui {

class ActionButton;
class BusyIndicator;
class ControlMenu;
class FileInspector;
class FileListModel;
class FileRowsView;
class IconButton;
class ScreenTitle;

class FileListScreen : public QWidget {
    Q_OBJECT
public:
    FileListScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~FileListScreen() override;

    // The screen's own state.
    bool showsInspector() const { return showsInspector_; }
    void setShowsInspector(bool shows);
    bool showsFilters() const { return showFilters_; }
    void setShowsFilters(bool shows);

    // Positions in the visible list of its selected files, in list order.
    const std::vector<std::size_t>& selectedVisible() const { return selectedVisible_; }

    FileListModel* model() const { return model_; }
    FileRowsView* rows() const { return rows_; }
    FileInspector* inspector() const { return inspector_; }
    // Puts the keyboard focus on the list, where Space previews and the
    // arrows move; with no files to list, on no control of the screen.
    void focusList();

    // The menu of a row, as the right-click opens it (not yet shown).
    QMenu* rowMenu(std::size_t position);
    QWidget* filtersPopup() const { return filtersPopup_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFilterBar();
    QWidget* makeSearchField(QWidget* bar);
    QWidget* makeFiltersPopup();
    QWidget* makeScanningRow();
    QWidget* makeSplitPane();
    QWidget* makeListPane();
    QWidget* makeEmptyState();
    // The store's signals, the list's selection and the screen's shortcuts.
    void connectSignals();

    // Reads the visible files anew and shows the store's selection on them.
    void reloadList();
    // Shows the store's selection in the list (without writing it back) and
    // counts the selected visible files.
    void showStoreSelection();
    void writeViewSelection();
    // After a change of the filters: drops the selected paths they hide.
    void pruneSelection();
    void updateControls();
    void updateFilterControls();
    void updateTitle();
    void updateEmptyState();
    void openRowMenu(const QModelIndex& index, const QPoint& at);
    void changeFilters(const std::function<void(FileFilters&)>& change);
    // After a move to the Trash: selects and focuses the row now at `from`.
    void selectAfterTrash(std::size_t from);
    // Makes a row current without selecting it: the one at `near` (else the
    // new last one), or the current row when it is still a file, else the first.
    void showCurrentRow(std::optional<std::size_t> near = std::nullopt);
    bool previewFocused();

    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    bool showFilters_ = false;
    bool showsInspector_ = false;

    FileListModel* model_ = nullptr;
    std::vector<std::size_t> selectedVisible_;
    std::int64_t selectedBytes_ = 0;
    // Set while the screen writes the selection to the view or the store.
    bool showingSelection_ = false;
    bool writingSelection_ = false;
    // The filters and screen last seen, to tell a change of the filters.
    FileFilters lastFilters_;
    Destination lastDestination_;
    // The first selected position when a move to the Trash began.
    std::optional<std::size_t> trashedFrom_;

    ScreenTitle* title_ = nullptr;
    ActionButton* removeSaved_ = nullptr;
    ActionButton* quickLook_ = nullptr;
    ActionButton* reveal_ = nullptr;
    ActionButton* trash_ = nullptr;
    IconButton* inspectorToggle_ = nullptr;
    QLineEdit* search_ = nullptr;
    IconButton* clearSearch_ = nullptr;
    ActionButton* filtersButton_ = nullptr;
    ControlMenu* reasonMenu_ = nullptr;
    IconButton* sortButton_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    QFrame* filtersPopup_ = nullptr;
    ControlMenu* kindMenu_ = nullptr;
    ControlMenu* sizeMenu_ = nullptr;
    ControlMenu* ageMenu_ = nullptr;
    ControlMenu* protectionMenu_ = nullptr;
    QLineEdit* location_ = nullptr;
    QWidget* scanningRow_ = nullptr;
    QLabel* progress_ = nullptr;
    QSplitter* split_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    FileRowsView* rows_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyExplanation_ = nullptr;
    ActionButton* emptyButton_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    FileInspector* inspector_ = nullptr;
};

} // namespace dornave::ui
