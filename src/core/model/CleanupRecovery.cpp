#include "model/CleanupRecovery.h"

namespace dornave {

Json toJson(const CleanupRecovery& recovery) {
    Json j = Json::object();
    stored::put(j, "category", recovery.category);
    stored::put(j, "manifest", recovery.manifest);
    stored::putIfPresent(j, "action", recovery.action);
    return j;
}

void fromJson(const Json& j, CleanupRecovery& recovery) {
    recovery.category = stored::required<CleanupCategory>(j, "category");
    recovery.manifest = stored::required<CleanupManifest>(j, "manifest");
    recovery.action = stored::optional<AICleanupAction>(j, "action");
}

} // namespace dornave
