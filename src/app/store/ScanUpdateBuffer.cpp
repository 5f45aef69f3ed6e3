#include "store/ScanUpdateBuffer.h"

#include <iterator>

namespace dornave {

void ScanUpdateBuffer::append(const std::vector<FileRecord>& files) {
    if (files.empty()) {
        return;
    }
    // Copied outside the lock; inside it the records are only moved.
    std::vector<FileRecord> batch(files);
    std::scoped_lock hold(lock_);
    if (files_.empty()) {
        files_.swap(batch);
    } else {
        files_.insert(files_.end(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
    }
}

void ScanUpdateBuffer::update(std::int64_t count, const std::filesystem::path& path) {
    // The copy of the path is made before the lock is taken, and the old one
    // is released after it is given back.
    std::optional<std::filesystem::path> latest(std::filesystem::path(path.native()));
    {
        std::scoped_lock hold(lock_);
        count_ = count;
        path_.swap(latest);
    }
}

ScanUpdateBuffer::Drained ScanUpdateBuffer::drain() {
    Drained drained;
    {
        std::scoped_lock hold(lock_);
        drained.files.swap(files_);
        drained.count.swap(count_);
        drained.path.swap(path_);
    }
    return drained;
}

} // namespace dornave
