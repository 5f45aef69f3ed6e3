/*
 * Answers status queries through one process-wide atomic pointer; a scoped probe swaps its own in
 * and restores the previous one on destruction, so nested scopes must end in reverse order.
 */
#include "platform/CloudFiles.h"

#include <atomic>
#include <utility>

namespace dornave::platform {

namespace {
std::atomic<const CloudProbe*> installedProbe{nullptr};
} // namespace

CloudStatus cloudStatus(const std::filesystem::path& file) {
    if (const CloudProbe* probe = installedProbe.load()) {
        return (*probe)(file);
    }
    return CloudStatus{};
}

ScopedCloudProbe::ScopedCloudProbe(CloudProbe probe)
    : probe_(std::move(probe))
    , previous_(installedProbe.exchange(&probe_)) {}

ScopedCloudProbe::~ScopedCloudProbe() {
    installedProbe.store(previous_);
}

} // namespace dornave::platform
