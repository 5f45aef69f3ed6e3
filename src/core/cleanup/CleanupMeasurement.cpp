/*
 * Measures a candidate from the metadata of its entries, without reading file contents. measure
 * folds in the root first and then each entry of the walk, and one Measurement gathers sizes,
 * count, newest time, sensitivity and a digest that becomes the manifest. Trouble with the root
 * itself is thrown to the caller, while trouble further down ends the walk and leaves a manifest
 * marked incomplete. Two complete manifests with different digests mean that something in the
 * candidate changed.
 */
#include "cleanup/CleanupMeasurement.h"

#include "base/Date.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "cleanup/DirectoryWalk.h"
#include "cleanup/NameRules.h"
#include "model/FileRecord.h"
#include "platform/CloudFiles.h"
#include "platform/Sha256.h"
#include "safety/PathRules.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace dornave::CleanupDiscovery {

namespace fs = std::filesystem;

const char* const kUnsafeEntrySentence =
    "Unreadable, cloud-only or shared-owner data is inspection-only.";

namespace {

// The distant past of the platform's dates, so any real time is newer.
constexpr Date kDistantPast{-63114076800.0};

// Entries in both tables must be lower case, because noteSensitive compares them with the
// lowercased name; extensions are written without the dot.
constexpr std::array<std::string_view, 7> kSensitiveNames = {
    ".git", ".env", "auth.json", "config.toml", "keypair.json", "id_rsa", "id_ed25519"};
constexpr std::array<std::string_view, 5> kSensitiveExtensions = {"p12", "pfx", "key", "sqlite",
                                                                  "db"};

bool isOneOf(std::string_view value, const auto& table) {
    for (const auto entry : table) {
        if (value == entry) {
            return true;
        }
    }
    return false;
}

// The state of one walk.
class Measurement {
public:
    Measurement(dev_t rootDevice, bool allowRootGitFile)
        : rootDevice_(rootDevice)
        , allowRootGitFile_(allowRootGitFile) {}

    // Folds one entry in; throws the unsafe-entry refusal for an entry the
    // walk may not measure.
    void visit(const fs::path& path, const std::string& relative, const std::string& name,
               const struct stat& st) {
        // Must come first: a refused entry then leaves no trace in the digest, the count or the
        // sums.
        refuseUnsafe(path, st);
        addLine(relative, st);
        // Folders and links count too, the root included, and measure compares this number with
        // its limit.
        files_ += 1;
        // Folders and links have a size of their own that is not user data, so only regular files
        // add bytes. st_blocks is in units of 512 bytes: a sparse file of 1,048,576 bytes with 8
        // blocks adds 4,096 and a 100-byte file with 8 blocks adds 100, together 4,196, where the
        // smaller of the two sums would be 8,192.
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            bytes_ = saturatingAdd(bytes_, st.st_size);
            // Each file by itself (D31): the smaller of two sums would let
            // a sparse file's saving pay for a small file's whole block.
            allocated_ = saturatingAdd(
                allocated_,
                countedSize(st.st_size,
                            saturatingMul(static_cast<std::int64_t>(st.st_blocks), 512)));
        }
        const Date modified = Date::fromTimespec(st.st_mtim);
        if (modified >= latest_) {
            latest_ = modified;
        }
        noteSensitive(relative, name, st);
    }

    std::int64_t files() const { return files_; }

    CleanupManifest result(bool complete, bool available) const {
        CleanupManifest m;
        // The plain word replaces the hash when the folder could not be listed, so a hash of the
        // root alone never passes for a measurement of its contents.
        m.digest = available ? platform::hexString(accumulator_.data(), accumulator_.size()) + "-" +
                                   std::to_string(files_)
                             : "unavailable";
        m.bytes = bytes_;
        m.allocatedBytes = allocated_;
        m.files = files_;
        m.latest = latest_;
        m.complete = complete;
        m.sensitive = sensitive_;
        return m;
    }

private:
    void refuseUnsafe(const fs::path& path, const struct stat& st) const {
        // A link is accepted as an entry in its own right; sockets, pipes and devices are not. The
        // device test stops at file systems mounted below the root, and the cloud status is asked
        // only for entries that pass the device and owner tests.
        const bool plainType = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
        if (st.st_dev != rootDevice_ || st.st_uid != ::getuid() || isDataless(path, st) ||
            !plainType) {
            throw DornaveError::unsafePath(kUnsafeEntrySentence);
        }
    }

