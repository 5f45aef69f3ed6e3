#include "cleanup/CleanupScan.h"

#include "base/Saturating.h"

namespace dornave {

std::int64_t CleanupScan::observedBytes() const {
    std::int64_t total = 0;
    for (const auto& group : groups) {
        if (!group.sharedDatabase()) {
            total = saturatingAdd(total, group.manifest.bytes);
        }
    }
    return total;
}

Json toJson(const CleanupScan& scan) {
    Json j = Json::object();
    stored::put(j, "date", scan.date);
    stored::putUrl(j, "projectRoot", scan.projectRoot, stored::UrlForm::folder);
    stored::put(j, "groups", scan.groups);
    stored::put(j, "partial", scan.partial);
    stored::put(j, "unavailable", scan.unavailable);
    return j;
}

void fromJson(const Json& j, CleanupScan& scan) {
    scan.date = stored::required<Date>(j, "date");
    scan.projectRoot = stored::requiredUrl(j, "projectRoot");
    scan.groups = stored::required<std::vector<CleanupGroup>>(j, "groups");
    scan.partial = stored::required<bool>(j, "partial");
    scan.unavailable = stored::required<std::int64_t>(j, "unavailable");
}

} // namespace dornave
