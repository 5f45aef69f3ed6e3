/*
 * Builds a window-modal dialog once and from then on shows, hides and rewrites its parts to match
 * the installer state held by the store. The buttons only call MoleSetup; what they change comes
 * back through its two signals, and both run refresh(), which rereads the state, so no copy is
 * kept here. Dismissal by reject(), the close button or Escape is checked against isInstalling()
 * first. The width is fixed, so each refresh and each layout request works out the height again.
 */
#include "sheets/MoleSetupSheet.h"

#include "kit/ActionButton.h"
#include "kit/LiteralText.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

// Word wrap makes a label's height depend on its width, which is why fitHeight() has to ask the
// layout for a height at kWidth.
QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent) {
    QLabel* label = plainLabel(text, systemFont(pixelSize, weight), color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

MoleSetupSheet::MoleSetupSheet(AppStore& store, QWidget* parent)
    : QDialog(parent)
    , store_(store) {
    setObjectName(QStringLiteral("moleSetupSheet"));
    setWindowTitle(QStringLiteral("Mole setup"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);

    auto* icons = new QWidget(this);
    auto* iconRow = new QHBoxLayout(icons);
    iconRow->setContentsMargins(0, 0, 0, 0);
    driveIcon_ = new SymbolView(QStringLiteral("internaldrive"), Theme::accent(), icons);
    failedIcon_ = new SymbolView(QStringLiteral("wifi.exclamationmark"), Theme::accent(), icons);
    // Both icons share one row and refresh() shows exactly one of them. A hidden widget takes no
    // room in a layout, so the visible one sits at the left edge either way.
    for (SymbolView* view : {driveIcon_, failedIcon_}) {
        view->setFixedSize(32, 32);
        iconRow->addWidget(view, 0, Qt::AlignLeft);
    }
    iconRow->addStretch(1);
    column->addWidget(icons);

    title_ = textLabel({}, 23, QFont::DemiBold, Theme::ink(), this);
    title_->setObjectName(QStringLiteral("title"));
    column->addWidget(title_);
    auto* explanation = textLabel(
        QStringLiteral("Dornave installs Mole\u2019s storage analyzer automatically so it "
                       "can measure your folders. No administrator password is needed."),
        14, QFont::Normal, Theme::secondary(), this);
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);

    progressRow_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(12);
    auto* spinner = new QProgressBar(progressRow_);
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 6);
    progress->addWidget(spinner, 0, Qt::AlignVCenter);
    progress->addWidget(textLabel(QStringLiteral("Downloading and verifying Mole\u2026"), 13,
                                  QFont::Normal, Theme::ink(), progressRow_),
                        1, Qt::AlignVCenter);
    column->addWidget(progressRow_);

    // Groups the failure text and its note so that refresh() can hide both at once through
    // failure_->parentWidget(). Giving failure_ another parent would make that call hide the wrong
    // widget.
    auto* failureBlock = new QWidget(this);
    auto* failureColumn = new QVBoxLayout(failureBlock);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    failureColumn->setSpacing(6);
    failure_ = textLabel({}, 13, QFont::Normal, Theme::negative(), failureBlock);
    failure_->setObjectName(QStringLiteral("failure"));
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    failureColumn->addWidget(failure_);
    failureNote_ = textLabel(QStringLiteral("File discovery and system monitoring still work. You "
                                            "can retry setup in Settings."),
                             12, QFont::Normal, Theme::secondary(), failureBlock);
    failureColumn->addWidget(failureNote_);
    column->addWidget(failureBlock);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    basic_ = new ActionButton(QStringLiteral("Use basic scanning"), ActionStyle{}, this);
    retry_ = new ActionButton(QStringLiteral("Retry setup"), ActionStyle{.primary = true}, this);
    buttons->addWidget(basic_);
    buttons->addStretch(1);
    buttons->addWidget(retry_);
    column->addLayout(buttons);

    MoleSetup& setup = store_.moleSetup();
    connect(basic_, &QAbstractButton::clicked, this,
            [this] { store_.moleSetup().continueWithoutMole(); });
    // The path is read from the settings at each click, so a retry uses a path that was changed
    // after the sheet opened.
    connect(retry_, &QAbstractButton::clicked, this,
            [this] { store_.moleSetup().start(store_.settings().molePath()); });
    connect(&setup, &MoleSetup::isInstallingChanged, this, &MoleSetupSheet::refresh);
    connect(&setup, &MoleSetup::errorChanged, this, &MoleSetupSheet::refresh);
    refresh();
}

// isVisibleTo(this) tells whether the icon would show if the sheet were shown. Plain isVisible()
// is false for both icons until the sheet is on screen and would give the drive icon even after a
// failure.
SymbolView* MoleSetupSheet::icon() const {
    return failedIcon_->isVisibleTo(this) ? failedIcon_ : driveIcon_;
}

// The title and the progress row follow the installing state, while the icon and the failure block
// follow the error. The two are read separately, so either signal can arrive first and the later
// one completes the picture.
void MoleSetupSheet::refresh() {
    const MoleSetup& setup = store_.moleSetup();
    const bool installing = setup.isInstalling();
    const bool failed = setup.error().has_value();
    driveIcon_->setVisible(!failed);
    failedIcon_->setVisible(failed);
    title_->setText(installing ? QStringLiteral("Preparing storage scans")
                               : QStringLiteral("Mole setup needs attention"));
    progressRow_->setVisible(installing);
    failure_->parentWidget()->setVisible(failed);
    setPlainText(failure_, setup.errorText());
    // A build that downloads no engine cannot succeed by trying again, in
    // the sheet or in Settings.
    retry_->setVisible(!installing && setup.installable());
    failureNote_->setVisible(setup.installable());
    fitHeight();
}

void MoleSetupSheet::fitHeight() {
    // The width is fixed; the height follows the wrapped texts.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                     : layout()->totalSizeHint().height();
    // Skips the call when nothing changed, so a layout request that leaves the texts as they were
    // does not resize the sheet. The second test catches a sheet that already has the right height
    // but is not yet fixed to it.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

// The base class handles the event first and its answer is returned unchanged; fitting the height
// is an addition and consumes nothing.
bool MoleSetupSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // A text that changed its wrapping asks for a new layout.
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

// QDialog sends Escape here. The "Use basic scanning" button does not pass through this method, so
// it keeps working during an installation.
void MoleSetupSheet::reject() {
    // Interactive dismissal waits for the installation to end.
    if (store_.moleSetup().isInstalling()) {
        return;
    }
    QDialog::reject();
}

void MoleSetupSheet::closeEvent(QCloseEvent* event) {
    if (store_.moleSetup().isInstalling()) {
        // An ignored close event tells Qt to keep the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void MoleSetupSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && store_.moleSetup().isInstalling()) {
        // Escape ends here, marked as handled, while an installation runs. At other times it goes
        // on to QDialog, which calls reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace dornave::ui
