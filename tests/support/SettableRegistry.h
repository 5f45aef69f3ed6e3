#pragma once

// A helper registration whose state the test sets, at any time and from any
// thread; asking it to register, unregister or approve changes nothing.

#include "HelperRegistry.h"

#include <atomic>

namespace dornave::testing {

class SettableRegistry final : public HelperRegistry {
public:
    explicit SettableRegistry(HelperRegistration initial = HelperRegistration::notRegistered)
        : current(initial) {}

    HelperRegistration status() override { return current.load(); }
    void registerHelper() override {}
    void unregisterHelper() override {}
    void approve() override {}

    std::atomic<HelperRegistration> current;
};

} // namespace dornave::testing
