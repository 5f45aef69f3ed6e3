#include "store/Settings.h"

#include "store/DataFolder.h"
#include "store/StoreServices.h"

#include "store/StorePart.h"

namespace dornave {

Settings::Settings(Parts parts, StoreServices& services, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , services_(services) {}

void Settings::readStored() {
    const platform::Preferences& settings = services_.settings;
    molePath_ = settings.string(kMolePathKey).value_or(std::string());
    const auto stored = settings.integer(kMinimumMBKey);
    // Below 1 MB the scan would list every file of the tree, which no setting
    // offers; such a value can only come from a damaged or hand-edited store.
    minimumMB_ = stored && *stored >= 1 ? *stored : kDefaultMinimumMB;
}

template <class Value>
void Settings::persist(const char* key, Value value) {
    if (!parts_.data.persistsPreferences()) {
        return;
    }
    try {
        services_.settings.set(key, std::move(value));
    } catch (...) {
        // A setting that cannot be stored lasts for the run, as the value in
        // memory does.
    }
}

void Settings::setMolePath(std::string path) {
    assignProperty(*this, molePath_, path, &Settings::molePathChanged);
    persist(kMolePathKey, std::move(path));
}

void Settings::setMinimumMB(std::int64_t minimumMB) {
    assignProperty(*this, minimumMB_, minimumMB, &Settings::minimumMBChanged);
    persist(kMinimumMBKey, minimumMB);
}

void Settings::setAIAccessEnabled(bool enabled) {
    assignProperty(*this, aiAccessEnabled_, enabled, &Settings::aiAccessEnabledChanged);
    persist(kAIAccessKey, enabled);
    publishAIInventory();
}

void Settings::setAIStatus(std::optional<QString> status) {
    assignProperty(*this, aiStatus_, std::move(status), &Settings::aiStatusChanged);
}

} // namespace dornave
