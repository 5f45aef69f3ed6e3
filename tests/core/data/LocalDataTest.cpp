/*
 * Runs LocalData's writes against real temporary folders and checks what is left on disk: content,
 * permission bits and the names in the folder. Successful writes must end as an owner-only file
 * with no temporary file beside it, and failed ones must leave the earlier content in place.
 * Failures are provoked for real, by a blocked path, a value that cannot be encoded, an encoder
 * that throws, or a file-size limit set in a forked child. That child helper serves two tests, one
 * where the write reports the error and one where the signal kills it midway.
 */
#include "data/LocalData.h"

#include "model/FileScan.h"
#include "support/Samples.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::permissions;
using testing::readFile;
using testing::TempHome;

// Sets the process-wide umask for one scope and puts the old one back, even when an assertion
// leaves the test early. Copying is disabled because a copy would restore the mask a second time.
class Umask {
public:
    explicit Umask(mode_t mask)
        : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

TEST(LocalData, CreatesMissingFoldersOwnerOnlyWhateverTheUmask) {
    // 0277 is the hard case, as it removes the owner's write bit: a folder asked for as 0700 comes
    // out as 0500, and a file asked for as 0600 as 0400. The modes expected below therefore cannot
    // come from the creation call alone.
    for (const mode_t mask : {00, 022, 077, 0277}) {
        SCOPED_TRACE(mask);
        TempHome temp;
        // Declared after the TempHome, so the fixture is created under the normal umask and the
        // mask is restored before the fixture is destroyed.
        const Umask umask(mask);
        const fs::path destination = temp.path() / "share/Dornave/saved/scans.json";

        LocalData::write(testing::sampleSnapshot(), destination);

        for (const char* folder : {"share", "share/Dornave", "share/Dornave/saved"}) {
            EXPECT_EQ(permissions(temp.path() / folder), 0700U) << folder;
        }
        EXPECT_EQ(permissions(destination), 0600U);
        EXPECT_EQ(readFile(destination), stored::encode(testing::sampleSnapshot()));
        EXPECT_EQ(stored::decode<ScanSnapshot>(readFile(destination)), testing::sampleSnapshot());
        EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"scans.json"});
    }
}

TEST(LocalData, ExistingFolderKeepsItsMode) {
    TempHome temp;
    const fs::path folder = temp.mkdir("Dornave");
    // Set explicitly because the mode mkdir gives depends on the umask of whoever runs the tests.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    LocalData::write(testing::sampleScan(), folder / "scans.json");
    EXPECT_EQ(permissions(folder), 0755U);
    EXPECT_EQ(permissions(folder / "scans.json"), 0600U);
}

TEST(LocalData, ReplacedFileBecomesOwnerOnlyWithTheNewContent) {
    TempHome temp;
    const fs::path destination = temp.write("Dornave/rules.json", "{\"old\":true}");
    ASSERT_EQ(::chmod(destination.c_str(), 0644), 0);

    LocalData::write(testing::sampleFolder(), destination);

    EXPECT_EQ(permissions(destination), 0600U);
    EXPECT_EQ(stored::decode<FolderUsage>(readFile(destination)), testing::sampleFolder());
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"rules.json"});
}

TEST(LocalData, AbsentOptionalFieldHasNoKeyInTheFile) {
    TempHome temp;
    ScanSnapshot snapshot = testing::sampleSnapshot();
    snapshot.mole.reset();
    snapshot.moleIssue.reset();
    const fs::path destination = temp.path() / "scans.json";
    LocalData::write(snapshot, destination);
    const std::string text = readFile(destination);
    // The missing closing quote is deliberate: the search matches both the mole and the moleIssue
    // keys.
    EXPECT_EQ(text.find("\"mole"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}'); // no trailing line break
    EXPECT_EQ(stored::decode<ScanSnapshot>(text), snapshot);
}

// Runs `write` in a child process whose files may grow to `limit` bytes, so
// that the write fails for real after its first bytes.
int writeWithFileSizeLimit(const fs::path& destination, rlim_t limit, bool ignoreSignal) {
    // Returns the raw wait status, to be read with WIFEXITED or WIFSIGNALED. The child leaves
    // through _exit on every path, so it never runs the parent's TempHome destructor or the rest
    // of the test. Exit code 0 means the expected EFBIG, 10 that the limit could not be set, 11
    // that the write succeeded, 12 another file error and 13 another exception. Its umask is 0, so
    // owner-only modes must come from the write itself.
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(0);
        ::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
        // The default action of SIGXFSZ dumps core, and a zero limit keeps that file from being
        // written.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) {
            ::_exit(10);
        }
        try {
            LocalData::write(testing::sampleSnapshot(), destination);
            ::_exit(11);
        } catch (const fs::filesystem_error& e) {
            ::_exit(e.code().value() == EFBIG ? 0 : 12);
        } catch (...) {
            ::_exit(13);
        }
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

TEST(LocalData, WriteFailingPartWayLeavesTheOldFileAndNothingElse) {
    TempHome temp;
    const fs::path destination = temp.write("Dornave/scans.json", "previous");
    ASSERT_EQ(::chmod(destination.c_str(), 0600), 0);

    // With the signal ignored, the write that passes 16 bytes returns EFBIG instead of killing the
    // child, so LocalData can clean up.
    const int status = writeWithFileSizeLimit(destination, 16, true);

    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
    EXPECT_EQ(readFile(destination), "previous");
    EXPECT_EQ(permissions(destination), 0600U);
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"scans.json"});
}

