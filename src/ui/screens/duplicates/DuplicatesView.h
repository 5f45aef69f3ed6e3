#pragma once

// The Duplicates screen: starts and stops the exact-duplicate comparison,
// shows its progress and result line, and pages through the verified groups
// twenty at a time, one card each. A card picks the copy that stays and hands
// the other shown copies to the store's Move-to-Trash flow with it. Both
// hold nothing of the store's; a card keeps only its own keeper choice for a
// group without an index key.

#include <QHash> // first: moc needs QtCore set up before the standard headers
#include <QPointer>
#include <QWidget>

#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace dornave::ui {

class ActionButton;
class ElidedLabel;
class Panel;

class DuplicateGroupCard : public QWidget {
    Q_OBJECT

public:
    DuplicateGroupCard(AppStore& store, DuplicateGroup group, QWidget* parent = nullptr);

    const DuplicateGroup& group() const { return group_; }
    // The group as the store now holds it (same id, another page of copies).
    void setGroup(DuplicateGroup group);
    // Re-reads the keeper, the pending copies and the enabled states.
    void refresh();

    std::optional<FileRecord> keeper() const;
    std::vector<FileRecord> pendingCopies() const;

    struct Row {
        FileRecord file;
        QWidget* widget = nullptr;
        QLabel* icon = nullptr;
        ActionButton* preview = nullptr;
        ActionButton* keep = nullptr;
    };
    const std::vector<Row>& rows() const { return rows_; }
    ActionButton* moveButton() const { return move_; }
    ActionButton* previousCopies() const { return previousCopies_; }
    ActionButton* nextCopies() const { return nextCopies_; }
    QWidget* copyPager() const { return copyPager_; }
    QLabel* copyPagerText() const { return copyPagerText_; }
    ElidedLabel* keepingLabel() const { return keeping_; }

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildRows();
    void orderTabs();
    void choose(const FileRecord& file);

    AppStore& store_;
    DuplicateGroup group_;
    std::optional<FileRecord> cardChoice_;
    QLabel* title_;
    QLabel* extra_;
    QVBoxLayout* rowsLayout_;
    std::vector<Row> rows_;
    QWidget* copyPager_;
    QLabel* copyPagerText_;
    ActionButton* previousCopies_;
    ActionButton* nextCopies_;
    ElidedLabel* keeping_;
    ActionButton* move_;
};

class DuplicatesView : public QWidget {
    Q_OBJECT

public:
    explicit DuplicatesView(const ScreenContext& context, QWidget* parent = nullptr);

    void refresh();

    ActionButton* findButton() const { return find_; }
    ActionButton* stopButton() const { return stop_; }
    Panel* progressCard() const { return progress_; }
    QLabel* progressText() const { return progressText_; }
    QLabel* summary() const { return summary_; }
    Panel* emptyState() const { return empty_; }
    QLabel* emptyText() const { return emptyText_; }
    QWidget* groupPager() const { return pager_; }
    QLabel* groupPagerText() const { return pagerText_; }
    ActionButton* previousGroups() const { return previous_; }
    ActionButton* nextGroups() const { return next_; }
    std::vector<DuplicateGroupCard*> cards() const;

private:
    QHBoxLayout* makeHeader();
    QWidget* makeProgress();
    QWidget* makeCards();
    QWidget* makePager();
    void rebuildCards();
    void refreshCards();

    AppStore& store_;
    ActionButton* find_;
    ActionButton* stop_;
    Panel* progress_;
    QLabel* progressText_;
    QLabel* summary_;
    QVBoxLayout* cardsLayout_;
    std::vector<QPointer<DuplicateGroupCard>> cards_;
    Panel* empty_;
    QLabel* emptyText_;
    QWidget* pager_;
    QLabel* pagerText_;
    ActionButton* previous_;
    ActionButton* next_;
};

} // namespace dornave::ui
