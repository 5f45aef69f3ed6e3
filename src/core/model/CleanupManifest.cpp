#include "model/CleanupManifest.h"

namespace dornave {

Json toJson(const CleanupManifest& manifest) {
    Json j = Json::object();
    stored::put(j, "digest", manifest.digest);
    stored::put(j, "bytes", manifest.bytes);
    stored::put(j, "files", manifest.files);
    stored::put(j, "latest", manifest.latest);
    stored::put(j, "complete", manifest.complete);
    stored::put(j, "sensitive", manifest.sensitive);
    return j;
}

void fromJson(const Json& j, CleanupManifest& manifest) {
    manifest.digest = stored::required<std::string>(j, "digest");
    manifest.bytes = stored::required<std::int64_t>(j, "bytes");
    manifest.files = stored::required<std::int64_t>(j, "files");
    manifest.latest = stored::required<Date>(j, "latest");
    manifest.complete = stored::required<bool>(j, "complete");
    manifest.sensitive = stored::required<bool>(j, "sensitive");
}

} // namespace dornave