    // n:rel|dev|ino|mode|uid|size|ms:mns|cs:cns, hashed alone and XORed into
    // the accumulator so that listing order does not matter.
    void addLine(const std::string& relative, const struct stat& st) {
        // The length prefix keeps a name that holds "|" or ":" unambiguous: "a|b" starts the line
        // as "3:a|b|". The change time is included because a program can set the modification time
        // back but not this one. Any change to the format changes every digest, so manifests
        // stored earlier would no longer match.
        std::string line;
        line.reserve(relative.size() + 96);
        line += std::to_string(relative.size());
        line += ':';
        line += relative;
        line += '|';
        line += std::to_string(static_cast<std::uint64_t>(rootDevice_));
        line += '|';
        line += std::to_string(static_cast<std::uint64_t>(st.st_ino));
        line += '|';
        line += std::to_string(static_cast<std::uint32_t>(st.st_mode));
        line += '|';
        line += std::to_string(static_cast<std::uint32_t>(st.st_uid));
        line += '|';
        line += std::to_string(static_cast<std::int64_t>(st.st_size));
        line += '|';
        line += std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec));
        line += ':';
        line += std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_nsec));
        line += '|';
        line += std::to_string(static_cast<std::int64_t>(st.st_ctim.tv_sec));
        line += ':';
        line += std::to_string(static_cast<std::int64_t>(st.st_ctim.tv_nsec));
        platform::Sha256 hash;
        hash.update(line);
        const auto digest = hash.finish();
        for (std::size_t i = 0; i < digest.size(); ++i) {
            accumulator_[i] ^= digest[i];
        }
    }

    void noteSensitive(const std::string& relative, const std::string& name,
                       const struct stat& st) {
        const std::string lower = text::lowercased(name);
        // In a linked Git worktree ".git" is a small regular file at the root, not the repository,
        // so it may be exempted. A ".git" folder, or a file of that name deeper down, still marks
        // the candidate.
        const bool worktreeGitFile = allowRootGitFile_ && relative == ".git" && S_ISREG(st.st_mode);
        if (!worktreeGitFile && isOneOf(lower, kSensitiveNames)) {
            sensitive_ = true;
            return;
        }
        const std::string extension = cleanup::nameExtension(lower);
        // Many "pem" files hold public certificates, so the name must also say "private":
        // "private-key.pem" counts, "cert.pem" does not.
        if (isOneOf(extension, kSensitiveExtensions) ||
            (extension == "pem" && lower.find("private") != std::string::npos)) {
            sensitive_ = true;
        }
    }

    std::array<std::uint8_t, 32> accumulator_{};
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t allocated_ = 0;
    Date latest_ = kDistantPast;
    bool sensitive_ = false;
    dev_t rootDevice_;
    bool allowRootGitFile_;
};

bool stillThere(const fs::path& path) {
    struct stat again {};
    return ::lstat(path.c_str(), &again) == 0;
}

} // namespace

// Describes a link itself rather than its target, and throws the errno of a failed read.
struct stat metadata(const fs::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    return st;
}

// The answer comes from the platform's cloud status for the path; the record plays no part in it.
bool isDataless(const fs::path& url, const struct stat& record) {
    (void)record;
    const platform::CloudStatus status = platform::cloudStatus(url);
    return status.isCloudItem && !status.isLocal();
}

CleanupManifest measure(const fs::path& url, std::int64_t limit, Deadline deadline,
                        bool allowRootGitFile, std::stop_token stop) {
    // The root is checked and visited outside the try block below, so a refusal here reaches the
    // caller instead of yielding a partial manifest.
    PathRules::rejectSymlinks(url);
    struct stat root = metadata(url);
    Measurement walk(root.st_dev, allowRootGitFile);
    walk.visit(url, std::string(), lastPathComponent(url.native()), root);

    // Read again after the root was folded in, so a root that vanished meanwhile throws here and
    // the walk starts from a fresh record.
    root = metadata(url);
    if (!S_ISDIR(root.st_mode)) {
        return walk.result(true, true);
    }
    // Remembers a listing error, since the walk may still seem to reach its end. It is declared
    // before the walk because the callback holds a reference to it.
    bool listingFailed = false;
    cleanup::DirectoryWalk listing(
        url,
        [&listingFailed](const fs::path&, int) {
            listingFailed = true;
            return false;
        },
        &root);
    if (!listing.created()) {
        return walk.result(false, false);
    }
    bool finished = false;
    cleanup::WalkEntry entry;
    for (;;) {
        // Tested before the next entry is read, so a full count ends the walk even if nothing is
        // left. A folder with two files makes three entries: limit 3 gives an incomplete manifest,
        // limit 4 a complete one.
        if (walk.files() >= limit || std::chrono::steady_clock::now() > deadline ||
            stop.stop_requested()) {
            break;
        }
        if (!listing.next(entry)) {
            finished = true;
            break;
        }
        // This and the later breaks leave finished false, so what was counted so far is kept but
        // reported as incomplete.
        if (entry.statError != 0) {
            break;
        }
        try {
            walk.visit(entry.path, entry.relative, entry.name, entry.record);
        } catch (const DornaveError&) {
            break;
        }
        // A second read catches an entry that vanished while it was hashed.
        if (!stillThere(entry.path)) {
            break;
        }
    }
    // A partial walk still gets a real digest, but it covers only the visited entries, so it means
    // little unless complete is set.
    return walk.result(finished && !listingFailed, true);
}

} // namespace dornave::CleanupDiscovery
