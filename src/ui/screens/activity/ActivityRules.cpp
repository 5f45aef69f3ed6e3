/*
 * Turns one Trash receipt into the texts, symbol and permissions of its card. Whether the item
 * still exists is passed in as a flag by the caller, so only exists() consults the Trash service
 * and the other rules work from the receipt and their arguments. A recorded restore outranks
 * existence throughout.
 */
#include "screens/activity/ActivityRules.h"

#include "model/Format.h"
#include "screens/shared/DateText.h"

#include <filesystem>

namespace dornave::ui::activity {

namespace {

// Reads the bytes as UTF-8.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

bool exists(const TrashReceipt& receipt) {
    return TrashService::holdsRecordedItem(receipt);
}

bool isRestored(const TrashReceipt& receipt) {
    return receipt.restoredAt.has_value();
}

QString statusText(const TrashReceipt& receipt, bool exists) {
    // The order decides the text: a restored receipt says so even if something lies at its Trash
    // path, and a recovery operation is named before the plain "In Trash".
    if (isRestored(receipt)) {
        return QStringLiteral("Restored");
    }
    if (exists && receipt.operation) {
        return QStringLiteral("Recovery copy \u00b7 manual recovery");
    }
    if (exists) {
        return QStringLiteral("In Trash");
    }
    return QStringLiteral("No longer at recorded Trash location");
}

QString statusLine(const TrashReceipt& receipt, bool exists, const QLocale& locale) {
    return statusText(receipt, exists) + QStringLiteral(" \u00b7 ") +
           abbreviatedDateTime(receipt.date, locale);
}

QString title(const TrashReceipt& receipt) {
    if (receipt.operation) {
        return text(*receipt.operation);
    }
    // Takes the last path component: "/home/a/notes.txt" gives "notes.txt".
    return text(std::filesystem::path(receipt.originalPath.text()).filename().native());
}

QString sizeText(const TrashReceipt& receipt) {
    return QString::fromStdString(Format::fileBytes(receipt.bytes, receipt.countedBytes()));
}

QString shownPath(const TrashReceipt& receipt) {
    return text(Format::path(receipt.originalPath.text()));
}

QString symbol(const TrashReceipt& receipt) {
    return isRestored(receipt) ? QStringLiteral("arrow.uturn.backward") : QStringLiteral("trash");
}

bool canShowInTrash(const TrashReceipt& receipt, bool exists) {
    return exists && !isRestored(receipt);
}

bool canRestore(const TrashReceipt& receipt, bool exists, const RestoreFlags& flags) {
    // Needs something to restore from, an identity or a cleanup record, and an idle store: while
    // any one receipt is being restored, the others are refused as well.
    return exists && (receipt.identity || receipt.cleanup) && !isRestored(receipt) &&
           !flags.restoring && !flags.isTrashing && !flags.isDemo;
}

QString restoreTitle(const TrashReceipt& receipt, const std::optional<Uuid>& restoring) {
    // An empty `restoring` equals no id, so the plain title is used when nothing is under way.
    return restoring == receipt.id ? QStringLiteral("Restoring\u2026") : QStringLiteral("Restore");
}

QString restoreHelp(const TrashReceipt& receipt) {
    if (receipt.operation) {
        return QStringLiteral("Open the recovery copy in Trash and follow its Read me. Shared "
                              "history and Git registration require manual recovery.");
    }
    return QStringLiteral("Restore this recorded move without overwriting an existing file.");
}

} // namespace dornave::ui::activity
