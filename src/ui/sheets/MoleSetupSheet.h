#pragma once

// The analyzer setup sheet: progress while the engine installs, the failure
// with a retry after it failed, and always the way on without the analyzer.
// 460 px wide with 30 px margins; its texts wrap and it grows in height
// only. It reads the store's MoleSetup and changes state only through it.
// While an installation runs it cannot be dismissed (Escape, the window's
// close button); otherwise dismissing it hides the setup, and the failure
// stays for Settings.

#include "store/AppStore.h"

#include <QDialog>

class QLabel;
class QProgressBar;

namespace dornave::ui {

class ActionButton;
class SymbolView;

class MoleSetupSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kMargin = 30;
    static constexpr int kSpacing = 20;

    explicit MoleSetupSheet(AppStore& store, QWidget* parent = nullptr);

    void refresh();

    // The icon shown now ("wifi.exclamationmark" after a failure, else
    // "internaldrive").
    SymbolView* icon() const;
    QLabel* title() const { return title_; }
    QWidget* progressRow() const { return progressRow_; }
    QLabel* failure() const { return failure_; }
    QLabel* failureNote() const { return failureNote_; }
    ActionButton* basicButton() const { return basic_; }
    ActionButton* retryButton() const { return retry_; }

public slots:
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitHeight();

    AppStore& store_;
    SymbolView* driveIcon_ = nullptr;
    SymbolView* failedIcon_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* failureNote_ = nullptr;
    ActionButton* basic_ = nullptr;
    ActionButton* retry_ = nullptr;
};

} // namespace dornave::ui
