#include "kit/SheetWindow.h"

#include <QDialog>

namespace dornave::ui {

void makeSheetWindow(QDialog* dialog) {
    // Without the customize hint the window manager is told to offer every
    // decoration, minimise and maximise included.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
}

} // namespace dornave::ui
