/*
 * Moves the input into a thread pool task whose future delivers the finished tree.
 */
#include "store/StorageMaps.h"

#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace dornave {

QFuture<StorageMapNode> StorageMaps::build(StorageMapInput input) const {
    return QtConcurrent::run([input = std::move(input)] { return input.build(); });
}

} // namespace dornave
