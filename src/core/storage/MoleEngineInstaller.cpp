/*
 * Puts one analyzer binary in place. install() downloads into a private temporary file; publish()
 * reads that file back, compares its SHA-256 with the expected digest, writes the same bytes under
 * a hidden name beside the destination and renames that over it. Both temporary names are removed
 * on the way out, whether by return or exception. Until the rename, an engine already at the
 * destination is left as it was.
 */
#include "storage/MoleEngineInstaller.h"

#include "base/Cancellation.h"
#include "base/FilePath.h"
#include "base/Uuid.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/HeldPath.h"
#include "platform/HttpDownload.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"
#include "storage/MoleEngineSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dornave {

namespace fs = std::filesystem;

// Returns literals only, so nothing is allocated and noexcept holds.
const char* InstallError::what() const noexcept {
    switch (kind_) {
    case Kind::download:
        return "Mole couldn\u2019t be downloaded. Check your internet connection and try again.";
    case Kind::checksum:
        return "The Mole download couldn\u2019t be verified. Please try again.";
    case Kind::unavailable:
        return "Mole\u2019s analyzer engine isn\u2019t available for this system. Install Mole and "
               "choose its analyzer in Settings.";
    }
    return "";
}

namespace MoleEngineInstaller {

namespace {

constexpr long kRequestTimeoutSeconds = 30;
constexpr long kResourceTimeoutSeconds = 180;

// Removes a file by name in a held folder unless told it is no longer there.
class TemporaryName {
public:
    // The folder descriptor is borrowed, not owned: it must stay open until this object is
    // destroyed. AT_FDCWD also works, as install() uses it with the download's full path.
    TemporaryName(int folder, std::string name)
        : folder_(folder)
        , name_(std::move(name)) {}
    ~TemporaryName() {
        if (!released_) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    void release() { released_ = true; }

private:
    int folder_;
    std::string name_;
    bool released_ = false;
};

// Returns the whole download, from 1 to maximumBytes bytes. An empty, oversized or non-regular
// file is reported as a checksum failure, while system errors keep their errno.
std::string readDownload(const fs::path& download) {
    platform::UniqueFd fd(::open(download.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        throw platform::fileError("Couldn\u2019t read the download", download, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw platform::fileError("Couldn\u2019t read the download\u2019s attributes", download,
                                  errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 1 ||
        static_cast<std::uint64_t>(st.st_size) > maximumBytes) {
        throw InstallError::checksum();
    }
    // Read to the end, not to the size seen above: a file that grew since is
    // judged by what it holds now.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t total = 0;
    for (;;) {
        // A full buffer does not prove the end of the file, so one more byte is asked for. With a
        // 10-byte file, the first read can fill all 10, the buffer grows to 11, and the next read
        // returns 0 and ends the loop. A file of exactly maximumBytes passes the same way; one
        // byte more fills the extra place and is refused here on the next turn.
        if (total == bytes.size()) {
            if (bytes.size() > maximumBytes) {
                throw InstallError::checksum();
            }
            bytes.resize(bytes.size() + 1);
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::fileError("Couldn\u2019t read the download", download, errno);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    // Drops the spare byte, which would otherwise be part of the digest. The total is tested again
    // because the file may have shrunk to nothing since fstat.
    bytes.resize(total);
    if (total < 1 || total > maximumBytes) {
        throw InstallError::checksum();
    }
    return bytes;
}

// The nearest folder at or above `folder` that exists (a link counts as
// existing, so that it is refused rather than passed over).
fs::path nearestExisting(const fs::path& folder) {
    fs::path p = folder;
    for (;;) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            return p;
        }
        // Only a missing entry lets the search move up. If just /home/u exists, /home/u/a/b gives
        // /home/u; a denied lookup, or a file where a folder is needed, throws instead.
        if (errno != ENOENT || p == p.root_path() || !p.has_parent_path()) {
            throw platform::fileError("Couldn\u2019t read the item\u2019s attributes", p, errno);
        }
        p = p.parent_path();
    }
}

} // namespace

fs::path executable() {
    return platform::dataHome() / "Dornave/Engines/Mole" / std::string(version) / "analyze";
}

std::string downloadURL() {
    const std::string base = MoleEngineSettings::baseUrl;
    // An empty result makes install() report the engine as unavailable before it touches disk or
    // network.
    if (base.empty()) {
        return {};
    }
    return base + "/" + std::string(version) + "/" + MoleEngineSettings::asset;
}

std::string pinnedDigest() {
    return MoleEngineSettings::sha256;
}

fs::path install(const fs::path& destination, std::stop_token stop) {
    return install(Source{downloadURL(), pinnedDigest(), false}, destination, std::move(stop));
}

fs::path install(const Source& source, const fs::path& destination, std::stop_token stop) {
    // Tested first, so that nothing is fetched that could not be verified afterwards.
    if (source.url.empty() || source.checksum.empty()) {
        throw InstallError::unavailable();
    }
    const fs::path download =
        platform::temporaryFolder() / ("dornave-download-" + Uuid::random().toString());
    // O_EXCL makes the open fail if the name is already taken, even by a link, and mode 0600 keeps
    // other users out.
    platform::UniqueFd fd(
        ::open(download.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw platform::fileError("Couldn\u2019t create a temporary file", download, errno);
    }
    // Declared only after the open succeeded, so a file that someone else had under this name is
    // never deleted.
    TemporaryName removeDownload(AT_FDCWD, download.native());

    platform::DownloadOptions options;
    options.requestTimeoutSeconds = kRequestTimeoutSeconds;
    options.resourceTimeoutSeconds = kResourceTimeoutSeconds;
    options.maximumBytes = maximumBytes;
    options.allowLoopbackHttp = source.allowLoopbackHttp;
    const platform::DownloadOutcome outcome =
        platform::download(source.url, fd.get(), options, stop);
    fd.reset();
    // Any status but 200 counts as a failed download, even if a body arrived. The status is tested
    // before the size, so an oversized error page is reported as a download failure.
    if (outcome.status != 200) {
        throw InstallError::download();
    }
    if (outcome.exceeded) {
        throw InstallError::checksum();
    }
    return publish(download, destination, source.checksum, std::move(stop));
}

fs::path publish(const fs::path& download, const fs::path& destination, std::string_view checksum,
                 std::stop_token stop) {
    throwIfCancelled(stop);
    // The digest is taken over these bytes in memory and the same bytes are written below. The
    // download is not read again, so a later change to it can't reach the installed file.
    const std::string bytes = readDownload(download);
    // An exact text comparison: the expected digest must use the same letter case as hexDigest.
    if (platform::Sha256::hexDigest(bytes) != checksum) {
        throw InstallError::checksum();
    }

    const fs::path target = standardized(destination);
    if (!target.is_absolute() || target == target.root_path()) {
        throw platform::fileError("Couldn\u2019t install", destination, EINVAL);
    }
    const fs::path parent = target.parent_path();
    // Checked before any folder is made, so that none is created through a link, and checked again
    // afterwards because the path now includes the new folders.
    PathRules::rejectSymlinks(nearestExisting(parent));
    platform::createPrivateFolders(parent);
    PathRules::rejectSymlinks(parent);
    // Held from here on, so the temporary file and the final rename happen in
    // the folder that was checked.
    const platform::UniqueFd folder = platform::openFolderChain(parent);

    const std::string name = ".install-" + Uuid::random().toString();
    const fs::path temporary = parent / name;
    platform::UniqueFd out(::openat(folder.get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        throw platform::fileError("Couldn\u2019t create a temporary file", temporary, errno);
    }
    // Declared after the folder descriptor and therefore destroyed before it, while unlinkat can
    // still use it.
    TemporaryName removeTemporary(folder.get(), name);
    platform::writeAll(out.get(), bytes, temporary);
    // The execute bit is set only once the contents are complete. fchmod also ignores the umask,
    // so the mode is exactly 0700.
    if (::fchmod(out.get(), 0700) != 0) {
        throw platform::fileError("Couldn\u2019t set a file\u2019s permissions", temporary, errno);
    }
    // Syncing before the rename keeps a crash from leaving the final name on unwritten data.
    // release() hands the descriptor to close, so the destructor does not close it a second time;
    // if fsync fails, close is skipped and the destructor still does it.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        throw platform::fileError("Couldn\u2019t write", temporary, errno);
    }
    // The last point at which a stop takes effect; once renamed, the install is carried through.
    throwIfCancelled(stop);
    // One rename: an engine already there is replaced without a moment in
    // which the destination is missing or half written.
    if (::renameat(folder.get(), name.c_str(), folder.get(), target.filename().c_str()) != 0) {
        throw platform::fileError("Couldn\u2019t install", target, errno);
    }
    // The temporary name went away with the rename, so there is nothing left to remove.
    removeTemporary.release();
    // The rename is a change to the folder, so the folder needs its own sync besides the file's.
    platform::syncHeldFolder(folder.get());
    return destination;
}

} // namespace MoleEngineInstaller
} // namespace dornave
