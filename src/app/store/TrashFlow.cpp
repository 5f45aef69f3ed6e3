#include "store/TrashFlow.h"

#include "store/StorePart.h"

namespace dornave {

TrashFlow::TrashFlow(Parts parts, StoreServices& services,
                     std::function<void(std::set<std::string>)> markRemoved, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , services_(services)
    , markRemoved_(std::move(markRemoved)) {}

void TrashFlow::setHistory(std::vector<TrashReceipt> history) {
    assignProperty(*this, history_, std::move(history), &TrashFlow::historyChanged);
}

void TrashFlow::setIsTrashing(bool trashing) {
    assignProperty(*this, isTrashing_, trashing, &TrashFlow::isTrashingChanged);
}

void TrashFlow::setShowConfirmation(bool show) {
    assignProperty(*this, showConfirmation_, show, &TrashFlow::showConfirmationChanged);
}

void TrashFlow::setPendingTrash(std::vector<ReviewItem> items) {
    assignProperty(*this, pendingTrash_, std::move(items), &TrashFlow::pendingTrashChanged);
}

void TrashFlow::setExcludedFromTrash(std::int64_t count) {
    assignProperty(*this, excludedFromTrash_, count, &TrashFlow::excludedFromTrashChanged);
}

void TrashFlow::setRestoring(std::optional<Uuid> receipt) {
    assignProperty(*this, restoring_, receipt, &TrashFlow::restoringChanged);
}

} // namespace dornave
