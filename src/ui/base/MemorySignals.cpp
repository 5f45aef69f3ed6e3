#include "base/MemorySignals.h"

#include <QCoreApplication>
#include <QPointer>

namespace dornave::ui {

namespace {

constexpr const char* kObjectName = "memorySignals";

// Posts `emitOne` to the GUI thread. The callback is never taken back: as
// the store's child this object lives as long as the models that hold it,
// and a report still on its way when it goes finds a null pointer.
std::function<void()> poster(MemorySignals* owner, void (MemorySignals::*emitOne)()) {
    const QPointer<MemorySignals> target(owner);
    return [target, emitOne] {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [target, emitOne] {
                if (target) {
                    (target.data()->*emitOne)();
                }
            },
            Qt::QueuedConnection);
    };
}

} // namespace

MemorySignals& MemorySignals::of(AppStore& store) {
    if (auto* found = store.findChild<MemorySignals*>(QLatin1String(kObjectName),
                                                      Qt::FindDirectChildrenOnly)) {
        return *found;
    }
    return *new MemorySignals(store);
}

MemorySignals::MemorySignals(AppStore& store)
    : QObject(&store) {
    setObjectName(QLatin1String(kObjectName));
    store.memoryCleanup().setOnChange(poster(this, &MemorySignals::cleanupChanged));
    store.memoryCleanup().helper().setOnChange(poster(this, &MemorySignals::helperChanged));
}

} // namespace dornave::ui
