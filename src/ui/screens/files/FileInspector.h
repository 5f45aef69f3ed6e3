#pragma once

// The details of the focused file beside the list: what it is, why it is
// suggested or protected, its sizes, date and place, the preview and file
// manager buttons, what removing it would mean, and the file explanation.
// It keeps nothing of its own but its two groups' open state; the
// explanation panel is made anew for every focused path.

#include <QScrollArea> // first: moc needs QtCore set up before the standard headers

#include "ai/FileIntelligence.h"

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace dornave {
class AppStore;
}

namespace dornave::ui {

class ActionButton;
class FileArtwork;
class FileExplanationPanel;
class Disclosure;
class IconButton;
class WrappedText;

class FileInspector : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;

    // The explanation panel asks the store's local model.
    explicit FileInspector(AppStore& store, QWidget* parent = nullptr);

    // Whether the pane is shown. A pane that isn't holds nothing: no
    // artwork (so no thumbnail is decoded) and no explanation panel (so the
    // model server is not asked), and refresh() builds nothing until it is
    // shown again.
    void setShown(bool shown);
    bool shown() const { return shown_; }
    // Shows the store's focused file as it is now.
    void refresh();
    // Ctrl+Y: previews the focused file.
    void previewFocused();

    FileExplanationPanel* explanationPanel() const { return panel_; }
    // The texts shown, for the tests: each label's text by its object name.
    QString text(const QString& name) const;
    Disclosure* aboutGroup() const { return about_; }
    Disclosure* explanationGroup() const { return explanation_; }

signals:
    // The close control: the screen hides the pane.
    void closeRequested();

private:
    // The parts of the pane, each added to its column in this order.
    void addHeader(QVBoxLayout* column);
    void addFacts(QVBoxLayout* column);
    void addActions(QVBoxLayout* column);
    void addAbout(QVBoxLayout* column);
    void addExplanation(QVBoxLayout* column);

    AppStore& store_;
    void drop();

    std::optional<std::string> shownPath_;
    bool shown_ = false;

    QWidget* content_ = nullptr;
    FileArtwork* artwork_ = nullptr;
    QWidget* artworkSlot_ = nullptr;
    QLabel* kind_ = nullptr;
    QLabel* reason_ = nullptr;
    QWidget* protected_ = nullptr;
    IconButton* close_ = nullptr;
    WrappedText* name_ = nullptr;
    WrappedText* nameNote_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* onDisk_ = nullptr;
    QLabel* modified_ = nullptr;
    WrappedText* location_ = nullptr;
    ActionButton* preview_ = nullptr;
    ActionButton* reveal_ = nullptr;
    QLabel* guidance_ = nullptr;
    WrappedText* keptCopy_ = nullptr;
    Disclosure* about_ = nullptr;
    Disclosure* explanation_ = nullptr;
    QWidget* panelSlot_ = nullptr;
    FileExplanationPanel* panel_ = nullptr;
};

} // namespace dornave::ui
