#include "store/PendingMoves.h"

#include "base/DornaveError.h"
#include "cleanup/CleanupService.h"
#include "data/LocalData.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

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

std::optional<std::string> readSmallFile(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)) ||
        fs::file_size(file, error) > kRecordLimit || error) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<Record> readRecord(const fs::path& file) {
    const auto text = readSmallFile(file);
    if (!text) {
        return std::nullopt;
    }
    try {
        return stored::decode<Record>(*text);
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

// Removes the .trashinfo of a move that never happened: only when it holds
// the text this move wrote, or the start of it (a kill in the middle of the
// write), or, for a record without that text, any regular file of that name
// (earlier builds wrote it only after the record).
void removeOwnInfo(const Record& record) {
    const fs::path info(record.infoPath);
    if (record.trashInfo) {
        const auto text = readSmallFile(info);
        if (!text || !record.trashInfo->starts_with(*text)) {
            return;
        }
    }
    struct stat st {};
    if (::lstat(info.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(info.c_str());
    }
}

bool sameItem(const struct stat& st, const Record& record) {
    return static_cast<std::uint64_t>(st.st_dev) == record.device &&
           static_cast<std::uint64_t>(st.st_ino) == record.inode;
}

// A receipt for a move whose item lies in the Trash, or none.
std::optional<TrashReceipt> receiptFor(const Record& record, const struct stat& st) {
    try {
        if (record.cleanup) {
            return TrashReceipt::make(
                record.originalPath, record.trashPath, record.bytes, std::nullopt,
                CleanupService::recoveryInTrash(*record.cleanup, record.trashPath), std::nullopt,
                record.allocatedBytes);
        }
        return TrashReceipt::make(record.originalPath, record.trashPath, record.bytes,
                                  FileIdentity::fromStat(st), std::nullopt, std::nullopt,
                                  record.allocatedBytes);
    } catch (const std::exception&) {
        return std::nullopt; // not a regular file: no receipt of this kind fits it
    }
}

// Whether the record is dealt with.
bool reconcileMove(const Record& record, const std::vector<TrashReceipt>& history,
                   Reconciled& out) {
    struct stat st {};
    if (::lstat(record.trashPath.c_str(), &st) == 0) {
        struct stat infoStat {};
        const bool ours = sameItem(st, record) &&
                          ::lstat(record.infoPath.c_str(), &infoStat) == 0 &&
                          S_ISREG(infoStat.st_mode);
        const bool known = std::any_of(history.begin(), history.end(), [&](const auto& r) {
            return r.trashPath == record.trashPath && !r.restoredAt;
        });
        if (ours && !known) {
            if (auto receipt = receiptFor(record, st)) {
                out.receipts.push_back(std::move(*receipt));
            }
        }
        // Another item at that place has its own .trashinfo: left alone.
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    // The rename never happened.
    removeOwnInfo(record);
    return true;
}

bool reconcileRestore(const Record& record, const std::vector<TrashReceipt>& history,
                      Reconciled& out) {
    const auto receipt = std::find_if(history.begin(), history.end(),
                                      [&](const auto& r) { return r.id == *record.restoring; });
    struct stat st {};
    if (::lstat(record.trashPath.c_str(), &st) == 0) {
        return true; // still in the Trash: the restore never happened
    }
    if (errno != ENOENT) {
        return false;
    }
    if (::lstat(record.originalPath.c_str(), &st) != 0 || !sameItem(st, record)) {
        return true; // neither here nor there: gone by other hands
    }
    struct stat infoStat {};
    if (::lstat(record.infoPath.c_str(), &infoStat) == 0 && S_ISREG(infoStat.st_mode)) {
        ::unlink(record.infoPath.c_str());
    }
    if (receipt != history.end() && !receipt->restoredAt) {
        out.restored.push_back(receipt->id);
    }
    return true;
}

// `step` is "move" or "restore", `done` "moved" or "restored".
void writeRecord(const Record& record, const fs::path& file, const char* step, const char* done) {
    try {
        // Replaced atomically and synced: a retried name overwrites it.
        LocalData::writeBytes(stored::encode(record), file);
    } catch (const fs::filesystem_error& failure) {
        // Said by its cause alone: the record's own file is nothing the user
        // knows of, and naming it would give every file of a batch a line of
        // its own.
        if (auto full = platform::noRoomSentence(failure)) {
            throw DornaveError::unsafePath(std::move(*full));
        }
        throw DornaveError::unsafePath(std::string("Dornave couldn\u2019t record the ") + step +
                                       " (" + platform::reasonText(failure.code().value()) +
                                       "), so nothing was " + done + ".");
    }
}

} // namespace

fs::path newRecord(const fs::path& folder) {
    return folder / (Uuid::random().toString() + ".json");
}

TrashReceipt
moveRecorded(const fs::path& record, const Moving& moving,
             const std::function<TrashReceipt(const platform::Trash::RecordMove&)>& move) {
    const platform::Trash::RecordMove recorder = [&](const platform::Trash::PlannedMove& planned) {
        writeRecord(Record{.originalPath = moving.originalPath,
                           .trashPath = planned.filesPath.native(),
                           .infoPath = planned.infoPath.native(),
                           .trashInfo = planned.infoText,
                           .bytes = moving.bytes,
                           .allocatedBytes = moving.allocatedBytes,
                           .device = planned.device,
                           .inode = planned.inode,
                           .cleanup = moving.cleanup,
                           .restoring = std::nullopt},
                    record, "move", "moved");
    };
    try {
        return move(recorder);
    } catch (...) {
        settle(record);
        throw;
    }
}

void recordRestore(const fs::path& record, const TrashReceipt& receipt) {
    const fs::path trashed(receipt.trashPath.text());
    struct stat st {};
    if (::lstat(trashed.c_str(), &st) != 0) {
        return; // nothing to put back: the restore fails on its own
    }
    writeRecord(Record{.originalPath = receipt.originalPath.text(),
                       .trashPath = trashed.native(),
                       .infoPath = (trashed.parent_path().parent_path() / "info" /
                                    (trashed.filename().native() + ".trashinfo"))
                                       .native(),
                       .trashInfo = std::nullopt,
                       .bytes = receipt.bytes,
                       .allocatedBytes = receipt.allocatedBytes,
                       .device = static_cast<std::uint64_t>(st.st_dev),
                       .inode = static_cast<std::uint64_t>(st.st_ino),
                       .cleanup = std::nullopt,
                       .restoring = receipt.id},
                record, "restore", "restored");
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
        if (!record || !infoBelongsTo(record->infoPath, record->trashPath)) {
            continue;
        }
        const bool done = record->restoring ? reconcileRestore(*record, history, out)
                                            : reconcileMove(*record, history, out);
        if (done) {
            out.settled.push_back(file);
        }
    }
    return out;
}

} // namespace dornave::PendingMoves
