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

// The placeholder of each destination's screen; the file list
// (screens/files/FileListScreen.h) is made once for its three destinations by
// the shell itself.
PlaceholderScreen* makePlaceholderScreen(AppStore& store, Destination destination, QWidget* parent);

} // namespace dornave::ui
