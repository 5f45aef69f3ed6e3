#pragma once

// The store's part that builds the storage map's tree of one folder off the
// main thread.

#include <QFuture> // first: moc needs QtCore set up before the standard headers

#include "storage/StorageMap.h"

namespace dornave {

// Builds the storage map's tree of one folder (`store.storageMaps()`)
// off the main thread. The screen copies the input while the scan's results
// stay put and lays the finished tree out itself; a build whose result is no
// longer wanted is left to finish and dropped by whoever waits for it.
class StorageMaps {
public:
    // On the global thread pool.
    QFuture<StorageMapNode> build(StorageMapInput input) const;
};

} // namespace dornave
