#pragma once

// Qt first: moc reads the standard headers only after QtCore has set them up.
#include <QFuture>

#include "storage/StorageMap.h"

namespace dornave {

// Part: builds the storage map's tree of one folder (`store.storageMaps()`)
// off the main thread. The screen copies the input while the scan's results
// stay put and lays the finished tree out itself; a build whose result is no
// longer wanted is left to finish and dropped by whoever waits for it.
class StorageMaps {
public:
    // On the global thread pool.
    QFuture<StorageMapNode> build(StorageMapInput input) const;
};

} // namespace dornave
