#include "inventory/AIInventory.h"

#include "base/Text.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "inventory/InternetDate.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace dornave {

namespace fs = std::filesystem;
using platform::fileError;
using platform::UniqueFd;

namespace {
constexpr const char* kTooLargeSentence =
    "The AI inventory is larger than its limits of 600 items and 4 MiB, so it wasn\u2019t shared.";
constexpr const char* kPrivateFolderSentence =
    "AI inventory requires a private, owner-only storage folder.";
constexpr const char* kPrivateFileSentence =
    "The shared inventory must be a private, owner-only regular file.";
constexpr mode_t kGroupOrOther = 077;

// The inventory is read by other programs, so its dates are ISO 8601 text
// rather than the data files' seconds.
struct InternetDateText {
    static Date read(const Json& j) {
        const std::string text = stored::Codec<std::string>::read(j);
        if (auto date = InternetDate::parse(text)) {
            return *date;
        }
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Expected date string to be ISO8601-formatted.");
    }
    static Json write(const Date& date) { return InternetDate::format(date); }
};

bool isPrivateToUser(const struct stat& st) {
    return st.st_uid == ::getuid() && (st.st_mode & kGroupOrOther) == 0;
}

// Opens `folder` one component at a time without following links, creating
// the missing ones with mode 0700. A link is refused before anything below it
// is created, so no folder can be made through one.
UniqueFd openFolderCreating(const fs::path& folder) {
    const std::string text = folder.empty() ? std::string(".") : folder.native();
    const bool absolute = text.front() == '/';
    UniqueFd current(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        throw fileError("Couldn\u2019t open a folder", absolute ? "/" : ".", errno);
    }
    fs::path prefix = absolute ? fs::path("/") : fs::path();
    for (const std::string& name : pathComponents(text)) {
        if (name == "/" || name == ".") {
            continue;
        }
        prefix /= name;
        int fd =
            ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), name.c_str(), 0700) == 0) {
                // mkdir honours the umask; a folder made here is exactly owner-only.
                fd = ::openat(current.get(), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0 && ::fchmod(fd, 0700) != 0) {
                    const int error = errno;
                    ::close(fd);
                    throw fileError("Couldn\u2019t set a folder\u2019s permissions", prefix, error);
                }
            } else if (errno == EEXIST) {
                // Made by someone else meanwhile: used as it is, like any existing folder.
                fd = ::openat(current.get(), name.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            } else {
                throw fileError("Couldn\u2019t create a folder", prefix, errno);
            }
        }
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR) {
                PathRules::rejectSymlinks(prefix); // throws the link sentence for a link
            }
            throw fileError("Couldn\u2019t open a folder", prefix, error);
        }
        current.reset(fd);
    }
    return current;
}

} // namespace

// --- records ------------------------------------------------------------------

std::string AIInventoryItem::identifier(const std::string& category, const std::string& source) {
    return platform::Sha256::hexDigest(category + "|" + source);
}

AIInventoryItem AIInventoryItem::make(std::string name, std::string path, std::string category,
                                      std::int64_t logicalBytes, Date modified, bool reviewable,
                                      std::string reason,
                                      const std::optional<std::string>& sourceID) {
    AIInventoryItem item;
    item.id = identifier(category, sourceID ? *sourceID : path);
    // A name is bytes on Linux: shown as text with U+FFFD where it is not,
    // while the path keeps its bytes (stored as its file URL).
    item.name = text::isValidUtf8(name) ? std::move(name) : text::repairedUtf8(name);
    item.path = std::move(path);
    item.category = std::move(category);
    item.logicalBytes = logicalBytes;
    item.modified = modified;
    item.reviewable = reviewable;
    item.reason = std::move(reason);
    return item;
}

stored::Fields<AIInventoryItem> storedFields(stored::Of<AIInventoryItem>) {
    static constexpr stored::Field<AIInventoryItem> fields[] = {
        stored::field<&AIInventoryItem::id>("id"),
        stored::field<&AIInventoryItem::name>("name"),
        stored::field<&AIInventoryItem::path, stored::PathText>("path"),
        stored::field<&AIInventoryItem::category>("category"),
        stored::field<&AIInventoryItem::logicalBytes>("logicalBytes"),
        stored::field<&AIInventoryItem::modified, InternetDateText>("modified"),
        stored::field<&AIInventoryItem::reviewable>("reviewable"),
        stored::field<&AIInventoryItem::reason>("reason"),
    };
    return fields;
}

stored::Fields<AIInventory> storedFields(stored::Of<AIInventory>) {
    static constexpr stored::Field<AIInventory> fields[] = {
        stored::field<&AIInventory::generatedAt, InternetDateText>("generatedAt"),
        stored::field<&AIInventory::scanDate, InternetDateText>("scanDate"),
        stored::field<&AIInventory::cleanupScanDate, InternetDateText>("cleanupScanDate"),
        stored::field<&AIInventory::partial>("partial"),
        stored::field<&AIInventory::items>("items"),
    };
    return fields;
}

std::string encodeInventory(const AIInventory& inventory) {
    return stored::serialize(toJson(inventory));
}

