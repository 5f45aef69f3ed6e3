// A scan's list made from handed records is those records: packed and
// unpacked, put in the walk's order, their texts made again.
#include "storage/ScanList.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

FileRecord at(const std::string& path, std::int64_t bytes) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    return file;
}

TEST(ScanList, PackedFilesComeBackWholeTheRootAmongThem) {
    FileScanner::PackedFiles block(FileScanner::PackedFiles::kBlockBytes);
    const std::vector<FileRecord> sent = {at("/", 1), at("/home/me/a b.txt", 2), at("/x", 3)};
    for (const FileRecord& file : sent) {
        ASSERT_TRUE(block.pack(file));
    }
    FileScanner::LiveTexts texts;
    std::vector<FileRecord> shown;
    block.unpackTo(shown, texts);
    // Order counts here as well as content: the records come back in the sequence they were
    // packed.
    EXPECT_EQ(shown, sent);
    EXPECT_TRUE(shown[0].url.isRoot()) << "\"/\" is the root, with no text of its own";
    EXPECT_TRUE(shown[1].url.inPages());
    // The same vector is passed again without clearing it. Unpacking appends, so a block that
    // still held its three records would bring the size to six.
    block.unpackTo(shown, texts);
    EXPECT_EQ(shown.size(), sent.size()) << "unpacking empties the block";

    // This block is sized for one record, the one with the longest path. After it even the short
    // "/x" finds no room, and pack() reports that by returning false.
    FileScanner::PackedFiles small(FileScanner::PackedFiles::bytesFor(sent[1]));
    EXPECT_TRUE(small.pack(sent[1]));
    EXPECT_FALSE(small.pack(sent[2])) << "full";
}

TEST(ScanList, AHandedListOrdersExactlyTheHandedRecordsAndMakesTheirTextsAgain) {
    const std::vector<FileRecord> handed = {at("/a", 1), at("/b", 2), at("/c", 3)};
    // An order is accepted when it is a permutation of the handed places. For three records, {0,
    // 1} is too short, {0, 0, 1} repeats a place and {0, 1, 3} points past the last place, 2.
    const struct {
        FileScanner::HandedOrder order;
        bool lists;
    } cases[] = {{{2, 0, 1}, true}, {{0, 1}, false}, {{0, 0, 1}, false}, {{0, 1, 3}, false}};
    for (const auto& c : cases) {
        FileScanner::HandedList list;
        list.order() = c.order;
        const auto ordered = list.ordered(handed);
        ASSERT_EQ(ordered.has_value(), c.lists) << c.order.size();
        if (!ordered) {
            continue;
        }
        // A copy, because relaid() changes the records it is given while `ordered` must stay as it
        // was for the comparison below.
        std::vector<FileRecord> files = *ordered;
        EXPECT_EQ(files[0], handed[2]);
        EXPECT_EQ(files[0].url.block(), handed[2].url.block()) << "the text shared";
        // The old texts are returned by handed place, not by place in the new order: files[0] came
        // from handed[2], so its former text is old[2].
        const FileScanner::HandedList::OldTexts old = list.relaid(files);
        EXPECT_EQ(files, *ordered) << "the same paths";
        EXPECT_NE(files[0].url.block(), handed[2].url.block()) << "made again";
        EXPECT_EQ(old[2].block(), handed[2].url.block()) << "old texts in their handed places";
    }
}

} // namespace
} // namespace dornave
