#pragma once

// Tab and segment buttons (the section bar, destination tabs, segments):
// `SectionTabStyle` says whether the tab is the current one, and SectionTab
// draws it: a 13 px label (semibold when selected, else medium), 11 px
// padding left and right, 32 px high; the accent label on a pale accent fill
// when selected, the secondary label on nothing otherwise; while pressed the
// well colour fills it, selected or not. Only that fill animates (0.12 s
// ease-out, none under reduce motion). Disabled tabs look like enabled ones.
//
// The tab is checkable to keep its selected state, but a click never checks
// it: the selection follows the caller's state, set with setSelected.
// Assistive technologies read it as a page tab, selected or not.

#include "kit/FocusRing.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QVariantAnimation>

namespace dornave::ui {

struct SectionTabStyle {
    bool selected = false;

    QColor labelColor() const;
    QFont::Weight weight() const;
    // The fill for a state: well while pressed, pale accent when selected,
    // else transparent.
    QColor fill(bool pressed) const;
};

class SectionTab : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kPadding = 11;
    static constexpr qreal kRadius = 7;
    static constexpr int kSymbolSpacing = 6;
    static constexpr int kBadgeSpacing = 7;

    explicit SectionTab(const QString& text = {}, QWidget* parent = nullptr);
    ~SectionTab() override;

    // Sets the title, drawn as it stands ("Developer & AI"): "&" is never a
    // shortcut mark.
    void setText(const QString& text);

    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    // A symbol drawn before the title (the section bar's buttons).
    void setSymbol(const QString& name);
    QString symbol() const { return symbol_; }
    // A count drawn after the title on a pale accent capsule; empty for none.
    void setBadge(const QString& badge);
    QString badge() const { return badge_; }

    QColor currentFill() const { return current_; }
    bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
    const FocusRing* focusRing() const { return ring_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    void updateFill();
    QFont labelFont() const;
    QFont badgeFont() const;
    // The label, symbol and badge laid out in `label`'s font.
    int contentWidth(const QFont& label) const;

    QString symbol_;
    QString badge_;
    QColor current_;
    QColor target_;
    QVariantAnimation animation_;
    QPointer<FocusRing> ring_;
};

} // namespace dornave::ui
