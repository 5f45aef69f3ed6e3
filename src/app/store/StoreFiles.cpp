#include "store/AppStore.h"

namespace dornave {

void AppStore::navigate(Destination destination) {
    setDestination(destination);
    setSelection({});
}

std::set<std::string> AppStore::queuedIDs() const {
    std::set<std::string> paths;
    for (const auto& item : reviewItems_) {
        paths.insert(item.file.id());
    }
    return paths;
}

} // namespace dornave
