// A listed file keeps its folder and its name instead of its path until the
// final list is made: every byte read and every comparison must be the one
// the whole path's text gives, at the top of the tree too.

#include "storage/ScanWalk.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace dornave::FileScanner::detail {
namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(FoundFile, ReadsAndComparesAsItsWholePathDoes) {
    std::deque<Folder> folders;
    for (const char* path : {"/", "/a", "/a/b", "/ab", "/a-", "/a/b/c d", "/\xff"}) {
        folders.emplace_back().path = *CleanPath::from(path);
    }
    std::vector<std::string> names{"a", "b", "ab", "a-", "b c", "\xff", "a\x01", "zz"};
    std::vector<FoundFile> files;
    for (const Folder& folder : folders) {
        for (const std::string& name : names) {
            FoundFile file;
            file.folder = &folder;
            file.name = name.data();
            file.nameLength = static_cast<std::uint16_t>(name.size());
            file.bytes = 7;
            file.allocatedBytes = 4096;
            file.device = 3;
            file.inode = 9;
            files.push_back(file);
        }
    }
    for (const FoundFile& a : files) {
        const FileRecord record = a.record();
        const std::string_view path = record.url.native();
        ASSERT_EQ(a.pathSize(), path.size()) << path;
        for (std::size_t at = 0; at < path.size(); ++at) {
            ASSERT_EQ(a.byteAt(at), static_cast<unsigned char>(path[at])) << path << " at " << at;
        }
        EXPECT_EQ(record.identity, (FileIdentity{3, 9, 7, record.modified})) << path;
        EXPECT_EQ(record.countedBytes(), 7) << path;
        for (const FoundFile& b : files) {
            const std::string other(b.record().url.native());
            ASSERT_EQ(sign(comparePaths(a, b)), sign(path.compare(other)))
                << path << " against " << other;
        }
    }
}

} // namespace
} // namespace dornave::FileScanner::detail
