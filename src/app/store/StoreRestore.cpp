// Puts one item of the activity history back where it was. Every check that
// makes a restore safe (the item is the one that was moved, it lies in a
// Trash, nothing is overwritten) belongs to the Trash service; the store
// records the outcome.

#include "store/TrashFlow.h"

#include "store/CleanupController.h"
#include "store/DataFolder.h"
#include "store/DuplicateSearch.h"
#include "store/FileLists.h"
#include "store/Messages.h"
#include "store/Navigation.h"
#include "store/ReviewQueue.h"
#include "store/ScanSession.h"
#include "store/StoreServices.h"

#include "store/StoreTrashTexts.h"

#include "store/FailureText.h"
#include "store/PendingMoves.h"

#include "cleanup/CleanupService.h"
#include "platform/Folders.h"
#include "safety/TrashService.h"

#include <algorithm>

namespace dornave {

void restoreReceipt(const TrashReceipt& receipt) {
    if (receipt.cleanup) {
        // A cleanup item is proven by its tree's manifest, not by an identity.
        CleanupService::restore(receipt, platform::homeFolder());
        return;
    }
    TrashService::restore(receipt);
}

void TrashFlow::restore(const TrashReceipt& receipt) {
    if (parts_.data.isDemo() || restoring() || isTrashing()) {
        return;
    }
    setRestoring(receipt.id);
    const std::filesystem::path record =
        PendingMoves::newRecord(parts_.data.dataFile(PendingMoves::kFolder));
    services_.executor->run(this, [restore = services_.restoreFromTrash, receipt, record, this] {
        std::optional<QString> failure;
        try {
            // Recorded first: should the app end before the receipt is
            // marked, the next start sees the item back in place and marks it.
            PendingMoves::recordRestore(record, receipt);
            try {
                restore(receipt);
            } catch (...) {
                PendingMoves::settle(record);
                throw;
            }
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>([this, receipt, record, failure] {
            if (failure) {
                parts_.messages.setError(failure);
                setRestoring(std::nullopt);
                return;
            }
            const auto entry =
                std::find_if(history().begin(), history().end(),
                             [&](const TrashReceipt& kept) { return kept.id == receipt.id; });
            if (entry != history().end()) {
                std::vector<TrashReceipt> history = this->history();
                history[static_cast<std::size_t>(entry - this->history().begin())].restoredAt =
                    services_.now();
                setHistory(std::move(history));
            }
            try {
                saveHistory();
                PendingMoves::settle(record);
                const std::filesystem::path original(receipt.originalPath.text());
                parts_.messages.setNotice(QString::fromUtf8(StoreTrashTexts::kRestoredPrefix) +
                                          QString::fromStdString(original.filename().native()) +
                                          QString::fromUtf8(StoreTrashTexts::kRestoredSuffix));
            } catch (...) {
                // The item is back in place; only its record waits for the
                // next save that succeeds.
                parts_.messages.setError(currentFailureText());
            }
            setRestoring(std::nullopt);
        });
    });
}

} // namespace dornave
