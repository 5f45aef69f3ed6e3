/*
 * Builds a window-modal dialog that lists its own copy of the cleanup groups, with a checkbox and
 * two buttons. The constructor lays out everything once and then fixes the width and height. After
 * that, the confirm button is the only thing that changes. refresh recomputes whether it is
 * enabled when the checkbox, the store's trashing state or its scanning state changes. confirm
 * closes the dialog and then passes the groups and the age setting to the store's trash flow,
 * while rejecting the dialog passes nothing on.
 */
#include "screens/developerai/CleanupConfirmationSheet.h"

#include "kit/ActionButton.h"
#include "kit/LiteralText.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/developerai/CleanupCareText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dornave::ui {

// The groups parameter is moved into groups_ before the body runs, so everything below reads
// groups_; the parameter is left without reliable contents.
CleanupConfirmationSheet::CleanupConfirmationSheet(AppStore& store,
                                                   std::vector<CleanupGroup> groups,
                                                   QWidget* parent)
    : QDialog(parent)
    , store_(store)
    , groups_(std::move(groups)) {
    setObjectName(QStringLiteral("cleanupConfirmation"));
    setWindowTitle(QStringLiteral("Clean up"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    title_ = plainLabel(CareText::confirmationTitle(groups_.size()),
                        systemFont(20, QFont::DemiBold), Theme::ink(), this);
    title_->setWordWrap(true);
    column->addWidget(title_);

    auto* entries = new QWidget;
    auto* entryColumn = new QVBoxLayout(entries);
    entryColumn->setContentsMargins(0, 0, 0, 0);
    entryColumn->setSpacing(10);
    // The 48 is the column's left and right margins of 24 each. With the further 16 taken off,
    // entries are laid out for 500 - 48 - 16 = 436 pixels.
    const int innerWidth = kWidth - 48 - 16;
    for (const CleanupGroup& group : groups_) {
        auto* entry = new QWidget(entries);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* lines = new QVBoxLayout;
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(3);
        QLabel* size = plainLabel(CareText::sizeText(group), systemFont(13, QFont::DemiBold),
                                  Theme::ink(), entry);
        size->setObjectName(QStringLiteral("cleanupConfirmationSize"));
        // The size keeps its full width and the name gets the rest, less the row's spacing of 12:
        // a size 60 pixels wide leaves 436 - 60 - 12 = 364.
        const int textWidth = innerWidth - size->sizeHint().width() - 12;
        // Created empty because the title is elided with the label's own font, which has to be set
        // before it can be measured. The tooltip carries the title uncut.
        QLabel* name = plainLabel({}, systemFont(13, QFont::DemiBold), Theme::ink(), entry);
        setPlainText(
            name, QFontMetrics(name->font())
                      .elidedText(oneLine(CareText::titleText(group)), Qt::ElideMiddle, textWidth));
        setPlainToolTip(name, CareText::titleText(group));
        lines->addWidget(name);
        const QString path = oneLine(QString::fromStdString(Format::path(group.url.path())));
        QLabel* where = plainLabel(path, systemFont(12), Theme::secondary(), entry);
        where->setWordWrap(true);
        where->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setPlainToolTip(where, path);
        lines->addWidget(where);
        row->addLayout(lines, 1);
        row->addWidget(size, 0, Qt::AlignTop);
        entryColumn->addWidget(entry);
    }
    // Paths wrap, so the height depends on the width and has to be asked for at innerWidth. The
    // result feeds the list's fixed height below.
    const int entriesHeight = entryColumn->totalHeightForWidth(innerWidth);
    // The scroll area resizes its widget to fill the viewport; the stretch takes up spare height
    // there, so that entries stay together at the top.
    entryColumn->addStretch(1);
    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("cleanupConfirmationList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of entries, which was created without a parent. setWidget
    // also turns on the widget's background fill, so the call that turns it off has to come
    // afterwards.
    list_->setWidget(entries);
    list_->viewport()->setAutoFillBackground(false);
    entries->setAutoFillBackground(false);
    list_->setFixedHeight(CareText::confirmationListHeight(groups_.size(), entriesHeight));
    column->addWidget(list_);

    total_ = plainLabel(CareText::confirmationTotal(groups_), systemFont(13, QFont::DemiBold),
                        Theme::ink(), this);
    total_->setObjectName(QStringLiteral("cleanupConfirmationTotal"));
    column->addWidget(total_);

    explanation_ = plainLabel(CareText::confirmationExplanation(groups_), systemFont(12),
                              Theme::secondary(), this);
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);

    toggle_ = new QCheckBox(
        QStringLiteral("I\u2019ve closed apps and build tools using these items"), this);
    toggle_->setFont(systemFont(13));
    toggle_->setChecked(false);
    column->addWidget(toggle_);

    auto* buttons = new QHBoxLayout();
    cancel_ = new ActionButton(QStringLiteral("Cancel"), ActionStyle{}, this);
    confirm_ = new ActionButton(QStringLiteral("Clean up selected"),
                                ActionStyle{.primary = true, .destructive = true}, this);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QAbstractButton::clicked, this, &CleanupConfirmationSheet::confirm);
    connect(toggle_, &QCheckBox::toggled, this, &CleanupConfirmationSheet::refresh);
    // Trashing or scanning can start or stop while the sheet is open, so both signals lead to
    // refresh as the checkbox does.
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this,
            &CleanupConfirmationSheet::refresh);
    connect(&store_.care(), &CleanupController::isScanningChanged, this,
            &CleanupConfirmationSheet::refresh);
    // The signals report changes only, so the button's first state has to be set here.
    refresh();
    // Measured last, when each row is in the column: the wrapped title and explanation make the
    // height depend on the width.
    setFixedHeight(column->totalHeightForWidth(kWidth));
}

QString CleanupConfirmationSheet::explanationText() const {
    return explanation_->text();
}

void CleanupConfirmationSheet::refresh() {
    confirm_->setEnabled(CareText::confirmEnabled(toggle_->isChecked(), groups_.size(),
                                                  store_.trashFlow().isTrashing(),
                                                  store_.care().isScanning()));
}

void CleanupConfirmationSheet::confirm() {
    // A disabled button emits no click, so this check covers a call that arrives any other way.
    if (!confirm_->isEnabled()) {
        return;
    }
    // The sheet closes first; the store owns the removal from here on, with
    // the age setting as it is at this moment.
    const std::vector<CleanupGroup> groups = groups_;
    // What the removal needs is copied into locals before accept(). Closing may lead the owner to
    // delete the sheet, so nothing after that call may touch a member.
    const int olderDays = store_.care().olderDays();
    AppStore& store = store_;
    accept();
    store.trashFlow().removeCareGroups(groups, olderDays);
}

void CleanupConfirmationSheet::keyPressEvent(QKeyEvent* event) {
    // No button is the default: Return and Enter do nothing here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys keep the dialog's usual handling, including Escape, which rejects.
    QDialog::keyPressEvent(event);
}

} // namespace dornave::ui
