#pragma once

// The "Free up RAM" card: the cached memory and the pressure now, and the
// one button that frees cached memory through the helper, or leads to the
// helper's setup while it is not ready. Below it the last run's summary or
// its error. The card keeps nothing: it follows the cleanup, its helper and
// the monitor, and reads the helper's state again whenever it is shown and
// whenever the application becomes active.

#include "kit/ActionButton.h"
#include "screens/systemdashboard/MonitorWidgets.h"
#include "store/AppStore.h"

#include <QWidget>

class QLabel;

namespace dornave::ui {

// A small spinning arc for a button's busy state, in the button's label colour.
class ButtonSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 12;
    explicit ButtonSpinner(const QColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QColor color_;
    int timer_ = 0;
    int angle_ = 0;
};

class MemoryToolsView : public QWidget {
    Q_OBJECT
public:
    explicit MemoryToolsView(AppStore& store, QWidget* parent = nullptr);

    ActionButton* cleanupButton() const { return button_; }
    ButtonSpinner* busyIndicator() const { return busy_; }
    QLabel* cachedLine() const { return cached_; }
    PressureBadge* pressureBadge() const { return badge_; }
    // The result and error lines (their text labels).
    QWidget* resultLine() const { return result_; }
    QWidget* errorLine() const { return error_; }
    QLabel* resultText() const;
    QLabel* errorText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshHelper();

    AppStore& store_;
    ActionButton* button_;
    ButtonSpinner* busy_;
    QLabel* cached_;
    PressureBadge* badge_;
    SymbolLabel* result_;
    SymbolLabel* error_;
};

} // namespace dornave::ui
