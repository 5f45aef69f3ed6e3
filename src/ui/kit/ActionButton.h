#pragma once

// The standard button: `ActionStyle` says which look a button has, and
// ActionButton draws it. A 32 px high rounded box of radius 8 with a 12 px
// medium one-line label, 10 px padding left and right; dimmed to 0.75 and
// shrunk to 0.96 while pressed (no shrinking under reduce motion), 0.5 while
// disabled, with a focus ring 3 px outside the box. Like the desktop's own
// buttons it takes focus from the keyboard only, never from a click.

#include "kit/FocusRing.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>

class QPainter;

namespace dornave::ui {

struct ActionStyle {
    bool primary = false;
    bool destructive = false; // only together with primary
    bool selected = false;    // only when not primary

    struct Colors {
        QColor label;
        QColor fill;
        QColor border; // 1 px
    };
    Colors colors() const;

    // Opacity and scale for a state of the button.
    struct Pose {
        qreal opacity = 1;
        qreal scale = 1;
        bool operator==(const Pose&) const = default;
    };
    static Pose pose(bool enabled, bool pressed, bool reduceMotion);

    bool operator==(const ActionStyle&) const = default;
};

class ActionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kPadding = 10;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kRingOutset = 3;
    static constexpr qreal kRingRadius = 10;
    static constexpr int kSymbolSpacing = 6;

    explicit ActionButton(const QString& text = {}, ActionStyle style = {},
                          QWidget* parent = nullptr);
    ~ActionButton() override;

    // Sets the label, drawn as it stands: "&" is a character, never a
    // shortcut mark (outside text and titles such as "Developer & AI").
    void setText(const QString& text);
    // A symbol drawn before the label (alone when the label is empty) in a
    // frame `frameWidth` px wide; an empty name removes it.
    void setSymbol(const QString& name, int frameWidth = 16);
    QString symbol() const { return symbol_; }

    ActionStyle actionStyle() const { return style_; }
    void setActionStyle(ActionStyle style);

    // The pose drawn now, and whether it is still moving towards its target.
    ActionStyle::Pose currentPose() const { return current_; }
    bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
    const FocusRing* focusRing() const { return ring_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the label, and the symbol if any, over the box already drawn in
    // the button's layer; the layer is faded and scaled as one afterwards.
    virtual void paintContent(QPainter& content, const QRectF& box,
                              const ActionStyle::Colors& colors);
    bool hitButton(const QPoint& position) const override;
    void changeEvent(QEvent* event) override;

private:
    void updatePose();

    ActionStyle style_;
    QString symbol_;
    int symbolFrame_ = 16;
    ActionStyle::Pose current_;
    ActionStyle::Pose from_;
    ActionStyle::Pose target_;
    QVariantAnimation animation_;
    QPointer<FocusRing> ring_;
};

} // namespace dornave::ui
