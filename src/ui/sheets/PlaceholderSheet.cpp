/*
 * Builds a small modal dialog of fixed size from a title and a button text, and its one button
 * ends it through QDialog::reject, as Escape does.
 */
#include "sheets/PlaceholderSheet.h"

#include "kit/ActionButton.h"
#include "kit/Theme.h"
#include "screens/PlaceholderScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace dornave::ui {

PlaceholderSheet::PlaceholderSheet(const QString& title, const QString& buttonText, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(20);
    auto* heading = new QLabel(title, this);
    heading->setFont(systemFont(23, QFont::DemiBold));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* note = new QLabel(QStringLiteral("This sheet is not built yet."), this);
    note->setObjectName(QStringLiteral("placeholderNote"));
    note->setFont(systemFont(14));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary());
    note->setPalette(palette);
    column->addWidget(note);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    dismiss_ = new ActionButton(buttonText, ActionStyle{}, this);
    row->addWidget(dismiss_);
    column->addLayout(row);
    connect(dismiss_, &QAbstractButton::clicked, this, &QDialog::reject);
    // Measured last, once all rows are in the column. The wrapped heading's height depends on the
    // width, so the height is asked for at 460, the width fixed above; the two numbers must change
    // together.
    setFixedHeight(column->totalHeightForWidth(460));
}

} // namespace dornave::ui
