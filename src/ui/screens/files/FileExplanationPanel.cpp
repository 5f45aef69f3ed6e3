/*
 * Lets the user ask a local model to explain one file and shows the answer, the error or the
 * reason why the model can't be used. Availability is read at creation and again on return to the
 * application; a click then starts a run. Both replies come back as signals of a model that other
 * panels may share, so each is matched against the request number held here and ignored if it
 * differs. Each step changes the state fields first and then calls refresh(), which derives all
 * the widgets from them.
 */
#include "screens/files/FileExplanationPanel.h"

#include "kit/ActionButton.h"
#include "kit/BusyIndicator.h"
#include "kit/FocusRing.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "screens/files/WrappedText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtMath>

#include <utility>

namespace dornave::ui {

namespace {

constexpr int kTextSize = 13;

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Wraps at word boundaries only, which suits the fixed sentences used here; texts from the model
// go into WrappedText instead.
QLabel* textLabel(const QColor& color, bool selectable, QWidget* parent,
                  QFont::Weight weight = QFont::Normal) {
    // Model output and sentences are outside text: never markup.
    auto* label = plainLabel(parent);
    label->setWordWrap(true);
    label->setFont(systemFont(kTextSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setCursor(Qt::IBeamCursor);
    }
    // With a Minimum policy the size hint is the least height, so a layout short of space doesn't
    // squeeze the wrapped lines.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

} // namespace

FileExplanationPanel::FileExplanationPanel(const FileRecord& file, LocalModel& model,
                                           QWidget* parent)
    : QWidget(parent)
    , file_(file)
    , model_(model) {
    setObjectName(QStringLiteral("fileExplanation"));
    auto* column = new QVBoxLayout(this);
    // Room below for the button's focus ring, which lies outside the button
    // and would be cut off at the panel's edge.
    column->setContentsMargins(0, 0, 0, qCeil(ActionButton::kRingOutset + FocusRing::kWidth / 2));
    column->setSpacing(10);

    heading_ = textLabel(Theme::ink(), false, this, QFont::DemiBold);
    heading_->setText(QStringLiteral("Local model"));
    // The model's texts may quote a name without a space: they break
    // anywhere rather than widen the inspector.
    summary_ = new WrappedText(kTextSize, QFont::Normal, Theme::ink(), 0, this);
    summary_->setObjectName(QStringLiteral("summary"));
    check_ = new WrappedText(kTextSize, QFont::Normal, Theme::secondary(), 0, this);
    check_->setObjectName(QStringLiteral("check"));
    guidance_ = textLabel(Theme::secondary(), false, this);
    guidance_->setText(QStringLiteral("Generated guidance. Verify in your file manager."));
    placeholder_ = textLabel(Theme::secondary(), false, this);
    placeholder_->setText(QStringLiteral("Uses name, type, size, age and parent folder name. "
                                         "Runs on this computer; contents aren\u2019t read."));
    errorLabel_ = new WrappedText(kTextSize, QFont::Normal, Theme::negative(), 0, this);
    errorLabel_->setObjectName(QStringLiteral("error"));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    busy_ = new BusyIndicator(this);
    button_ = new ActionButton(QStringLiteral("Explain file"), ActionStyle{}, this);
    row->addWidget(busy_, 0, Qt::AlignVCenter);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    reason_ = textLabel(Theme::secondary(), false, this);
    reason_->setObjectName(QStringLiteral("reason"));

    column->addWidget(heading_);
    column->addWidget(summary_);
    column->addWidget(check_);
    column->addWidget(guidance_);
    column->addWidget(placeholder_);
    column->addWidget(errorLabel_);
    column->addLayout(row);
    column->addWidget(reason_);

    connect(button_, &QAbstractButton::clicked, this, &FileExplanationPanel::explain);
    lastState_ = QGuiApplication::applicationState();
    // A panel made while the application is active has already seen its activation, so the next
    // return counts as coming back.
    seenActive_ = lastState_ == Qt::ApplicationActive;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &FileExplanationPanel::applicationStateChanged);
    // Connected before the first reading is requested, so that its answer can't be missed.
    connect(&model_, &LocalModel::availabilityRead, this, &FileExplanationPanel::availabilityRead);
    connect(&model_, &LocalModel::explanationFinished, this,
            &FileExplanationPanel::explanationFinished);
    refresh();
    readAvailability();
}

FileExplanationPanel::~FileExplanationPanel() {
    // The calls still running are stopped, and their answers dropped.
    model_.cancel(availabilityRead_);
    model_.cancel(explanationRun_);
}

// For a panel made while inactive, the first activation only sets seenActive_; going inactive and
// active again then starts a reading. Both fields are updated after the test, which needs their
// earlier values.
void FileExplanationPanel::applicationStateChanged(Qt::ApplicationState state) {
    // Coming back to the application reads the availability again. Its first
    // activation is the state the panel was made in, which the reading made
    // at creation already covers.
    if (state == Qt::ApplicationActive && lastState_ != Qt::ApplicationActive && seenActive_) {
        readAvailability();
    }
    seenActive_ = seenActive_ || state == Qt::ApplicationActive;
    lastState_ = state;
}

// Cancels the reading still awaited, so only the latest one counts. The reply is matched against
// the number stored here, so it has to arrive after the model's call has returned.
void FileExplanationPanel::readAvailability() {
    model_.cancel(availabilityRead_);
    availabilityRead_ = model_.readAvailability();
}

void FileExplanationPanel::availabilityRead(LocalModel::Request read,
                                            const ModelAvailability& availability) {
    if (read != availabilityRead_) {
        return;
    }
    // Zero marks that no reading is awaited. An empty reason means that the model can be used,
    // which is why availabilityKnown_ is needed to tell that apart from no answer yet.
    availabilityRead_ = 0;
    availabilityKnown_ = true;
    unavailableReason_ = availability.reason;
    refresh();
}

void FileExplanationPanel::explain() {
    // Repeats the conditions that enable the button, so a call from elsewhere can't start a second
    // run or one without a usable model.
    if (generating_ || !availabilityKnown_ || unavailableReason_) {
        return;
    }
    generating_ = true;
    ++request_;
    // A new request replaces the earlier answer: kept above a failure, it
    // would read as the answer to this one.
    explanation_.reset();
    error_.reset();
    // Shows the busy state and disables the button before the model is called.
    refresh();
    explanationRun_ = model_.explain(file_);
}

void FileExplanationPanel::explanationFinished(LocalModel::Request run, const ModelAnswer& answer) {
    // Another panel's run, or one that was called off, ends without a word.
    if (run != explanationRun_) {
        return;
    }
    explanationRun_ = 0;
    // An explanation takes precedence over an error. If an answer has neither, the panel goes back
    // to its placeholder and the button can be used again.
    if (answer.explanation) {
        explanation_ = answer.explanation;
    } else if (answer.error) {
        error_ = fromUtf8(*answer.error);
    }
    generating_ = false;
    refresh();
}

// An answer and the placeholder exclude each other, while an error appears together with the
// placeholder, because explain() clears the old answer first.
void FileExplanationPanel::refresh() {
    const bool answered = explanation_.has_value();
    summary_->setVisible(answered);
    check_->setVisible(answered);
    guidance_->setVisible(answered);
    placeholder_->setVisible(!answered);
    if (answered) {
        summary_->setFullText(fromUtf8(explanation_->summary));
        check_->setFullText(QStringLiteral("Check: ") + fromUtf8(explanation_->reviewCheck));
    }
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setFullText(error_.value_or(QString()));

    busy_->setVisible(generating_);
    // A run in progress decides the title first. After a failure there is no answer, so the title
    // returns to the first wording instead of offering to explain again.
    button_->setText(generating_ ? QStringLiteral("Explaining\u2026")
                     : answered  ? QStringLiteral("Explain again")
                                 : QStringLiteral("Explain file"));
    button_->setEnabled(!generating_ && availabilityKnown_ && !unavailableReason_);
    reason_->setVisible(unavailableReason_.has_value());
    setPlainText(reason_, fromUtf8(unavailableReason_.value_or(std::string())));
    // Showing and hiding texts changes the panel's height, so the parent layout is told. The
    // signal comes last, when listeners can already read the finished state through shownTexts().
    updateGeometry();
    emit stateChanged();
}

// Lists the texts from top to bottom as laid out. It asks isHidden() because isVisible() would
// also be false for every label while the panel itself isn't on screen.
QStringList FileExplanationPanel::shownTexts() const {
    QStringList texts;
    if (!heading_->isHidden()) {
        texts << heading_->text();
    }
    for (const WrappedText* text : {summary_, check_}) {
        if (!text->isHidden()) {
            texts << text->fullText();
        }
    }
    for (const QLabel* label : {guidance_, placeholder_}) {
        if (!label->isHidden()) {
            texts << label->text();
        }
    }
    if (!errorLabel_->isHidden()) {
        texts << errorLabel_->fullText();
    }
    texts << button_->text();
    if (!reason_->isHidden()) {
        texts << reason_->text();
    }
    return texts;
}

} // namespace dornave::ui
