#pragma once

// A labelled pop-up choice: a tool button on a field background (white,
// radius 8, 1 px rule border, never the focused border) that shows the
// current value, optionally after a symbol, with a menu indicator; its menu
// lists the choices as checkable items of one exclusive group, the current
// one checked. The setting's title is never shown: assistive technologies
// read "title: value".

#include <QList>
#include <QString>
#include <QToolButton>
#include <QVariant>

class QActionGroup;

namespace dornave::ui {

class ControlMenu : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kPadding = 13;
    static constexpr int kSpacing = 8;

    struct Choice {
        QString text;
        QVariant value;
    };

    explicit ControlMenu(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QString value() const { return value_; }
    void setValue(const QString& value);
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& name);

    // Replaces the menu's items; `current` is the value checked.
    void setChoices(const QList<Choice>& choices, const QVariant& current);
    void setCurrent(const QVariant& current);
    QList<QAction*> choiceActions() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user picked a choice; the caller changes its setting, then the value.
    void chosen(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleName();
    int contentWidth() const;

    QString title_;
    QString value_;
    QString symbol_;
    QActionGroup* group_;
};

} // namespace dornave::ui
