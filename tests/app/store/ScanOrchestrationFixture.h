#pragma once

// What the store says about the analyzer's part of the current scan.

#include "store/AppStore.h"

#include <QString>

namespace dornave::testing {

inline QString issueOf(const AppStore& store) {
    if (!store.snapshot() || !store.snapshot()->moleIssue) {
        return QString();
    }
    return QString::fromStdString(*store.snapshot()->moleIssue);
}

} // namespace dornave::testing
