#pragma once

// A small indeterminate progress indicator: an arc turning once a second,
// at most 30 frames a second while it is shown and motion is not reduced;
// otherwise it stands still.

#include <QTimer>
#include <QWidget>

namespace dornave::ui {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 16;
    explicit BusyIndicator(QWidget* parent = nullptr);
    bool isTurning() const { return timer_.isActive(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateRunning();
    QTimer timer_;
    int angle_ = 0;
};

} // namespace dornave::ui
