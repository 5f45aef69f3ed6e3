#pragma once

// The keyboard-focus ring of a control, drawn over it and, where the ring
// lies outside the control, outside its bounds: an overlay that follows the
// control's geometry, shown only while the control has focus. It lies in
// the control's parent, or where that is too tight for it (a control at the
// edge of a row or a page), in the nearest widget around that has room, up
// to a scrolled page's viewport.
// It takes no clicks and is not part of the accessibility tree. A control
// without a parent widget (a window of its own) shows no ring.

#include <QPointer>
#include <QWidget>

#include <vector>

namespace dornave::ui {

class FocusRing final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 2;

    // `outset` is how far the ring's outline lies beyond the control's edge,
    // `radius` its corner radius; the 2 px stroke is centred on the outline.
    FocusRing(QWidget* target, qreal outset, qreal radius);
    ~FocusRing() override;

    // Places and shows (or hides) the ring as its control's focus now is.
    void sync() { follow(); }
    // Whether the ring is on screen for its control now.
    bool isShown() const { return isVisible(); }
    // The ring's outline in the coordinates of the control.
    QRectF outline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    int margin() const;
    // Watches the widgets between the control and the ring's host, whose
    // moves move the control on the host.
    void watch(const std::vector<QWidget*>& between);

    QPointer<QWidget> target_;
    std::vector<QPointer<QWidget>> between_;
    qreal outset_;
    qreal radius_;
};

// Every control the keys reach draws a ring: on the first keyboard focus of
// a control that has no ring of its own and does not show its focus itself,
// a ring is made for it (2 px outside; round for an icon button and a
// switch). Installed once, on first use, for the whole application.
void installFocusRings();

// `widget` shows its focus itself (a list that rings its current row, a
// field whose surface takes the accent): no ring is made for it.
void setShowsOwnFocus(QWidget* widget);

} // namespace dornave::ui
