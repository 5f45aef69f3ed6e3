/*
 * Checks how a downloaded engine is verified and put in place, and when an install refuses to
 * begin. Most tests write a download, take its SHA-256 digest, pass both to publish() and then
 * inspect the outcome and the disk, since a refused download must leave no new folders behind.
 * Refusals are turned into text, so a table row can hold the expected result. Nothing is fetched:
 * install() is called only with an empty digest, which stops it first.
 */
#include "storage/MoleEngineInstaller.h"
#include "base/Cancellation.h"
#include "platform/Sha256.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
namespace Installer = MoleEngineInstaller;
using testing::namesIn;
using testing::outcomeOf;

// A file of `size` zero bytes, made sparse so that 64 MiB costs nothing.
fs::path zeroFile(const fs::path& path, std::uint64_t size) {
    // O_TRUNC matters because the size cases reuse one path: the old content goes first, and
    // ftruncate then extends the file with zeros to the new size.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a path.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
}

// Only InstallError becomes text; another exception, such as Cancelled, passes through and fails
// the test.
std::string installOutcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const InstallError& e) {
        return std::string("InstallError: ") + e.what();
    }
}

// A wrong size and a wrong digest give this same sentence, so a test must keep one of them right
// to show that the other caused the refusal.
const std::string kChecksumFailure =
    "InstallError: The Mole download couldn\u2019t be verified. Please try again.";

TEST(MoleEngineInstaller, ExecutableLivesInTheDataHome) {
    testing::TempHome t;
    EXPECT_EQ(Installer::executable(), t.dataHome() / "Dornave/Engines/Mole/V1.71.0/analyze");
}

TEST(MoleEngineInstaller, PublishAcceptsOneToSixtyFourMebibytes) {
    testing::TempHome t;
    // 64 * 1024 * 1024 bytes; the limit itself is still accepted.
    const std::uint64_t limit = 67'108'864;
    struct Case {
        const char* name;
        std::uint64_t size;
        std::string outcome;
    } cases[] = {
        {"exactly the limit", limit, "ok"},
        {"one byte more", limit + 1, kChecksumFailure},
        {"empty", 0, kChecksumFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path download = zeroFile(t.path() / "download", c.size);
        // The true digest of the zeros, so in the refused cases only the size can be the reason.
        const std::string digest =
            platform::Sha256::hexDigest(std::string(static_cast<std::size_t>(c.size), '\0'));
        // Each case has a top folder of its own; otherwise the folders made by the accepted case
        // would spoil the check that a refusal makes none.
        const fs::path destination = t.path() / c.name / "Engines/analyze";
        EXPECT_EQ(installOutcome([&] {
                      EXPECT_EQ(Installer::publish(download, destination, digest, {}), destination);
                  }),
                  c.outcome);
        if (c.outcome == "ok") {
            EXPECT_EQ(fs::file_size(destination), c.size);
        } else {
            // Refused before any folder was made.
            EXPECT_FALSE(fs::exists(t.path() / c.name));
        }
    }
}

TEST(MoleEngineInstaller, PublishComparesTheDigestExactly) {
    testing::TempHome t;
    const std::string engine = "#!/bin/sh\necho engine\n";
    const fs::path download = t.write("download", engine);
    const std::string digest = platform::Sha256::hexDigest(engine);
    // The same digest in upper case: the comparison is of text, so even this spelling is refused.
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string other = digest;
    // Swaps one digit for another that is sure to differ, so the text stays well-formed hex of the
    // right length.
    other[0] = other[0] == '0' ? '1' : '0';
    const fs::path destination = t.path() / "Engines/analyze";
    // The empty string is here because a missing digest must not mean that the check is skipped.
    for (const auto& wrong : {upper, other, std::string()}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(installOutcome([&] { Installer::publish(download, destination, wrong, {}); }),
                  kChecksumFailure);
        EXPECT_FALSE(fs::exists(t.path() / "Engines"));
    }
    // The same download passes with the right digest, so the refusals above came from the digest
    // alone and left the file usable.
    EXPECT_EQ(installOutcome([&] { Installer::publish(download, destination, digest, {}); }), "ok");
    EXPECT_EQ(testing::readFile(destination), engine);
}

TEST(MoleEngineInstaller, PublishCreatesPrivateFoldersAndAnOwnerOnlyExecutable) {
    testing::TempHome t;
    const std::string engine = "#!/bin/sh\necho engine\n";
    const fs::path download = t.write("download", engine);
    const fs::path destination = Installer::executable();
    Installer::publish(download, destination, platform::Sha256::hexDigest(engine), {});
    EXPECT_EQ(testing::permissions(destination), 0700U);
    // Climbs through V1.71.0, Mole, Engines and Dornave and stops at the data home, whose own mode
    // is not checked. The destination must lie below the data home, or the loop would never end.
    for (fs::path folder = destination.parent_path(); folder != t.dataHome();
         folder = folder.parent_path()) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(testing::permissions(folder), 0700U);
    }
    // The engine is alone in its folder, so no temporary file was left beside it.
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"analyze"});
    EXPECT_TRUE(fs::exists(download)) << "publishing leaves the download to its owner";
}

