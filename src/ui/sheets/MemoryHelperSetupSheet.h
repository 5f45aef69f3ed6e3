#pragma once

// The sheet that leads the user through enabling the memory helper and its
// approval. It reads the store's one helper controller and follows it through
// the memory signals; enabling waits for the administrator, so it runs on a
// worker while the sheet follows `isChanging`. The window opens it while the
// controller's `showSetup` is set; "Not now" and "Done" clear it.

#include "store/AppStore.h"

#include <QDialog>

class QLabel;

namespace dornave::ui {

class ActionButton;
class SymbolView;

class MemoryHelperSetupSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 470;

    explicit MemoryHelperSetupSheet(AppStore& store, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* statusLabel() const { return status_; }
    SymbolView* statusSymbol() const { return statusSymbol_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* errorLabel() const { return error_; }
    ActionButton* dismissButton() const { return dismiss_; }
    ActionButton* mainButton() const { return main_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void mainClicked();

    AppStore& store_;
    QLabel* title_ = nullptr;
    SymbolView* statusSymbol_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* error_ = nullptr;
    ActionButton* dismiss_ = nullptr;
    ActionButton* main_ = nullptr;
};

} // namespace dornave::ui
