#include "store/FailureText.h"

namespace dornave {

QString failureText(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

QString currentFailureText() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return failureText(failure);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

} // namespace dornave
