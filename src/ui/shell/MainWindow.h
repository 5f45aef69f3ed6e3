#pragma once

// The one main window, "Dornave": the top bar with the brand over the
// window's ground. The window keeps the desktop's native frame; its content
// opens at 1240 × 820 px and cannot be made smaller than 980 × 680 px.

#include <QMainWindow>
#include <QSize>

namespace dornave::ui {

class GlassesMark;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kDefaultContentSize{1240, 820};
    static constexpr QSize kMinimumContentSize{980, 680};

    explicit MainWindow(QWidget* parent = nullptr);
};

// The top bar: a white row, 20 px padding left and right and 6 px above and
// below, its items 32 px high, with a 1 px rule line along its bottom edge.
// For now it holds the brand: the glasses, 32 × 17 px, and "Dornave" at
// 19 px semibold with -0.6 px tracking, 9 px apart.
class TopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 20;
    static constexpr int kVerticalPadding = 6;
    static constexpr int kItemHeight = 32;

    explicit TopBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace dornave::ui
