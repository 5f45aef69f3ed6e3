/*
 * Shows the state of the memory helper in a window-modal dialog and offers the step that fits it.
 * The constructor lays out labels and buttons without their changing texts; refresh fills them
 * from the controller and fits the height. Clicks don't touch the labels: they call the controller
 * through the store, and its helperChanged signal leads back to refresh. The controller also holds
 * a flag for showing this sheet, which the dismiss button and Escape both clear before the dialog
 * closes.
 */
#include "sheets/MemoryHelperSetupSheet.h"

#include "base/MemorySignals.h"
#include "kit/ActionButton.h"
#include "kit/Activation.h"
#include "kit/OutsideText.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "screens/settings/SettingsText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

QLabel* sheetLabel(int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = plainLabel(parent);
    label->setFont(systemFont(pixelSize, weight));
    // Wrapping makes a label's height depend on its width, which is why refresh measures the
    // layout at kWidth.
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

MemoryHelperSetupSheet::MemoryHelperSetupSheet(AppStore& store, QWidget* parent)
    : QDialog(parent)
    , store_(store) {
    setObjectName(QStringLiteral("helperSetupSheet"));
    setWindowTitle(QStringLiteral("Memory helper"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(20);

    auto* chip = new SymbolView(QStringLiteral("memorychip"), Theme::memory(), this);
    chip->setFixedSize(32, 32);
    column->addWidget(chip);
    title_ = sheetLabel(25, QFont::DemiBold, Theme::ink(), this);
    column->addWidget(title_);
    QLabel* explanation = sheetLabel(14, QFont::Normal, Theme::secondary(), this);
    explanation->setText(SettingsText::helperExplanation());
    column->addWidget(explanation);

    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(6);
    statusSymbol_ = new SymbolView(QStringLiteral("lock.shield"), Theme::secondary(), this);
    statusSymbol_->setFixedSize(15, 15);
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignVCenter);
    status_ = sheetLabel(13, QFont::Medium, Theme::ink(), this);
    // The status shares its row with a symbol and a stretch, so it stays on one line.
    status_->setWordWrap(false);
    statusRow->addWidget(status_, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addLayout(statusRow);

    QLabel* reassurance = sheetLabel(12, QFont::Normal, Theme::secondary(), this);
    reassurance->setText(SettingsText::helperReassurance());
    column->addWidget(reassurance);
    warning_ = sheetLabel(13, QFont::Normal, Theme::warning(), this);
    column->addWidget(warning_);
    error_ = sheetLabel(13, QFont::Normal, Theme::negative(), this);
    error_->setObjectName(QStringLiteral("helperError"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout();
    dismiss_ = new ActionButton(QString(), ActionStyle{}, this);
    main_ = new ActionButton(QString(), ActionStyle{.primary = true}, this);
    buttons->addWidget(dismiss_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(main_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        // The flag is cleared before the dialog closes, so the controller no longer counts the
        // sheet as shown by the time reject() reports the result.
        store_.memoryCleanup().helper().setShowSetup(false);
        reject();
    });
    connect(main_, &QAbstractButton::clicked, this, &MemoryHelperSetupSheet::mainClicked);
    connect(&MemorySignals::of(store_), &MemorySignals::helperChanged, this,
            &MemoryHelperSetupSheet::refresh);
    // This fills the sheet from the state the controller already holds, so it has its texts and
    // height before it is seen. The controller's own refresh, a different method, comes after the
    // connection above, so a change it announces reaches the labels.
    refresh();
    // The state may have changed while the sheet was closed, and again when
    // the user comes back from approving the helper.
    store_.runHelperCall(&MemoryHelperController::refresh);
    onReturn(this, [this] { store_.runHelperCall(&MemoryHelperController::refresh); });
}

// Can run any number of times, as each label, button and colour is set again from the controller's
// present state and nothing is added to the layout.
void MemoryHelperSetupSheet::refresh() {
    const MemoryHelperController& helper = store_.memoryCleanup().helper();
    const auto state = helper.state();
    title_->setText(SettingsText::helperTitle(state));
    status_->setText(SettingsText::helperStatus(state));
    const bool ready = state == MemoryHelperController::State::ready;
    statusSymbol_->setSymbol(SettingsText::helperStatusSymbol(state));
    statusSymbol_->setColor(ready ? Theme::positive() : Theme::secondary());
    const auto warning = SettingsText::helperWarning(state);
    // Without a warning the label is both hidden and emptied, so no text from an earlier state is
    // left behind. The error below is handled alike.
    warning_->setVisible(warning.has_value());
    setPlainText(warning_, warning.value_or(QString()));
    const auto error = helper.error();
    error_->setVisible(error.has_value());
    setPlainText(error_, QString::fromStdString(error.value_or(std::string())));
    // The buttons depend on the state and also on whether a change is under way, so both are
    // passed. A missing main text hides that button altogether.
    const SettingsText::SheetButtons buttons =
        SettingsText::sheetButtons(state, helper.isChanging());
    dismiss_->setText(buttons.dismiss);
    main_->setVisible(buttons.main.has_value());
    main_->setText(buttons.main.value_or(QString()));
    main_->setEnabled(buttons.mainEnabled);
    if (layout() != nullptr) {
        // Texts and visibility have just changed, so the layout is brought up to date before it is
        // measured. Hidden labels take no room: the sheet grows when a warning or error appears
        // and shrinks when it goes. With the old fixed height, longer text would be squeezed or
        // cut off.
        layout()->activate();
        setFixedHeight(layout()->totalHeightForWidth(kWidth));
    }
}

void MemoryHelperSetupSheet::mainClicked() {
    // Registering and approving both wait for the administrator: the
    // controller runs the approval itself when registration is done.
    store_.runHelperCall(&MemoryHelperController::enable);
}

void MemoryHelperSetupSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // QDialog rejects on Escape by itself, without going through the dismiss button, so the
        // flag has to be cleared here as well. The event is passed on in either case, which keeps
        // the dialog's usual keys working.
        store_.memoryCleanup().helper().setShowSetup(false);
    }
    QDialog::keyPressEvent(event);
}

} // namespace dornave::ui