TEST(LocalData, StreamedContentIsWrittenWholeOrNotAtAll) {
    TempHome temp;
    const fs::path destination = temp.write("Dornave/scans.json", "previous");

    // The pieces are joined in order and an empty one adds nothing, giving [1,2].
    LocalData::writeStream(
        [](const auto& put) {
            put("[1,");
            put("");
            put("2]");
        },
        destination);
    EXPECT_EQ(readFile(destination), "[1,2]");

    // An encoder that fails after handing over a piece leaves the last file.
    EXPECT_THROW(LocalData::writeStream(
                     [](const auto& put) {
                         put("[3,");
                         throw std::runtime_error("cannot encode");
                     },
                     destination),
                 std::runtime_error);
    EXPECT_EQ(readFile(destination), "[1,2]");
    EXPECT_EQ(permissions(destination), 0600U);
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"scans.json"});
}

TEST(LocalData, NewContentIsOwnerOnlyFromItsFirstByte) {
    TempHome temp;
    const fs::path destination = temp.write("Dornave/scans.json", "previous");

    // Killed by the file-size signal in the middle of the write, the child
    // leaves its temporary file behind as it was at that moment.
    const int status = writeWithFileSizeLimit(destination, 16, false);

    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(readFile(destination), "previous");
    // The temporary file's name is not assumed: with exactly two entries, whatever remains after
    // removing scans.json is it.
    std::vector<std::string> names = namesIn(destination.parent_path());
    ASSERT_EQ(names.size(), 2U);
    names.erase(std::find(names.begin(), names.end(), "scans.json"));
    const fs::path partial = destination.parent_path() / names.front();
    EXPECT_EQ(permissions(partial), 0600U);
    // The partial file ends at the 16-byte limit, which shows the mode was checked on a
    // half-written file.
    EXPECT_EQ(readFile(partial), stored::encode(testing::sampleSnapshot()).substr(0, 16));
}

TEST(LocalData, WritesUnderTheLongestNameAFolderAllows) {
    TempHome temp;
    // Linux file systems commonly allow 255 bytes in a name, so a temporary name made by
    // lengthening the destination's would be refused there.
    for (const std::size_t length : {std::size_t{214}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const fs::path destination = temp.path() / "Dornave" / std::string(length, 'n');
        LocalData::writeBytes("{}", destination);
        EXPECT_EQ(readFile(destination), "{}");
        EXPECT_EQ(permissions(destination), 0600U);
    }
    EXPECT_EQ(namesIn(temp.path() / "Dornave").size(), 2U); // no temporary file left
}

TEST(LocalData, DestinationThatIsAFolderFailsAndChangesNothing) {
    TempHome temp;
    const fs::path destination = temp.mkdir("Dornave/scans.json");
    // Content inside the folder shows that it was neither emptied nor replaced.
    temp.write("Dornave/scans.json/inside", "kept");

    EXPECT_THROW(LocalData::write(testing::sampleScan(), destination), fs::filesystem_error);

    EXPECT_TRUE(fs::is_directory(destination));
    EXPECT_EQ(namesIn(destination), std::vector<std::string>{"inside"});
    EXPECT_EQ(readFile(destination / "inside"), "kept");
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"scans.json"});
}

TEST(LocalData, ParentThatIsAFileFailsAndChangesNothing) {
    TempHome temp;
    const fs::path blocker = temp.write("Dornave", "a file");
    EXPECT_THROW(LocalData::write(testing::sampleScan(), blocker / "scans.json"),
                 fs::filesystem_error);
    EXPECT_EQ(readFile(blocker), "a file");
}

TEST(LocalData, ValueThatCannotBeEncodedLeavesTheOldFile) {
    TempHome temp;
    const fs::path destination = temp.write("Dornave/scans.json", "previous");
    FileScan scan = testing::sampleScan();
    // JSON has no number for infinity, so the failure comes from encoding and not from the disk.
    scan.elapsed = std::numeric_limits<double>::infinity();
    EXPECT_THROW(LocalData::write(scan, destination), EncodingError);
    EXPECT_EQ(readFile(destination), "previous");
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"scans.json"});
}

} // namespace
} // namespace dornave
