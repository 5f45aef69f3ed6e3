#pragma once

// What a screen may reach: the store, the launcher for what it hands to
// another program (tests give a recording one), and the model that explains
// files (tests give a scripted one; the user's own when none is given).
// Every screen is made from one of these and its parent, and reaches
// nothing else of the window's.

#include "ai/FileIntelligence.h"
#include "base/Launcher.h"
#include "store/AppStore.h"

#include <memory>
#include <utility>

namespace dornave::ui {

struct ScreenContext {
    // The store alone: no launcher, and the user's own model.
    explicit ScreenContext(AppStore& store)
        : ScreenContext(store, nullptr) {}
    ScreenContext(AppStore& store, std::shared_ptr<Launcher> launcher,
                  std::shared_ptr<FileIntelligence> intelligence = localFileIntelligence())
        : store(store)
        , launcher(std::move(launcher))
        , intelligence(std::move(intelligence)) {}

    AppStore& store;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<FileIntelligence> intelligence;
};

} // namespace dornave::ui
