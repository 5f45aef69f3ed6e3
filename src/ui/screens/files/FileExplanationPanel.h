#pragma once

// The panel through which the user asks the local model to explain one file.
// It shows where the feature stands (checking, unavailable, idle, running,
// answered, failed), starts an explanation only when the user presses its
// button, and touches nothing of the store. One panel serves one path: the
// inspector makes a new one when the focused path changes, which drops any
// answer still on its way to the old one.

#include <QString> // first: moc needs QtCore set up before the standard headers
#include <QWidget>

#include "ai/FileIntelligence.h"
#include "model/FileRecord.h"
#include "store/LocalModel.h"

#include <optional>
#include <string>

class QLabel;

namespace dornave::ui {

class ActionButton;
class BusyIndicator;
class WrappedText;

class FileExplanationPanel : public QWidget {
    Q_OBJECT
public:
    // Asks the model for its availability at once; the button stays disabled
    // until the reading is in.
    FileExplanationPanel(const FileRecord& file, LocalModel& model, QWidget* parent = nullptr);
    ~FileExplanationPanel() override;

    const FileRecord& file() const { return file_; }

    // The presentation state, for the inspector's tests and this panel's.
    bool availabilityKnown() const { return availabilityKnown_; }
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }
    int request() const { return request_; }
    bool isGenerating() const { return generating_; }
    const std::optional<FileExplanation>& explanation() const { return explanation_; }
    const std::optional<QString>& error() const { return error_; }

    ActionButton* button() const { return button_; }

    // The texts shown, top to bottom, each visible label once.
    QStringList shownTexts() const;

signals:
    // After every change of the state above.
    void stateChanged();

private:
    void readAvailability();
    void explain();
    void applicationStateChanged(Qt::ApplicationState state);
    void refresh();

    void availabilityRead(LocalModel::Request read, const ModelAvailability& availability);
    void explanationFinished(LocalModel::Request run, const ModelAnswer& answer);

    FileRecord file_;
    LocalModel& model_;

    bool availabilityKnown_ = false;
    std::optional<std::string> unavailableReason_;
    // The reading asked last, and the explanation running; 0 for none.
    LocalModel::Request availabilityRead_ = 0;
    // The application's state as last seen, and whether it has been active
    // since the panel was made.
    Qt::ApplicationState lastState_ = Qt::ApplicationInactive;
    bool seenActive_ = false;

    int request_ = 0;
    bool generating_ = false;
    std::optional<FileExplanation> explanation_;
    std::optional<QString> error_;
    LocalModel::Request explanationRun_ = 0;

    QLabel* heading_ = nullptr;
    WrappedText* summary_ = nullptr;
    WrappedText* check_ = nullptr;
    QLabel* guidance_ = nullptr;
    QLabel* placeholder_ = nullptr;
    WrappedText* errorLabel_ = nullptr;
    BusyIndicator* busy_ = nullptr;
    ActionButton* button_ = nullptr;
    QLabel* reason_ = nullptr;
};

} // namespace dornave::ui