AIInventory decodeInventory(std::string_view text) {
    return stored::decode<AIInventory>(text);
}

FileAccessError::FileAccessError(Code code)
    : std::runtime_error(code == Code::readNoPermission
                             ? "The file couldn\u2019t be opened because you don\u2019t have "
                               "permission to view it."
                             : "You don\u2019t have permission to save the file.")
    , code_(code) {}

// --- the file -----------------------------------------------------------------

fs::path AIInventory::url() {
    // The data home is the user's own configuration, links included (D30): it
    // is resolved once here, so that a home folder reached through a link
    // (/home -> /var/home) can still share, while the checks below refuse any
    // link that appears inside the resolved path.
    const fs::path data = platform::dataHome();
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(data, error);
    return (error ? data : resolved) / "Dornave" / "ai-inventory.json";
}

void AIInventory::write(const fs::path& file) const {
    const std::string bytes = encodeInventory(*this);
    if (items.size() > kMaximumItems || bytes.size() > kMaximumBytes) {
        throw DornaveError::unsafePath(kTooLargeSentence);
    }
    const fs::path target = standardized(file);
    const std::string name = target.filename().native();
    if (name.empty()) {
        throw fileError("Couldn\u2019t write the shared inventory", target, EISDIR);
    }
    const UniqueFd folder = openFolderCreating(target.parent_path());
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        throw fileError("Couldn\u2019t read the item\u2019s attributes", target.parent_path(),
                        errno);
    }
    if (!isPrivateToUser(st)) {
        throw DornaveError::unsafePath(kPrivateFolderSentence);
    }
    // An existing item reached through a link at the file's own name is
    // refused; a dangling link is replaced by the rename like any name.
    struct stat existing {};
    if (::fstatat(folder.get(), name.c_str(), &existing, 0) == 0) {
        PathRules::rejectSymlinks(target);
    }
    // Created 0600 from its first byte (D8), so the file is owner-only with no
    // separate permission step that could fail after the content is in place.
    platform::writeFileAtomically(target, bytes);
}

AIInventory AIInventory::read(const fs::path& file) {
    return inventory_detail::readWithHook(file, {});
}

AIInventory inventory_detail::readWithHook(const fs::path& file,
                                           const std::function<void()>& beforeOpen) {
    const fs::path path = standardized(file);
    PathRules::rejectSymlinks(path);
    struct stat fileStatus {};
    struct stat folderStatus {};
    if (::lstat(path.c_str(), &fileStatus) != 0) {
        throw fileError("Couldn\u2019t read the item\u2019s attributes", path, errno);
    }
    if (::lstat(path.parent_path().c_str(), &folderStatus) != 0) {
        throw fileError("Couldn\u2019t read the item\u2019s attributes", path.parent_path(), errno);
    }
    if (!S_ISREG(fileStatus.st_mode) || !isPrivateToUser(fileStatus) ||
        !isPrivateToUser(folderStatus) ||
        fileStatus.st_size > static_cast<off_t>(AIInventory::kMaximumBytes)) {
        throw DornaveError::unsafePath(kPrivateFileSentence);
    }
    if (beforeOpen) {
        beforeOpen();
    }
    // O_NONBLOCK: a FIFO swapped in after the checks cannot stall the open.
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        throw FileAccessError(FileAccessError::Code::readNoPermission);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !isPrivateToUser(opened) ||
        opened.st_dev != fileStatus.st_dev || opened.st_ino != fileStatus.st_ino) {
        throw FileAccessError(FileAccessError::Code::readNoPermission);
    }
    const std::optional<std::string> bytes = inventory_detail::readAtMost(
        fd.get(), AIInventory::kMaximumBytes + 1, static_cast<std::size_t>(opened.st_size));
    if (!bytes) {
        throw fileError("Couldn\u2019t read the shared inventory", path, errno);
    }
    if (bytes->empty() || bytes->size() > AIInventory::kMaximumBytes) {
        throw FileAccessError(FileAccessError::Code::readNoPermission);
    }
    return decodeInventory(*bytes);
}

std::optional<std::string> inventory_detail::readAtMost(int fd, std::size_t limit,
                                                        std::size_t expected) {
    // Sized for what the file says it holds, plus one byte to see that it
    // grew; grown only while it keeps giving bytes, never past `limit`.
    std::string bytes(std::min(limit, expected + 1), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() == limit) {
                break;
            }
            bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

void AIInventory::revoke(const fs::path& file) {
    const fs::path path = standardized(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only an answer that nothing is reachable there counts as nothing to
        // do; any other failure could hide a file that is still shared.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
            return;
        }
        throw fileError("Couldn\u2019t read the item\u2019s attributes", path, errno);
    }
    PathRules::rejectSymlinks(path);
    if (::lstat(path.c_str(), &st) != 0) {
        throw fileError("Couldn\u2019t read the item\u2019s attributes", path, errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        throw FileAccessError(FileAccessError::Code::writeNoPermission);
    }
    if (::unlink(path.c_str()) != 0) {
        throw fileError("Couldn\u2019t remove the shared inventory", path, errno);
    }
}

} // namespace dornave
