#pragma once

// A sheet or preview is a dialog of the main window: a title and a close
// button, never minimise or maximise buttons, kept above its window.

class QDialog;

namespace dornave::ui {

void makeSheetWindow(QDialog* dialog);

} // namespace dornave::ui
