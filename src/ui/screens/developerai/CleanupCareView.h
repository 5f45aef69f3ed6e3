#pragma once

// The Developer & AI screen: the last check's cleanup groups, narrowed by
// category and search, with the projects folder, the minimum age, the check
// itself and the clean-up that opens the confirmation. The check, its
// report, the selection and the age live in the store's controller; the
// screen keeps only its filters and the open confirmation.

#include <QPointer> // first: moc needs QtCore set up before the standard headers
#include <QWidget>

#include "cleanup/CleanupGroup.h"
#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace dornave::ui {

class ActionButton;
class CleanupConfirmationSheet;
class CleanupGroupModel;
class ControlMenu;
class ScanningGlasses;

class CleanupCareView : public QWidget {
    Q_OBJECT
public:
    explicit CleanupCareView(const ScreenContext& context, QWidget* parent = nullptr);
    ~CleanupCareView() override;

    // The visible groups that are selected and eligible, in order.
    std::vector<const CleanupGroup*> chosen() const;

    QString category() const { return category_; }
    void setCategory(const QString& category);

    QLineEdit* searchField() const { return search_; }
    ControlMenu* categoryMenu() const { return categoryMenu_; }
    ControlMenu* ageMenu() const { return ageMenu_; }
    QToolButton* folderMenu() const { return folderMenu_; }
    ActionButton* checkButton() const { return check_; }
    ActionButton* stopButton() const { return stop_; }
    ActionButton* cleanButton() const { return clean_; }
    ScanningGlasses* glasses() const { return glasses_; }
    QListView* list() const { return list_; }
    CleanupGroupModel* model() const { return model_; }
    QLabel* emptyLabel() const { return empty_; }
    QLabel* progressLine() const { return progress_; }
    QLabel* warningLine() const { return warning_; }
    QWidget* summaryLine() const { return summary_; }
    QLabel* summaryCount() const { return summaryCount_; }
    QLabel* partialLabel() const { return partial_; }
    CleanupConfirmationSheet* confirmation() const;

private:
    QWidget* makeHeader();
    QWidget* makeFilters();
    QWidget* makeSummary();
    QWidget* makeList();
    QWidget* makeAbout();
    // The rows from the report, the filters and the eligibility now.
    void rebuild();
    void refreshControls();
    // A check's progress ticks often: only its line follows it.
    void refreshProgress();
    void refreshFolder();
    // The controller's selection shown in the list; the list's edits
    // written back, keeping selected groups the filters hide.
    void showSelection();
    void selectionEdited();
    void openConfirmation();
    void goHome();

    AppStore& store_;
    QString category_;
    bool applyingSelection_ = false;
    QLineEdit* search_ = nullptr;
    ControlMenu* categoryMenu_ = nullptr;
    ControlMenu* ageMenu_ = nullptr;
    QToolButton* folderMenu_ = nullptr;
    QWidget* running_ = nullptr;
    ScanningGlasses* glasses_ = nullptr;
    ActionButton* stop_ = nullptr;
    ActionButton* check_ = nullptr;
    ActionButton* clean_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* summaryCount_ = nullptr;
    QLabel* summaryDate_ = nullptr;
    QLabel* partial_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QListView* list_ = nullptr;
    CleanupGroupModel* model_ = nullptr;
    QLabel* empty_ = nullptr;
    QPointer<CleanupConfirmationSheet> sheet_;
};

} // namespace dornave::ui
