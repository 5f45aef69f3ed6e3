#include "store/PendingMoves.h"

#include "base/Uuid.h"
#include "data/LocalData.h"
#include "data/StoredForm.h"
#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace dornave::PendingMoves {

namespace fs = std::filesystem;

namespace {

// Records are a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t kRecordLimit = 64 * 1024;

struct Record {
    std::string originalPath;
    std::string trashPath;
    std::string infoPath;
    std::int64_t bytes = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<Record> readRecord(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)) ||
        fs::file_size(file, error) > kRecordLimit || error) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const Json j = stored::parse(text);
        Record record;
        record.originalPath = stored::PathText::read(j.at("originalPath"));
        record.trashPath = stored::PathText::read(j.at("trashPath"));
        record.infoPath = stored::PathText::read(j.at("infoPath"));
        record.bytes = j.at("bytes").get<std::int64_t>();
        record.device = j.at("device").get<std::uint64_t>();
        record.inode = j.at("inode").get<std::uint64_t>();
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The .trashinfo that belongs to a Trash item: "<trash>/info/<name>.trashinfo"
// beside "<trash>/files/<name>". Nothing else is ever removed.
bool infoBelongsTo(const fs::path& info, const fs::path& item) {
    return item.parent_path().filename() == "files" && info.parent_path().filename() == "info" &&
           item.parent_path().parent_path() == info.parent_path().parent_path() &&
           info.filename().native() == item.filename().native() + ".trashinfo";
}

} // namespace

fs::path newRecord(const fs::path& folder) {
    return folder / (Uuid::random().toString() + ".json");
}

TrashReceipt moveRecorded(const Move& move, const fs::path& record, const FileRecord& file,
                          const fs::path& root, const FileRules& rules,
                          const std::optional<FileRecord>& retained) {
    const platform::Trash::BeforeRenameScope recording(
        [&](const platform::Trash::TrashedItem& planned) {
            Json j;
            j["originalPath"] = stored::pathText(file.id());
            j["trashPath"] = stored::pathText(planned.filesPath.native());
            j["infoPath"] = stored::pathText(planned.infoPath.native());
            j["bytes"] = file.bytes;
            j["device"] = file.identity.device;
            j["inode"] = file.identity.inode;
            // Replaced atomically and synced: a retried name overwrites it.
            LocalData::writeBytes(stored::serialize(j), record);
        });
    try {
        return move(file, root, rules, retained, {});
    } catch (...) {
        settle(record);
        throw;
    }
}

void settle(const fs::path& record) {
    std::error_code ignored;
    fs::remove(record, ignored);
}

Reconciled reconcile(const fs::path& folder, const std::vector<TrashReceipt>& history) {
    Reconciled out;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return out;
    }
    for (const auto& entry : entries) {
        const fs::path file = entry.path();
        if (file.extension() != ".json") {
            continue;
        }
        const auto record = readRecord(file);
        if (!record) {
            continue;
        }
        const fs::path item(record->trashPath);
        const fs::path info(record->infoPath);
        if (!infoBelongsTo(info, item)) {
            continue;
        }
        struct stat st {};
        if (::lstat(item.c_str(), &st) == 0) {
            struct stat infoStat {};
            const bool ours = st.st_dev == record->device && st.st_ino == record->inode &&
                              ::lstat(info.c_str(), &infoStat) == 0 && S_ISREG(infoStat.st_mode);
            const bool known = std::any_of(history.begin(), history.end(), [&](const auto& r) {
                return r.trashPath == record->trashPath && !r.restoredAt;
            });
            if (ours && !known) {
                try {
                    out.receipts.push_back(TrashReceipt::make(record->originalPath,
                                                              record->trashPath, record->bytes,
                                                              FileIdentity::fromStat(st)));
                } catch (const std::exception&) {
                    continue; // not a regular file: no receipt of this kind fits it
                }
            }
            // Another item at that place has its own .trashinfo: left alone.
        } else if (errno == ENOENT) {
            // The rename never happened: the .trashinfo names a file that never
            // moved, and only Dornave wrote it.
            ::unlink(info.c_str());
        } else {
            continue;
        }
        out.settled.push_back(file);
    }
    return out;
}

} // namespace dornave::PendingMoves
