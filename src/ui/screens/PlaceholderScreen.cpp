/*
 * Shows a destination's title with a fixed note under it, as a page for a screen still to come.
 * The factory builds the widget and then names it after its destination, while a subclass can
 * switch the destination later through setDestination().
 */
#include "screens/PlaceholderScreen.h"

#include "base/NavigationSection.h"
#include "kit/ScreenTitle.h"
#include "kit/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dornave::ui {

QString PlaceholderScreen::note() {
    return QStringLiteral("This screen is not built yet.");
}

PlaceholderScreen::PlaceholderScreen(AppStore& store, Destination destination, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , destination_(destination) {
    setObjectName(QStringLiteral("placeholder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 16, 28, 16);
    column->setSpacing(10);
    title_ = new ScreenTitle(ui::title(destination), note(), this);
    column->addWidget(title_, 0, Qt::AlignLeft);
    auto* label = new QLabel(note(), this);
    label->setObjectName(QStringLiteral("placeholderNote"));
    label->setFont(systemFont(13));
    QPalette palette = label->palette();
    // Only this label's copy of the palette changes; the other roles stay as inherited.
    palette.setColor(QPalette::WindowText, Theme::secondary());
    label->setPalette(palette);
    column->addWidget(label, 0, Qt::AlignLeft);
    column->addStretch(1);
}

// Updates the title alone; the object name given by the factory stays that of the first
// destination.
void PlaceholderScreen::setDestination(Destination destination) {
    if (destination_ != destination) {
        destination_ = destination;
        title_->setTitle(ui::title(destination));
    }
}

PlaceholderScreen* makePlaceholderScreen(AppStore& store, Destination destination,
                                         QWidget* parent) {
    auto* screen = new PlaceholderScreen(store, destination, parent);
    // Replaces the general name set in the constructor, so each destination's page can be found by
    // its own title.
    screen->setObjectName(QStringLiteral("screen.") + ui::title(destination));
    return screen;
}

} // namespace dornave::ui
