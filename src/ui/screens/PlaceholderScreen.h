#pragma once

// Stand-ins for the screens that are not built yet: each shows its screen's
// title and says plainly that the screen is still to come, so a user is
// never left guessing at an empty page. Each takes the store alone, as the
// screens that replace them will.

#include "store/AppStore.h"
#include "store/Destination.h"

#include <QWidget>

class QLabel;

namespace dornave::ui {

class ScreenTitle;

class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    static QString note();

    PlaceholderScreen(AppStore& store, Destination destination, QWidget* parent = nullptr);
    Destination destination() const { return destination_; }

protected:
    AppStore& store_;
    void setDestination(Destination destination);
    ScreenTitle* title_ = nullptr;

private:
    Destination destination_;
};

// The one screen of "Large files", "Consider removing" and "Saved files":
// it stays the same widget among the three, so what it shows of its own
// (the filter panel and inspector once built) carries over between them.
class FileListScreen : public PlaceholderScreen {
    Q_OBJECT
public:
    explicit FileListScreen(AppStore& store, QWidget* parent = nullptr);
    // Follows the store's destination while it is one of the three.
    void refresh();
};

// The placeholder of each destination's screen; the file list is made
// once for its three destinations by the shell itself.
PlaceholderScreen* makePlaceholderScreen(AppStore& store, Destination destination, QWidget* parent);

} // namespace dornave::ui
