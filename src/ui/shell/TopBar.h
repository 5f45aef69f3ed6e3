#pragma once

// The top bar: a white row, 20 px padding left and right and 6 px above and
// below, its items 32 px high and 20 px apart, with a 1 px rule line along
// its bottom edge. Its first group is the brand: the glasses, 32 × 17 px,
// and "Dornave" at 19 px semibold with -0.6 px tracking, 9 px apart, taking
// the free width on the left; the window adds the section buttons and the
// Settings button after it.

#include <QWidget>

class QHBoxLayout;

namespace dornave::ui {

class TopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 20;
    static constexpr int kVerticalPadding = 6;
    static constexpr int kItemHeight = 32;
    static constexpr int kSpacing = 20;

    explicit TopBar(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_ = nullptr;
};

} // namespace dornave::ui
