/*
 * Builds the title and body text of the low-storage notification, with the free space as formatted
 * bytes and the threshold as whole gigabytes.
 */
#include "alerts/StorageNotifications.h"

#include "model/Format.h"

namespace dornave {

QString lowStorageTitle() {
    return QStringLiteral("Your startup disk is running low");
}

QString lowStorageBody(std::int64_t free, int thresholdGB) {
    return QString::fromStdString(Format::bytes(free)) +
           QStringLiteral(" available — below your ") + QString::number(thresholdGB) +
           QStringLiteral(" GB alert. Open Dornave to explore your storage.");
}

} // namespace dornave
