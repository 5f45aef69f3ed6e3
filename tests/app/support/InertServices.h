#pragma once

// The store's services that reach nothing outside a temporary home, shared by
// the fakes of the store's tests and the window's harness.

#include "store/StoreServices.h"

#include "support/TempHome.h"

namespace dornave::testing {

// Scans and cleanup checks find nothing, the analyzer is missing, no folder
// can be compared, the monitor reads nothing, notifications stay quiet and
// the memory helper is not installed; the home and the data folder lie in
// `home`. The installer, the Trash, the settings, the folder picker, the
// clocks, the executors and the arguments are the caller's to set.
StoreServices inertStoreServices(const TempHome& home);

} // namespace dornave::testing
