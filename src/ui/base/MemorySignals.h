#pragma once

// The memory cleanup and its helper's controller are plain C++ that report
// a change through one callback each, from whichever thread made it. Every
// view that follows them (the dashboard's card, the Settings panel, the
// helper's setup sheet, the tray panel) listens here instead: one object per
// store owns both callbacks and turns each report into a signal on the GUI
// thread, so no view ever takes the callback from another.

#include "store/AppStore.h"

#include <QObject>

namespace dornave::ui {

class MemorySignals : public QObject {
    Q_OBJECT
public:
    // The store's one instance, made on first use and owned by the store.
    static MemorySignals& of(AppStore& store);

signals:
    void cleanupChanged();
    void helperChanged();

private:
    explicit MemorySignals(AppStore& store);
};

} // namespace dornave::ui
