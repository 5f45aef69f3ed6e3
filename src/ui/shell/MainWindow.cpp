#include "shell/MainWindow.h"

#include "brand/GlassesMark.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace dornave::ui {

TopBar::TopBar(QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding,
                            kVerticalPadding);
    row->setSpacing(20);

    auto* brand = new QWidget(this);
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(9);
    auto* mark = new GlassesMark(brand);
    mark->setFixedSize(32, 17);
    brandRow->addWidget(mark, 0, Qt::AlignVCenter);
    auto* name = new QLabel(QStringLiteral("Dornave"), brand);
    QFont font = systemFont(19, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    name->setFont(font);
    brandRow->addWidget(name, 0, Qt::AlignVCenter);
    brand->setMinimumHeight(kItemHeight);

    row->addWidget(brand, 1, Qt::AlignLeft | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TopBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface());
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::rule());
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Dornave"));

    auto* content = new QWidget(this);
    content->setMinimumSize(kMinimumContentSize);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TopBar(content));
    // The ground under the current screen, which later takes this place.
    column->addStretch(1);
    content->setAutoFillBackground(true);
    QPalette ground = content->palette();
    ground.setColor(QPalette::Window, Theme::ground());
    content->setPalette(ground);
    setCentralWidget(content);

    // A menu bar, once the window has one, adds its height to the content's.
    const int menuHeight = menuWidget() != nullptr ? menuWidget()->sizeHint().height() : 0;
    resize(kDefaultContentSize + QSize(0, menuHeight));
}

} // namespace dornave::ui
