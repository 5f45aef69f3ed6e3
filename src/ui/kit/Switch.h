#pragma once

// The on/off switch: a painted checkable button, 32 × 18 px (the small
// size), a white knob on the well colour that slides onto the accent when
// on. Its label is not drawn: it is the accessible name.

#include <QAbstractButton>

namespace dornave::ui {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 18;

    explicit Switch(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kWidth, kHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace dornave::ui
