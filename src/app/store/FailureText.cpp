/*
 * Turns an exception into a sentence for the user; the two current… functions rethrow the one in
 * flight, so a catch (...) block needs no typed reference.
 */
#include "store/FailureText.h"

#include "platform/SystemError.h"

namespace dornave {

QString failureText(const std::exception& failure) {
    return QString::fromStdString(platform::failureSentence(failure));
}

QString currentFailureText() {
    try {
        // Call only while an exception is being handled: a bare throw without one ends in
        // std::terminate.
        throw;
    } catch (const std::exception& failure) {
        return failureText(failure);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

QString currentSaveFailureText() {
    try {
        throw;
    } catch (const std::exception& failure) {
        if (const auto full = platform::noRoomSentence(failure)) {
            return QString::fromStdString(*full);
        }
        return failureText(failure);
    } catch (...) {
        return currentFailureText();
    }
}

} // namespace dornave
