/*
 * Builds fixed sample values that nest: the snapshot holds the report and the scan, the scan holds
 * the record and the folder, and the record holds the identity. A round trip of the snapshot
 * therefore covers the smaller samples too. The numbers are picked to expose lossy conversions, so
 * keep their awkwardness when changing them.
 */
#include "support/Samples.h"
#include "support/CleanPaths.h"

namespace dornave::testing {

FileIdentity sampleIdentity() {
    // The device is the largest unsigned 64-bit value, 2^64 - 1, which a signed 64-bit field
    // cannot hold. The inode is 2^53 + 1.
    return FileIdentity{.device = 18446744073709551615ULL,
                        .inode = 9007199254740993ULL, // not representable as a double
                        .size = 2'000'000'001,
                        .modified = Date{746159999.123456789}};
}

FileRecord sampleRecord() {
    // The name mixes a space, #, % and accented letters, which need escaping in a URL. The two
    // sizes differ by 3071, so swapping them shows.
    return FileRecord{.url = cleanPath("/home/me/Downloads/Old disk #2 (100%) \u00e9t\u00e9.dmg"),
                      .bytes = 2'000'000'001,
                      .allocatedBytes = 2'000'003'072,
                      .modified = Date{746159999.123456789},
                      .kind = FileKind::diskImage,
                      .identity = sampleIdentity()};
}

FolderUsage sampleFolder() {
    return FolderUsage{.url = "/home/me/Downloads", .bytes = 9'000'000'000'000, .fileCount = 42};
}

FileScan sampleScan() {
    // As a double, 0.1 + 0.2 is 0.30000000000000004, so a form that keeps fewer than 17
    // significant digits changes it.
    return FileScan{.files = {sampleRecord()},
                    .visited = 1234,
                    .skipped = 5,
                    .truncated = true,
                    .elapsed = 0.1 + 0.2,
                    .coverage = ScanCoverage::fullDrive,
                    .unreadable = 7,
                    .unreadablePaths = {"/home/me/private", "/root"},
                    .folders = {sampleFolder()},
                    .cancelled = true};
}

MoleEntry sampleMoleEntry() {
    return MoleEntry{.name = "Projects",
                     .path = "/home/me/Projects",
                     .size = 1'500'000,
                     .isDirectory = true,
                     .scanStatus = ScanStatus::partial};
}

MoleReport sampleMoleReport() {
    // The second entry has no scan status, so the empty optional is covered too; the total is
    // 1'500'000 + 12.
    return MoleReport{.path = "/home/me",
                      .entries = {sampleMoleEntry(), MoleEntry{.name = "notes.txt",
                                                               .path = "/home/me/notes.txt",
                                                               .size = 12,
                                                               .isDirectory = false,
                                                               .scanStatus = std::nullopt}},
                      .totalSize = 1'500'012,
                      .totalFiles = 9,
                      .scanStatus = ScanStatus::complete};
}

ScanSnapshot sampleSnapshot() {
    // The date is negative, 366 days of 86'400 seconds before the zero point of Date.
    return ScanSnapshot{.root = "/home/me",
                        .mole = sampleMoleReport(),
                        .moleIssue = "Mole took too long. Try scanning a smaller folder.",
                        .native = sampleScan(),
                        .date = Date{-31'622'400}};
}

} // namespace dornave::testing