TEST(MoleEngineInstaller, PublishReplacesAnExistingEngineInOneStep) {
    testing::TempHome t;
    const fs::path destination = t.write("Engines/V1/analyze", "old engine");
    // Opened before publishing, so this descriptor keeps hold of the old file even after the name
    // points to the new one.
    const int old = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    const std::string engine = "new engine";
    const fs::path download = t.write("download", engine);
    Installer::publish(download, destination, platform::Sha256::hexDigest(engine), {});

    EXPECT_EQ(testing::readFile(destination), engine);
    EXPECT_EQ(testing::permissions(destination), 0700U);
    // The old file was replaced as a whole, never rewritten in place: a
    // reader that had it open still sees all of it.
    char buffer[32] = {};
    // Both engine texts are 10 bytes long, so the count cannot tell them apart; the comparison
    // below does. The zeroed buffer ends the text.
    EXPECT_EQ(::pread(old, buffer, sizeof buffer, 0), 10);
    EXPECT_EQ(std::string(buffer), "old engine");
    ::close(old);
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"analyze"});
}

TEST(MoleEngineInstaller, PublishRefusesASymbolicLinkOnTheWay) {
    testing::TempHome t;
    const std::string engine = "engine";
    const fs::path download = t.write("download", engine);
    const std::string digest = platform::Sha256::hexDigest(engine);
    // The link stands in three places: as the engine's own folder, higher up with real folders
    // behind it, and above a folder that does not exist yet.
    struct Case {
        const char* name;
        fs::path link;        // made a link to `elsewhere`
        fs::path destination; // below the link
    } cases[] = {
        {"version folder", "a/Engines/Mole/V1.71.0", "a/Engines/Mole/V1.71.0/analyze"},
        {"folder above", "b/Engines", "b/Engines/Mole/V1.71.0/analyze"},
        {"parent of a missing folder", "c/Mole", "c/Mole/V1.71.0/analyze"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path elsewhere = t.mkdir(std::string("elsewhere-") + c.name);
        // With these folders in place the whole path resolves through the link, so publish() has
        // nothing to create and must still notice the link. Without them this case would repeat
        // the third one.
        if (std::string(c.name) == "folder above") {
            fs::create_directories(elsewhere / "Mole/V1.71.0");
        }
        // Makes only the folders above the link; the link's own name must stay free, or creating
        // it would throw.
        fs::create_directories((t.path() / c.link).parent_path());
        fs::create_directory_symlink(elsewhere, t.path() / c.link);
        EXPECT_EQ(
            outcomeOf([&] { Installer::publish(download, t.path() / c.destination, digest, {}); }),
            testing::unsafeOutcome(testing::kSymlinkSentence));
        // Nothing was written through the link.
        for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
            // Folders are allowed here because one case made some itself; a file would mean that
            // the engine went through the link.
            EXPECT_TRUE(entry.is_directory()) << entry.path();
        }
    }
}

TEST(MoleEngineInstaller, PublishHonoursCancellationBeforeTouchingAnything) {
    testing::TempHome t;
    const std::string engine = "engine";
    const fs::path download = t.write("download", engine);
    std::stop_source source;
    // Stopped before the call, with a download and digest that are otherwise valid, so
    // cancellation is the only reason to refuse.
    source.request_stop();
    EXPECT_THROW(Installer::publish(download, t.path() / "Engines/analyze",
                                    platform::Sha256::hexDigest(engine), source.get_token()),
                 Cancelled);
    EXPECT_FALSE(fs::exists(t.path() / "Engines"));
}

TEST(MoleEngineInstaller, WithoutAPinnedDigestInstallRefusesAtOnce) {
    testing::TempHome t;
    const std::string unavailable =
        "InstallError: Mole\u2019s analyzer engine isn\u2019t available for this system. Install "
        "Mole and choose its analyzer in Settings.";
    // A port nothing listens on: reaching for the network would fail differently.
    const Installer::Source unpinned{"https://127.0.0.1:9/analyze", "", false};
    // The empty digest has to be noticed before any connection is tried, which the exact sentence
    // proves.
    EXPECT_EQ(installOutcome([&] { Installer::install(unpinned, Installer::executable(), {}); }),
              unavailable);
    // This overload uses the built-in source. With a digest pinned it would go on to a real
    // download, so it runs only when there is none.
    if (Installer::pinnedDigest().empty()) {
        EXPECT_EQ(installOutcome([&] { Installer::install(Installer::executable(), {}); }),
                  unavailable);
    }
    EXPECT_FALSE(fs::exists(t.dataHome() / "Dornave"));
    // No partly fetched file may remain in the temporary folder either.
    EXPECT_TRUE(namesIn(t.path() / "tmp").empty());
}

} // namespace
} // namespace dornave
