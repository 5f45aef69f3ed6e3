#pragma once

// What a card of the Activity screen shows and allows, from one receipt and
// the store's flags: free functions, so every rule is tested without widgets.

#include "base/Uuid.h"
#include "safety/TrashService.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace dornave::ui::activity {

// Whether the receipt's item is still where it was recorded
// (TrashService::holdsRecordedItem): the item itself where the receipt
// records its identity, anything there otherwise. A path outside every
// Trash (a hand-edited activity file) is never offered for showing or
// restoring.
bool exists(const TrashReceipt& receipt);

bool isRestored(const TrashReceipt& receipt);

// "Restored", "Recovery copy · manual recovery", "In Trash" or "No longer at
// recorded Trash location".
QString statusText(const TrashReceipt& receipt, bool exists);

// The status, " · " and the date of the move.
QString statusLine(const TrashReceipt& receipt, bool exists, const QLocale& locale = QLocale());

// The recovery operation's name, else the original item's name.
QString title(const TrashReceipt& receipt);

// The original path with the home folder as "~".
QString shownPath(const TrashReceipt& receipt);

// The item's size, and what it took on disk where that is less ("2.15 GB ·
// 1.2 MB on disk"); a receipt of an earlier build says its size alone.
QString sizeText(const TrashReceipt& receipt);

QString symbol(const TrashReceipt& receipt);

bool canShowInTrash(const TrashReceipt& receipt, bool exists);

struct RestoreFlags {
    std::optional<Uuid> restoring;
    bool isTrashing = false;
    bool isDemo = false;
};

bool canRestore(const TrashReceipt& receipt, bool exists, const RestoreFlags& flags);

// "Restoring…" on the receipt being restored, "Restore" otherwise.
QString restoreTitle(const TrashReceipt& receipt, const std::optional<Uuid>& restoring);

QString restoreHelp(const TrashReceipt& receipt);

} // namespace dornave::ui::activity
