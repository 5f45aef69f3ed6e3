#pragma once

// A stand-in for a sheet that is not built yet (the Trash confirmation, the
// memory-helper setup): its title, a plain note, and one button that
// dismisses it. It opens and closes exactly as the finished sheet will,
// following the store's flag.

#include <QDialog>

namespace dornave::ui {

class ActionButton;

class PlaceholderSheet : public QDialog {
    Q_OBJECT
public:
    PlaceholderSheet(const QString& title, const QString& buttonText, QWidget* parent = nullptr);
    ActionButton* dismissButton() const { return dismiss_; }

private:
    ActionButton* dismiss_ = nullptr;
};

} // namespace dornave::ui
