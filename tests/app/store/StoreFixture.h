#pragma once

// A store on a temporary home with the fake services, made again on the same
// home and services when a test restarts it: the scene the Trash, removal,
// restore and pending-move tests each play on.

#include "app/store/StoreFakes.h"

#include "store/AppStore.h"

#include <filesystem>
#include <memory>

namespace dornave::testing {

class StoreFixture {
public:
    StoreFixture() = default;
    StoreFixture(const StoreFixture&) = delete;
    StoreFixture& operator=(const StoreFixture&) = delete;
    virtual ~StoreFixture() = default;

    // A new store on the same home folder and services; the one before goes
    // first.
    void open(StoreOptions options = {}) {
        store.reset();
        StoreServices services = fakeStoreServices(home, executor);
        useOwnServices(services);
        store = std::make_unique<AppStore>(std::move(services), std::move(options));
    }

    TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    std::filesystem::path activity = home.dataHome() / "Dornave" / "activity.json";
    std::unique_ptr<AppStore> store;

protected:
    // A test's own services in place of the fakes'. A fixture whose own fakes
    // serve the store resets the store in its destructor, before they go:
    // the store's workers may still call them.
    virtual void useOwnServices(StoreServices& services) { (void)services; }
};

} // namespace dornave::testing
