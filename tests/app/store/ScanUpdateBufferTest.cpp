// What the walk's threads hand over arrives on the main thread as the same
// records, in the order they were found, however many batches came between
// two drains.
#include "store/ScanUpdateBuffer.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dornave {
namespace {

FileRecord found(int i) {
    FileRecord file;
    // Short paths fit inside the string, long ones do not: both kinds.
    file.url =
        cleanPath(i % 2 == 0 ? "/d/" + std::to_string(i)
                             : "/home/someone/Downloads/a-rather-long-name-" + std::to_string(i));
    file.bytes = 1'000 + i;
    if (i % 3 != 0) {
        file.allocatedBytes = 4'096 * i;
    }
    file.modified = Date::fromUnixSeconds(1'700'000'000.5 + i);
    file.kind = i % 2 == 0 ? FileKind::diskImage : FileKind::video;
    file.identity = FileIdentity{.device = 7,
                                 .inode = 100U + static_cast<unsigned>(i),
                                 .size = 1'000 + i,
                                 .modified = file.modified};
    return file;
}

std::vector<FileRecord> found(int from, int to) {
    std::vector<FileRecord> files;
    for (int i = from; i < to; ++i) {
        files.push_back(found(i));
    }
    return files;
}

TEST(ScanUpdateBuffer, BatchesArriveAsTheSameRecordsInTheirOrder) {
    ScanUpdateBuffer buffer;
    FileScanner::LiveTexts texts;
    buffer.append(found(0, 3));
    buffer.append({});
    buffer.append(found(3, 7));
    buffer.update(42, "/d/6");

    ScanUpdateBuffer::Drained first = buffer.drain();
    EXPECT_EQ(first.fileCount(), 7U);
    std::vector<FileRecord> shown = {found(-1)};
    first.appendFilesTo(shown, texts);
    EXPECT_EQ(shown, found(-1, 7)) << "appended after what was shown, every field kept";
    EXPECT_EQ(first.count, 42);
    EXPECT_EQ(first.path, std::filesystem::path("/d/6"));

    const ScanUpdateBuffer::Drained empty = buffer.drain();
    EXPECT_EQ(empty.fileCount(), 0U);
    EXPECT_FALSE(empty.count);

    buffer.append(found(7, 9));
    buffer.discard();
    buffer.append(found(9, 10));
    std::vector<FileRecord> next;
    buffer.drain().appendFilesTo(next, texts);
    EXPECT_EQ(next, found(9, 10)) << "what was discarded never arrives";
}

TEST(ScanUpdateBuffer, ManyFilesAndAPathLongerThanABlockArriveWhole) {
    ScanUpdateBuffer buffer;
    FileScanner::LiveTexts texts;
    // Far more than one block holds, with one path longer than a whole block
    // in the middle, handed over in batches of every size.
    std::vector<FileRecord> sent = found(0, 40'000);
    FileRecord huge = found(1);
    std::string path = "/deep";
    while (path.size() < 1'500'000) {
        path += "/a-folder-name";
    }
    huge.url = cleanPath(path);
    sent.insert(sent.begin() + 20'000, huge);
    for (std::size_t from = 0, size = 1; from < sent.size(); from += size, size = size * 3 + 1) {
        const auto end =
            sent.begin() + static_cast<std::ptrdiff_t>(std::min(sent.size(), from + size));
        buffer.append({sent.begin() + static_cast<std::ptrdiff_t>(from), end});
    }
    ScanUpdateBuffer::Drained drained = buffer.drain();
    EXPECT_EQ(drained.fileCount(), sent.size());
    std::vector<FileRecord> shown;
    drained.appendFilesTo(shown, texts);
    EXPECT_EQ(shown, sent);
}

TEST(ScanUpdateBuffer, BlocksTakenBackCarryOnlyTheFilesWrittenAfter) {
    ScanUpdateBuffer buffer;
    FileScanner::LiveTexts texts;
    std::vector<FileRecord> shown;
    // Each round fills more than one block, so the next round writes into
    // blocks taken back, whose earlier files must not arrive again.
    for (int round = 0; round < 3; ++round) {
        const int from = round * 12'000;
        buffer.append(found(from, from + 12'000));
        ScanUpdateBuffer::Drained drained = buffer.drain();
        EXPECT_EQ(drained.fileCount(), 12'000U);
        drained.appendFilesTo(shown, texts);
        buffer.reuse(std::move(drained));
    }
    buffer.append(found(36'000, 36'003));
    buffer.discard();
    buffer.append(found(36'003, 36'005));
    buffer.drain().appendFilesTo(shown, texts);
    std::vector<FileRecord> expected = found(0, 36'000);
    const std::vector<FileRecord> last = found(36'003, 36'005);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(shown, expected);
}

} // namespace
} // namespace dornave
