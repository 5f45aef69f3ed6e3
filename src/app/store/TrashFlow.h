#pragma once

// Qt first: moc reads the standard headers only after QtCore has set them up.
#include <QObject>

#include "base/Uuid.h"
#include "model/ReviewItem.h"
#include "safety/TrashService.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace dornave {

// Where the moves to the Trash and the restores stand: the receipts of every
// move, the confirmation and the files it offers, whether files are being
// moved and which receipt's item is being put back. The store's Trash and
// restore steps run them; the screens show them.
class TrashFlow : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::vector<TrashReceipt>& history() const { return history_; }
    void setHistory(std::vector<TrashReceipt> history);
    bool isTrashing() const { return isTrashing_; }
    void setIsTrashing(bool trashing);
    bool showConfirmation() const { return showConfirmation_; }
    void setShowConfirmation(bool show);
    const std::vector<ReviewItem>& pendingTrash() const { return pendingTrash_; }
    void setPendingTrash(std::vector<ReviewItem> items);
    std::int64_t excludedFromTrash() const { return excludedFromTrash_; }
    void setExcludedFromTrash(std::int64_t count);
    const std::optional<Uuid>& restoring() const { return restoring_; }
    void setRestoring(std::optional<Uuid> receipt);

signals:
    void historyChanged();
    void isTrashingChanged();
    void showConfirmationChanged();
    void pendingTrashChanged();
    void excludedFromTrashChanged();
    void restoringChanged();

private:
    std::vector<TrashReceipt> history_;
    bool isTrashing_ = false;
    bool showConfirmation_ = false;
    std::vector<ReviewItem> pendingTrash_;
    std::int64_t excludedFromTrash_ = 0;
    std::optional<Uuid> restoring_;
};

} // namespace dornave
