/*
 * Downloads a URL into an open descriptor with libcurl, within limits on size, time, protocols and
 * redirects. download() sets up one handle and blocks in curl_easy_perform, which calls back to
 * write the data, to poll for a stop and, where plain HTTP is allowed, to check each connection's
 * address. The callbacks can only tell curl to give up, so those that write record the reason in a
 * shared Transfer. download() then reads it to choose between an outcome, a cancellation and an
 * error.
 */
#include "platform/HttpDownload.h"

#include "base/Cancellation.h"
#include "platform/SystemError.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace dornave::platform {

namespace {

constexpr long kMaximumRedirects = 10;

// call_once makes simultaneous first downloads wait until the library is set up.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on download()'s stack and is reached by the callbacks through a plain pointer, so it must
// outlast curl_easy_perform.
struct Transfer {
    int fd = -1;
    std::uint64_t maximumBytes = 0;
    std::stop_token stop;
    std::uint64_t bytes = 0;
    bool exceeded = false;
    int writeError = 0;
};

bool isLoopback(const char* address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address, &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address, &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Tested before writing, so a chunk that would pass the limit leaves no byte behind: with a
    // maximum of 100 and 90 written, a chunk of 16 is refused whole, while one of 10 still fits.
    if (transfer->bytes + length > transfer->maximumBytes) {
        transfer->exceeded = true;
        return CURL_WRITEFUNC_ERROR;
    }
    std::size_t written = 0;
    // write may take only part of the chunk, or be interrupted by a signal before taking any.
    while (written < length) {
        const ssize_t n = ::write(transfer->fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            transfer->writeError = errno;
            return CURL_WRITEFUNC_ERROR;
        }
        written += static_cast<std::size_t>(n);
    }
    transfer->bytes += length;
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Called before every request, redirects included, once the connection is
// made: where plain HTTP is allowed, every connection must stay on this
// computer, whatever name or redirect led there.
int beforeRequest(void*, char* primaryIp, char*, int, int) {
    return isLoopback(primaryIp) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// curl_easy_setopt is variadic and converts nothing: the value must already have the type the
// option expects, hence 1L rather than 1 at the calls.
template <class T>
void set(CURL* easy, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        throw TransferError(code, curl_easy_strerror(code));
    }
}

} // namespace

DownloadOutcome download(const std::string& url, int fd, const DownloadOptions& options,
                         std::stop_token stop) {
    throwIfCancelled(stop);
    initialiseOnce();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        throw TransferError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    }
    CURL* easy = handle.get();
    Transfer transfer;
    transfer.fd = fd;
    transfer.maximumBytes = options.maximumBytes;
    transfer.stop = stop;
    char errorText[CURL_ERROR_SIZE] = {};

    // Given for redirects too, so an https address cannot lead to plain http unless that was
    // allowed.
    const char* protocols = options.allowLoopbackHttp ? "http,https" : "https";
    set(easy, CURLOPT_URL, url.c_str());
    set(easy, CURLOPT_PROTOCOLS_STR, protocols);
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(easy, CURLOPT_FOLLOWLOCATION, 1L);
    set(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_ERRORBUFFER, errorText);
    set(easy, CURLOPT_CONNECTTIMEOUT, options.requestTimeoutSeconds);
    // No byte for the request time-out ends the transfer, as an idle
    // connection does.
    set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(easy, CURLOPT_LOW_SPEED_TIME, options.requestTimeoutSeconds);
    set(easy, CURLOPT_TIMEOUT, options.resourceTimeoutSeconds);
    set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maximumBytes));
    set(easy, CURLOPT_WRITEFUNCTION, &onData);
    set(easy, CURLOPT_WRITEDATA, &transfer);
    set(easy, CURLOPT_NOPROGRESS, 0L);
    set(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(easy, CURLOPT_XFERINFODATA, &transfer);
    // The address check then covers https as well: a connection to another computer is refused
    // under either protocol.
    if (options.allowLoopbackHttp) {
        set(easy, CURLOPT_PREREQFUNCTION, &beforeRequest);
        // A proxy would hide where the connection really goes.
        set(easy, CURLOPT_NOPROXY, "*");
    }

    const CURLcode code = curl_easy_perform(easy);
    DownloadOutcome outcome;
    // An HTTP error status does not fail the transfer: a 404 comes back in `status`, with its body
    // written to `fd`.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.bytes = transfer.bytes;
    // beforeRequest's refusal ends with this same code, so the stop token tells a cancellation
    // from a refused address.
    if (code == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) {
        throw Cancelled();
    }
    // Looked at before `code`, which would only say that the write callback failed, not why.
    if (transfer.writeError != 0) {
        throw fileError("Couldn\u2019t write the download", "", transfer.writeError);
    }
    // curl reports a size announced as too large; onData catches a body that grows past the limit
    // unannounced.
    if (transfer.exceeded || code == CURLE_FILESIZE_EXCEEDED) {
        outcome.exceeded = true;
        return outcome;
    }
    if (code != CURLE_OK) {
        // The buffer starts out empty, so text in it came from curl and is more specific than the
        // code's general description.
        const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        throw TransferError(code, detail);
    }
    return outcome;
}

} // namespace dornave::platform
