#include "store/ScanUpdateBuffer.h"

#include <string_view>
#include <utility>

namespace dornave {

void ScanUpdateBuffer::append(const std::vector<FileRecord>& files) {
    if (files.empty()) {
        return;
    }
    // Packed outside the lock; inside it the batch is only moved.
    Batch batch;
    std::size_t text = 0;
    for (const FileRecord& file : files) {
        text += file.url.native().size();
    }
    batch.paths.reserve(text);
    batch.fields.reserve(files.size());
    for (const FileRecord& file : files) {
        const std::string& path = file.url.native();
        batch.paths.append(path);
        batch.fields.push_back(Fields{path.size(), file.bytes, file.allocatedBytes, file.modified,
                                      file.kind, file.identity});
    }
    std::scoped_lock hold(lock_);
    batches_.push_back(std::move(batch));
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
    std::vector<Batch> batches;
    std::scoped_lock hold(lock_);
    batches.swap(batches_);
    Drained drained(std::move(batches));
    drained.count.swap(count_);
    drained.path.swap(path_);
    return drained;
}

std::size_t ScanUpdateBuffer::Drained::fileCount() const {
    std::size_t count = 0;
    for (const Batch& batch : batches) {
        count += batch.fields.size();
    }
    return count;
}

void ScanUpdateBuffer::Drained::appendFilesTo(std::vector<FileRecord>& files) const {
    for (const Batch& batch : batches) {
        std::string_view paths = batch.paths;
        for (const Fields& f : batch.fields) {
            FileRecord& file = files.emplace_back();
            file.url = CleanPath::unpacked(paths.substr(0, f.pathLength));
            paths.remove_prefix(f.pathLength);
            file.bytes = f.bytes;
            file.allocatedBytes = f.allocatedBytes;
            file.modified = f.modified;
            file.kind = f.kind;
            file.identity = f.identity;
        }
    }
}

void ScanUpdateBuffer::discard() {
    std::vector<Batch> batches;
    std::scoped_lock hold(lock_);
    batches.swap(batches_);
}

} // namespace dornave
