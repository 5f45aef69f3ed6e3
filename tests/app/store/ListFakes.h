#pragma once

// For the tests of the file lists and the AI inventory: a file manager that
// records what it was asked.

#include "store/AppStore.h"
#include "store/StoreServices.h"
#include "support/RecordingFileManager.h"
