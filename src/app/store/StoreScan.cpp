/*
 * Defines four scan entry points whose empty bodies leave the store unchanged.
 */
#include "store/AppStore.h"

namespace dornave {

void AppStore::scan() {}

void AppStore::cancelScan() {}

void AppStore::quickScan(const QString&) {}

void AppStore::chooseFolder() {}

} // namespace dornave
