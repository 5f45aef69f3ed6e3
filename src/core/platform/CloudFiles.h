#pragma once

// Whether a file's contents are on this disk, so callers that must read a file can refuse one
// that is not.

#include <filesystem>
#include <functional>
#include <optional>

namespace dornave::platform {

// Whether a file's contents are on this disk. Linux has no cloud-only files
// (D4): the probe answers "not a cloud item" without touching the file, and the
// callers keep the refusal they need where files can be cloud-only.
enum class CloudDownloadStatus { notDownloaded, downloaded, current };

struct CloudStatus {
    bool isCloudItem = false;
    std::optional<CloudDownloadStatus> downloadingStatus;

    // A cloud item can be read only when its current version is on the disk.
    bool isLocal() const {
        return !isCloudItem || downloadingStatus == CloudDownloadStatus::current ||
               downloadingStatus == CloudDownloadStatus::downloaded;
    }
};

// May throw the platform's error when the attributes cannot be read.
CloudStatus cloudStatus(const std::filesystem::path& file);

using CloudProbe = std::function<CloudStatus(const std::filesystem::path&)>;

// Replaces the probe while it lives, so tests can walk the cloud-only paths.
// Install it before the work that probes starts; scopes nest.
class ScopedCloudProbe {
public:
    explicit ScopedCloudProbe(CloudProbe probe);
    ~ScopedCloudProbe();
    ScopedCloudProbe(const ScopedCloudProbe&) = delete;
    ScopedCloudProbe& operator=(const ScopedCloudProbe&) = delete;

private:
    CloudProbe probe_;
    const CloudProbe* previous_;
};

} // namespace dornave::platform
