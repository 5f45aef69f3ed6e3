#pragma once

// Runs `action` each time the user comes back to the application: the
// application becomes active after it was not. The state the caller was made
// in does not count, so a view that read its values when it was made reads
// them again only after a real return (from the desktop's settings, say).

#include <QObject>

#include <functional>

namespace dornave::ui {

void onReturn(QObject* context, std::function<void()> action);

} // namespace dornave::ui
