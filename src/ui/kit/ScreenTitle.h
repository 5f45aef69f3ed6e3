#pragma once

// A page header: the title (18 px semibold, letter spacing -0.3 px, in the
// inherited text colour) and, 7 px after it, the "info.circle" symbol at
// 11 px in the secondary colour. The subtitle is never shown as text: it is
// the symbol's accessible name and the whole row's tooltip. At least 32 px
// high; as wide as its content.

#include <QWidget>

class QLabel;

namespace dornave::ui {

class SymbolView;

class ScreenTitle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 32;
    static constexpr int kSpacing = 7;
    static constexpr int kInfoSize = 11;

    ScreenTitle(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QLabel* titleLabel() const { return title_; }
    SymbolView* infoIcon() const { return info_; }

private:
    QLabel* title_;
    SymbolView* info_;
};

} // namespace dornave::ui
