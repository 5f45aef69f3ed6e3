#pragma once

// The last step before Developer & AI storage is removed: the groups chosen
// when the sheet opened (fixed from then on), what will happen to them, and
// the user's word that the apps using them are closed. "Clean up selected"
// closes the sheet and hands the groups to the store, which checks each one
// again. Escape cancels; Return never confirms.

#include <QDialog> // first: moc needs QtCore set up before the standard headers

#include "cleanup/CleanupGroup.h"
#include "store/AppStore.h"

#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;

namespace dornave::ui {

class ActionButton;

class CleanupConfirmationSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;

    CleanupConfirmationSheet(AppStore& store, std::vector<CleanupGroup> groups,
                             QWidget* parent = nullptr);

    const std::vector<CleanupGroup>& groups() const { return groups_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* explanation() const { return explanation_; }
    QString explanationText() const;
    QScrollArea* list() const { return list_; }
    QLabel* total() const { return total_; }
    QCheckBox* toggle() const { return toggle_; }
    ActionButton* cancelButton() const { return cancel_; }
    ActionButton* confirmButton() const { return confirm_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void confirm();

    AppStore& store_;
    std::vector<CleanupGroup> groups_;
    QLabel* title_ = nullptr;
    QScrollArea* list_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* explanation_ = nullptr;
    QCheckBox* toggle_ = nullptr;
    ActionButton* cancel_ = nullptr;
    ActionButton* confirm_ = nullptr;
};

} // namespace dornave::ui
