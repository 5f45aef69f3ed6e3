// Puts one item of the activity history back where it was. Every check that
// makes a restore safe (the item is the one that was moved, it lies in a
// Trash, nothing is overwritten) belongs to the Trash service; the store
// records the outcome.

#include "store/AppStore.h"
#include "store/StoreTrashTexts.h"

#include "store/FailureText.h"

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

void AppStore::restore(const TrashReceipt& receipt) {
    if (data_.isDemo() || trashFlow_.restoring() || trashFlow_.isTrashing()) {
        return;
    }
    trashFlow_.setRestoring(receipt.id);
    services_.executor->run(this, [restore = services_.restoreFromTrash, receipt, this] {
        std::optional<QString> failure;
        try {
            restore(receipt);
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>([this, receipt, failure] {
            if (failure) {
                messages_.setError(failure);
                trashFlow_.setRestoring(std::nullopt);
                return;
            }
            const auto entry =
                std::find_if(trashFlow_.history().begin(), trashFlow_.history().end(),
                             [&](const TrashReceipt& kept) { return kept.id == receipt.id; });
            if (entry != trashFlow_.history().end()) {
                std::vector<TrashReceipt> history = trashFlow_.history();
                history[static_cast<std::size_t>(entry - trashFlow_.history().begin())].restoredAt =
                    services_.now();
                trashFlow_.setHistory(std::move(history));
            }
            try {
                saveHistory();
                const std::filesystem::path original(receipt.originalPath.text());
                messages_.setNotice(QString::fromUtf8(StoreTrashTexts::kRestoredPrefix) +
                                    QString::fromStdString(original.filename().native()) +
                                    QString::fromUtf8(StoreTrashTexts::kRestoredSuffix));
            } catch (...) {
                // The item is back in place; only its record waits for the
                // next save that succeeds.
                messages_.setError(currentFailureText());
            }
            trashFlow_.setRestoring(std::nullopt);
        });
    });
}

} // namespace dornave
