#pragma once

// What the store says about the analyzer's part of the current scan.

#include "store/AppStore.h"

#include <QString>

namespace dornave::testing {

inline QString issueOf(const AppStore& store) {
    if (!store.session().snapshot() || !store.session().snapshot()->moleIssue) {
        return QString();
    }
    return QString::fromStdString(*store.session().snapshot()->moleIssue);
}

} // namespace dornave::testing
