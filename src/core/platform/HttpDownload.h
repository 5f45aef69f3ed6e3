#pragma once

// One HTTP download into a file descriptor, over libcurl. Nothing persists
// between downloads: no cookies, no credentials, no caches.

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace dornave::platform {

// A failure of the transfer itself (no connection, a time-out, a refused
// redirect, a certificate that does not verify); what() is the transfer's own
// description.
class TransferError : public std::runtime_error {
public:
    TransferError(int code, const std::string& description)
        : std::runtime_error(description)
        , code_(code) {}
    // libcurl's result code.
    int code() const noexcept { return code_; }

private:
    int code_;
};

struct DownloadOptions {
    // The longest wait for a connection, and for any data once connected.
    long requestTimeoutSeconds = 30;
    // The longest the whole transfer may take.
    long resourceTimeoutSeconds = 180;
    // A body longer than this is cut off while it arrives.
    std::uint64_t maximumBytes = 0;
    // Only for tests: every connection, redirects included, must then go to a
    // loopback address, and plain HTTP is accepted there. Otherwise only
    // HTTPS is spoken, redirects included.
    bool allowLoopbackHttp = false;
};

struct DownloadOutcome {
    // The final response's status, after redirects.
    long status = 0;
    std::uint64_t bytes = 0;
    // The body went past maximumBytes (or said it would) and was cut off.
    bool exceeded = false;
};

// Follows redirects and writes the final response's body to `fd`. Throws
// Cancelled when `stop` is requested during the transfer, TransferError when
// the transfer fails, and the platform's error when writing to `fd` fails.
DownloadOutcome download(const std::string& url, int fd, const DownloadOptions& options,
                         std::stop_token stop);

} // namespace dornave::platform
