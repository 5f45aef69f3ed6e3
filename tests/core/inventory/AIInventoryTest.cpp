/*
 * Exercises the shared inventory from end to end: item ids, the date format, the JSON form, and
 * writing, reading and revoking the file on disk. The file tests turn each call into a short text
 * through outcome, so that a refusal is compared by its exact kind and message and not merely by
 * having thrown. Most disk tests start from Published, a private folder with a valid file, and
 * then spoil one property of the file or its folder. Limits are tried at the last accepted value
 * and one past it, and refused writes are followed by a look at what is left on disk. Cases that
 * depend on ownership or on a permission refusal check for root first, since root is needed for
 * the former and would hide the latter.
 */
#include "inventory/AIInventory.h"

#include "core/inventory/InventoryFixtures.h"
#include "inventory/InternetDate.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::fixtureInventory;
using testing::fixtureItem;
using testing::fixtureNow;
using testing::kSymlinkSentence;
using testing::permissions;
using testing::readFile;
using testing::TempHome;
using testing::unsafeOutcome;

// The reader answers with this one text for a wrong type, mode, owner or size, and also for an
// unsuitable folder; the writer has its own text for the folder.
const std::string kPrivateFile =
    unsafeOutcome("The shared inventory must be a private, owner-only regular file.");
const std::string kPrivateFolder =
    unsafeOutcome("AI inventory requires a private, owner-only storage folder.");
const std::string kSymlink = unsafeOutcome(kSymlinkSentence);
const std::string kTooLarge = unsafeOutcome(
    "The AI inventory is larger than its limits of 600 items and 4 MiB, so it wasn\u2019t shared.");
// These two match the text that outcome builds from a FileAccessError, so the spelling here and
// the prefix there must change together.
const std::string kReadRefused = "code 257";
const std::string kWriteRefused = "code 513";
const std::string kUndecodable = "undecodable";

// Handles the two error types that testing::outcomeOf lets through; what that helper deals with
// itself, success included, comes back as its own text.
template <class F>
std::string outcome(F&& call) {
    try {
        return testing::outcomeOf(call);
    } catch (const FileAccessError& e) {
        return "code " + std::to_string(static_cast<int>(e.code()));
    } catch (const DecodingError&) {
        return kUndecodable;
    }
}

std::string writing(const AIInventory& inventory, const fs::path& file) {
    return outcome([&] { inventory.write(file); });
}
std::string reading(const fs::path& file) {
    return outcome([&] { AIInventory::read(file); });
}
std::string revoking(const fs::path& file) {
    return outcome([&] { AIInventory::revoke(file); });
}

// A private data folder with the shared file in it, as the application leaves it.
struct Published {
    // Members are built in this order, so home must stay first: url() depends on it. It is also
    // destroyed last, after everything that refers to its folder.
    TempHome home;
    fs::path file = AIInventory::url();
    AIInventory inventory = fixtureInventory(3);
    Published() { inventory.write(file); }
};

// The first two items share only category and path; name, size, date, flag and reason all differ,
// yet the id must not change.
TEST(AIInventoryItem, IdIsTheDigestOfCategoryAndSource) {
    const AIInventoryItem fromPath =
        AIInventoryItem::make("trip.mov", "/home/me/Movies/trip.mov", "Matching files", 1,
                              fixtureNow(), true, "Over 1 GB");
    EXPECT_EQ(fromPath.id, "43109de3b747147d18e0866a1196e3c97a4fb7aa6f145277701da9fda2da138d");
    // The same file in a later publication keeps its id.
    const AIInventoryItem again =
        AIInventoryItem::make("renamed", "/home/me/Movies/trip.mov", "Matching files", 99,
                              fixtureNow().addingSeconds(60), false, "Kept");
    EXPECT_EQ(again.id, fromPath.id);

    const AIInventoryItem fromSource =
        AIInventoryItem::make("Session", "/home/me/.codex/sessions/a.jsonl", "AI sessions", 1,
                              fixtureNow(), true, "Review", std::string("codex:019a"));
    EXPECT_EQ(fromSource.id, "fffddd8979db0fab499abf3fa325f60de52b00a3b91ec133b39ea446297aed14");
    // Same path and category as fromSource but without the source argument. The ids must differ,
    // so a given source takes part in the digest; the differing reason cannot be the cause, as
    // shown above.
    const AIInventoryItem samePathNoSource = AIInventoryItem::make(
        "Session", "/home/me/.codex/sessions/a.jsonl", "AI sessions", 1, fixtureNow(), true, "");
    EXPECT_NE(fromSource.id, samePathNoSource.id);
}

TEST(InternetDate, FormatsWholeSecondsInUtc) {
    // Fractions round down and not toward zero: -0.5 becomes one second before 1970, not 1970
    // itself.
    const std::vector<std::pair<double, std::string>> cases = {
        {1750239000.0, "2025-06-18T09:30:00Z"},
        {1750239000.999, "2025-06-18T09:30:00Z"}, // a fraction is dropped
        {0.0, "1970-01-01T00:00:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {951782400.0, "2000-02-29T00:00:00Z"},
        {978307200.0, "2001-01-01T00:00:00Z"},
        {253402300799.0, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [unix, text] : cases) {
        EXPECT_EQ(InternetDate::format(Date::fromUnixSeconds(unix)), text) << unix;
    }
    // One second past the last case above would need a five-digit year, so formatting throws
    // instead of writing a longer text.
    EXPECT_THROW(InternetDate::format(Date::fromUnixSeconds(253402300800.0)), EncodingError);
}

TEST(InternetDate, ParsesOnlyTheInternetDateTimeForm) {
    // The first three texts name the same instant: 11:30 at +02:00 and 04:00 at -05:30 are both
    // 09:30 UTC.
    EXPECT_EQ(InternetDate::parse("2025-06-18T09:30:00Z")->unixSeconds(), 1750239000.0);
    EXPECT_EQ(InternetDate::parse("2025-06-18T11:30:00+02:00")->unixSeconds(), 1750239000.0);
    EXPECT_EQ(InternetDate::parse("2025-06-18T04:00:00-05:30")->unixSeconds(), 1750239000.0);
    EXPECT_EQ(InternetDate::parse("1969-12-31T23:59:59Z")->unixSeconds(), -1.0);
    EXPECT_EQ(InternetDate::parse("2024-02-29T00:00:00Z")->unixSeconds(), 1709164800.0);
    // Out-of-range fields must be rejected, not carried over into the next unit. 29 February shows
    // the calendar check: it parses for 2024 above and fails here for 2025, which is not a leap
    // year.
    for (const char* bad :
         {"2025-06-18T09:30:00.5Z", "2025-06-18T09:30:00", "2025-06-18 09:30:00Z",
          "2025-06-18T09:30:00z", "2025-06-18", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
          "2025-06-18T24:00:00Z", "2025-06-18T09:60:00Z", "2025-06-18T09:30:60Z",
          "2025-06-18T09:30:00+2:00", "+2025-06-18T09:30:00Z", "2025-06-18T09:30:00Z ", ""}) {
        EXPECT_FALSE(InternetDate::parse(bad).has_value()) << bad;
    }
}

TEST(AIInventory, FileFormIsCompactWithInternetDatesAndEscapedSlashes) {
    AIInventory inventory = fixtureInventory(1);
    // The key list below has neither scan date, so this relies on the fixture leaving
    // cleanupScanDate unset as well.
    inventory.scanDate.reset();
    const std::string text = encodeInventory(inventory);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Works as a check for compactness only while no string in the fixture contains a colon
    // followed by a space.
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_NE(text.find(R"("generatedAt":"2025-06-18T09:30:00Z")"), std::string::npos);
    EXPECT_NE(text.find(R"(\/home\/me\/Movies\/clip 0.mov)"), std::string::npos);
    EXPECT_NE(text.find(R"("modified":"2025-05-19T09:30:00Z")"), std::string::npos);

    const Json parsed = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) {
        keys.push_back(key);
    }
    // No scan dates: the keys are left out, never written as null.
    EXPECT_EQ(keys, (std::vector<std::string>{"generatedAt", "items", "partial"}));
    std::vector<std::string> itemKeys;
    for (const auto& [key, value] : parsed["items"][0].items()) {
        itemKeys.push_back(key);
    }
    EXPECT_EQ(itemKeys, (std::vector<std::string>{"category", "id", "logicalBytes", "modified",
                                                  "name", "path", "reason", "reviewable"}));
    // The byte count must be written as a whole number; a form such as 5.0 would parse as floating
    // point and fail here.
    EXPECT_TRUE(parsed["items"][0]["logicalBytes"].is_number_integer());
    EXPECT_EQ(decodeInventory(text), inventory);
}

// A listed file whose name is not UTF-8 never keeps the inventory from being
// written: its name is shown repaired, its path kept as its file URL.
TEST(AIInventory, ANameThatIsNotUtf8IsWrittenRepairedWithItsPathAsItsFileUrl) {
    AIInventory inventory = fixtureInventory(1);
    // The byte 0xFF can never occur in UTF-8. The dot after it ends the hex escape, which would
    // otherwise swallow any hex digits that followed.
    inventory.items[0] = AIInventoryItem::make("bad-\xff.bin", "/home/me/bad-\xff.bin", "File", 5,
                                               inventory.items[0].modified, true, "r");
    // The name is repaired as soon as the item is made, with the three bytes of U+FFFD in place of
    // the bad one. The path keeps the raw byte in memory and turns into a URL only in the encoded
    // text.
    EXPECT_EQ(inventory.items[0].name, "bad-\xef\xbf\xbd.bin");
    const std::string text = encodeInventory(inventory);
    EXPECT_NE(text.find(R"("path":"file:\/\/\/home\/me\/bad-%FF.bin")"), std::string::npos) << text;
    EXPECT_EQ(decodeInventory(text), inventory);
    // The percent form must be undone on reading: %FF becomes the single byte again, so the path
    // still names the real file.
    EXPECT_EQ(decodeInventory(text).items[0].path, "/home/me/bad-\xff.bin");
}

TEST(AIInventory, DecodingIsStrictAboutRequiredKeysTypesAndDates) {
    const std::string item = R"({"id":"a","name":"n","path":"\/p","category":"c","logicalBytes":5,)"
                             R"("modified":"2025-06-18T09:30:00Z","reviewable":true,"reason":"r"})";
    // Whatever is passed as top must end with a comma, because the items key follows it directly.
    auto file = [&](const std::string& top, const std::string& items) {
        return "{" + top + R"("items":[)" + items + "]}";
    };
    const std::string base = R"("generatedAt":"2025-06-18T09:30:00Z","partial":false,)";
    struct Case {
        std::string text;
        bool decodes;
    };
    // Null scan dates, unknown keys and an empty item list are tolerated. A missing required key,
    // a fractional date or a value of another type fails the whole file. The two replace calls
    // patch the valid item: the first turns 5 into the string "5", the second turns true into 1.
    const std::vector<Case> cases = {
        {file(base, item), true},
        {file(base, ""), true},
        {file(base + R"("scanDate":null,"cleanupScanDate":null,)", item), true},
        {file(base + R"("unknown":[1,2],)", item), true},
        {file(base + R"("scanDate":"2025-06-18T09:30:00.000Z",)", item), false},
        {file(base + R"("scanDate":1.5,)", item), false},
        {file(R"("generatedAt":"2025-06-18T09:30:00Z",)", item), false}, // no "partial"
        {file(R"("generatedAt":"2025-06-18T09:30:00Z","partial":0,)", item), false},
        {file(R"("partial":true,)", item), false},
        {file(base, R"({"id":"a"})"), false},
        {file(base, std::string(item).replace(item.find("5,"), 1, "\"5\"")), false},
        {file(base, std::string(item).replace(item.find("true"), 4, "1")), false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { decodeInventory(c.text); }) == testing::kOk, c.decodes) << c.text;
    }
    // Here scanDate is null and cleanupScanDate is absent altogether; both must read as unset.
    const AIInventory nulls = decodeInventory(file(base + R"("scanDate":null,)", item));
    EXPECT_FALSE(nulls.scanDate.has_value());
    EXPECT_FALSE(nulls.cleanupScanDate.has_value());
}

TEST(AIInventory, WritesAtMost600Items) {
    TempHome home;
    const fs::path file = home.dataHome() / "Dornave" / "ai-inventory.json";
    // The count is checked before the disk is touched, so a refused first write leaves not even
    // the folder behind.
    EXPECT_EQ(writing(fixtureInventory(601), file), kTooLarge);
    EXPECT_FALSE(fs::exists(file.parent_path())); // nothing created

    ASSERT_EQ(writing(fixtureInventory(600), file), testing::kOk);
    EXPECT_EQ(AIInventory::read(file).items.size(), 600u);
    const std::string before = readFile(file);
    // A refused write must also leave an earlier file byte for byte as it was, so the last good
    // inventory stays readable.
    EXPECT_EQ(writing(fixtureInventory(601), file), kTooLarge);
    EXPECT_EQ(readFile(file), before);
}

TEST(AIInventory, EncodedSizeLimitIsExact) {
    TempHome home;
    const fs::path file = AIInventory::url();
    AIInventory inventory = fixtureInventory(1);
    inventory.items[0].reason.clear();
    // With an empty reason the encoded size is the fixed overhead. Each x then adds exactly one
    // byte, since it needs no escaping, which lets the next line fill the text to the limit
    // precisely.
    const std::size_t base = encodeInventory(inventory).size();
    inventory.items[0].reason.assign(AIInventory::kMaximumBytes - base, 'x');
    ASSERT_EQ(encodeInventory(inventory).size(), AIInventory::kMaximumBytes);
    EXPECT_EQ(writing(inventory, file), testing::kOk);
    EXPECT_EQ(AIInventory::read(file), inventory);

    inventory.items[0].reason.push_back('x');
    // A folder that does not exist yet, so its absence afterwards shows that the size was checked
    // before anything was created.
    const fs::path other = home.dataHome() / "Other" / "ai-inventory.json";
    EXPECT_EQ(writing(inventory, other), kTooLarge);
    EXPECT_FALSE(fs::exists(other.parent_path()));
}

TEST(AIInventory, ReaderSizeLimitIsExact) {
    Published p;
    std::string text = encodeInventory(p.inventory);
    text.resize(AIInventory::kMaximumBytes, ' '); // whitespace after the object is still JSON
    TempHome::writeAt(p.file, text);
    EXPECT_EQ(reading(p.file), testing::kOk);
    // One byte over the limit is refused with the private-file text and not as undecodable,
    // although the content is still valid JSON.
    text.push_back(' ');
    TempHome::writeAt(p.file, text);
    EXPECT_EQ(reading(p.file), kPrivateFile);
}

TEST(AIInventory, WriterCreatesOwnerOnlyFoldersAndFile) {
    TempHome home;
    // With the umask cleared, nothing but the writer's own choice of modes can make the results
    // owner-only.
    const mode_t old = ::umask(0);
    const fs::path file = home.path() / "fresh" / "deeper" / "Dornave" / "ai-inventory.json";
    // The result is kept and asserted only after the umask is restored, because a failing
    // ASSERT_EQ returns from the test at once and would leave the cleared mask to later tests.
    const std::string result = writing(fixtureInventory(2), file);
    ::umask(old);
    ASSERT_EQ(result, testing::kOk);
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(permissions(file.parent_path()), 0700u);
    // The topmost folder the writer had to create is private too, not just the one that holds the
    // file.
    EXPECT_EQ(permissions(home.path() / "fresh"), 0700u);
    EXPECT_EQ(AIInventory::read(file), fixtureInventory(2));
}

TEST(AIInventory, ModesOfFileAndFolder) {
    Published p;
    fs::permissions(p.file, fs::perms(0644));
    EXPECT_EQ(reading(p.file), kPrivateFile);
    // The writer replaces such a file with an owner-only one.
    EXPECT_EQ(writing(p.inventory, p.file), testing::kOk);
    EXPECT_EQ(permissions(p.file), 0600u);
    EXPECT_EQ(reading(p.file), testing::kOk);

    // An existing folder that is open to others is refused and not tightened, unlike the file
    // above, which the writer replaces. The file itself is still 0600 here, so the folder alone
    // decides both results.
    fs::permissions(p.file.parent_path(), fs::perms(0755));
    EXPECT_EQ(writing(p.inventory, p.file), kPrivateFolder);
    EXPECT_EQ(reading(p.file), kPrivateFile);
    // The folder is made private again first, so that group read permission on the file is the
    // only thing left to refuse.
    fs::permissions(p.file.parent_path(), fs::perms(0700));
    fs::permissions(p.file, fs::perms(0640));
    EXPECT_EQ(reading(p.file), kPrivateFile);
}

TEST(AIInventory, ReaderRefusesWhatIsNotARegularFile) {
    Published p;
    fs::remove(p.file);
    EXPECT_EQ(reading(p.file), testing::platformOutcome(ENOENT));
    // The second argument copies the parent's attributes, so the folder is as private as its
    // parent and is refused for its type, not its mode.
    fs::create_directory(p.file, p.file.parent_path());
    EXPECT_EQ(reading(p.file), kPrivateFile);
    fs::remove(p.file);
    ASSERT_EQ(::mkfifo(p.file.c_str(), 0600), 0);
    // The call must return: opening a FIFO for reading normally waits until someone opens it for
    // writing.
    EXPECT_EQ(reading(p.file), kPrivateFile);
    fs::remove(p.file);
    TempHome::writeAt(p.file, "");
    fs::permissions(p.file, fs::perms(0600));
    // An empty file counts as a failed read, while the cut-off JSON below passes the file checks
    // and fails only in decoding.
    EXPECT_EQ(reading(p.file), kReadRefused); // empty
    TempHome::writeAt(p.file, "{\"generatedAt\":");
    EXPECT_EQ(reading(p.file), kUndecodable);
}

TEST(AIInventory, SymbolicLinksInTheFolderPathAreRefusedByAllThree) {
    TempHome home;
    const fs::path real = home.mkdir("real");
    // The real folder meets the privacy rule, so the link in the path is the only reason to
    // refuse.
    fs::permissions(real, fs::perms(0700));
    fs::create_directory_symlink(real, home.path() / "link");
    const fs::path file = home.path() / "link" / "Dornave" / "ai-inventory.json";

    // Refused before any folder is made through the link.
    EXPECT_EQ(writing(fixtureInventory(1), file), kSymlink);
    EXPECT_FALSE(fs::exists(real / "Dornave"));

    // Now the file exists, written through its real path, and the same calls through the link must
    // still fail and leave it in place.
    fixtureInventory(1).write(real / "Dornave" / "ai-inventory.json");
    EXPECT_EQ(writing(fixtureInventory(1), file), kSymlink);
    EXPECT_EQ(reading(file), kSymlink);
    EXPECT_EQ(revoking(file), kSymlink);
    EXPECT_TRUE(fs::exists(real / "Dornave" / "ai-inventory.json"));
}

TEST(AIInventory, SymbolicLinkAtTheFileItself) {
    Published p;
    const fs::path elsewhere = p.file.parent_path() / "elsewhere.json";
    // The target is a valid private inventory with one item where p.inventory has three, so a
    // write that followed the link would show in the last comparison of this part.
    fixtureInventory(1).write(elsewhere);
    fs::remove(p.file);
    fs::create_symlink(elsewhere, p.file);
    EXPECT_EQ(reading(p.file), kSymlink);
    EXPECT_EQ(writing(p.inventory, p.file), kSymlink);
    EXPECT_EQ(revoking(p.file), kSymlink);
    EXPECT_EQ(AIInventory::read(elsewhere), fixtureInventory(1));

    // A dangling link: the reader refuses it, revoke leaves it alone, and the
    // writer replaces the link itself, creating nothing where it pointed.
    fs::remove(p.file);
    const fs::path nowhere = p.file.parent_path() / "nowhere.json";
    fs::create_symlink(nowhere, p.file);
    EXPECT_EQ(reading(p.file), kSymlink);
    // Unlike the link to an existing file above, a dangling one counts as nothing to revoke, so
    // the call succeeds.
    EXPECT_EQ(revoking(p.file), testing::kOk);
    EXPECT_TRUE(fs::is_symlink(p.file));
    EXPECT_EQ(writing(p.inventory, p.file), testing::kOk);
    EXPECT_FALSE(fs::is_symlink(p.file));
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_EQ(AIInventory::read(p.file), p.inventory);
}

TEST(AIInventory, ReaderChecksTheOpenFileAgain) {
    // What may replace the file between the path checks and the open; each is
    // refused on the descriptor, and a FIFO cannot make the reader wait.
    struct Swap {
        const char* what;
        void (*swap)(const fs::path& file);
    };
    // The third swap puts in a file that is itself valid and private, so it can be refused only
    // for not being the file checked before. The last keeps the same file and changes just its
    // mode.
    const std::vector<Swap> swaps = {
        {"FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
        {"link",
         [](const fs::path& file) {
             // The original stays intact under a new name, so the link leads to the very file that
             // passed the path checks.
             fs::rename(file, file.string() + ".real");
             fs::create_symlink(file.string() + ".real", file);
         }},
        {"another private file",
         [](const fs::path& file) {
             fixtureInventory(1).write(file.string() + ".new");
             fs::rename(file.string() + ".new", file);
         }},
        {"open to others", [](const fs::path& file) { fs::permissions(file, fs::perms(0604)); }},
    };
    for (const auto& s : swaps) {
        // Each swap spoils the folder it works in, so each gets its own.
        Published p;
        const std::string result =
            outcome([&] { inventory_detail::readWithHook(p.file, [&] { s.swap(p.file); }); });
        EXPECT_EQ(result, kReadRefused) << s.what;
    }
}

TEST(AIInventory, RevokeRemovesOnlyTheUsersRegularFile) {
    Published p;
    EXPECT_EQ(revoking(p.file), testing::kOk);
    EXPECT_FALSE(fs::exists(p.file));
    // Revoking is repeatable: a missing file, or a whole missing folder path as in the next call,
    // already is the wanted state and counts as success.
    EXPECT_EQ(revoking(p.file), testing::kOk); // nothing there
    EXPECT_EQ(revoking(p.home.path() / "no" / "such" / "folder" / "ai-inventory.json"),
              testing::kOk);
    // Something that is not a regular file is reported as an error and left alone, even an empty
    // folder that would be easy to remove.
    fs::create_directory(p.file);
    EXPECT_EQ(revoking(p.file), kWriteRefused);
    EXPECT_TRUE(fs::is_directory(p.file));
}

// Runs `check` in a child process that gave up root for the nobody user (or
// as it is when not root); nullopt when privileges could not be dropped.
std::optional<bool> withoutRoot(const std::function<bool()>& check) {
    if (::geteuid() != 0) {
        return check();
    }
    // Dropping privileges cannot be undone by the process that did it, so it happens in a child
    // and the test program itself stays root.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The user id must go last: once it is given up, the process may no longer change its
        // groups. Exit status 2 is kept for a failure here, apart from 0 for a passed check and 1
        // for a failed one.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        bool passed = false;
        // An exception leaves passed at false and so ends as status 1. It must not escape, or the
        // child would go on running the parent's tests.
        try {
            passed = check();
        } catch (...) {
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait and a child that did not exit normally also give nullopt, since none
    // of them yields a result of the check.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 2) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

TEST(AIInventory, RevokeDoesNotClaimSuccessWhenItCannotLook) {
    const std::optional<bool> passed = withoutRoot([] {
        // Built inside the check, so that the folder belongs to the user the child has become and
        // that user may change its mode.
        Published p;
        fs::permissions(p.file.parent_path(), fs::perms::none);
        const std::string result = revoking(p.file);
        // Access must be restored before the file is looked up below and before the temporary home
        // is cleaned up.
        fs::permissions(p.file.parent_path(), fs::perms(0700));
        // Both halves matter: the error must be the permission refusal, and the file that could
        // not be looked at must still be there.
        return result == testing::platformOutcome(EACCES) && fs::exists(p.file);
    });
    if (!passed) {
        GTEST_SKIP() << "could not give up root to meet a permission refusal";
    }
    EXPECT_TRUE(*passed);
}

TEST(AIInventory, ForeignOwnersAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    constexpr uid_t kNobody = 65534;
    {
        // Only the file changes owner here. Revoke must refuse it even though the folder is still
        // the user's own, and leave it in place.
        Published p;
        ASSERT_EQ(::chown(p.file.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(reading(p.file), kPrivateFile);
        EXPECT_EQ(revoking(p.file), kWriteRefused);
        EXPECT_TRUE(fs::exists(p.file));
    }
    {
        Published p;
        // Now only the folder is foreign, while the file in it still belongs to the user; reader
        // and writer each refuse with their own text.
        ASSERT_EQ(::chown(p.file.parent_path().c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(reading(p.file), kPrivateFile);
        EXPECT_EQ(writing(p.inventory, p.file), kPrivateFolder);
    }
}

TEST(AIInventory, SharedLocationIsInTheResolvedDataHome) {
    TempHome home;
    EXPECT_EQ(AIInventory::url(), home.dataHome() / "Dornave" / "ai-inventory.json");

    // A data home reached through a link is the user's own choice: it is
    // resolved, and sharing works through it.
    const fs::path real = home.mkdir("elsewhere/share");
    fs::create_directory_symlink(real, home.path() / "share-link");
    home.setEnv("XDG_DATA_HOME", (home.path() / "share-link").string());
    // The path returned no longer contains the link. That is why the write below succeeds, while a
    // path with a link left in it is refused as in the earlier test.
    EXPECT_EQ(AIInventory::url(), real / "Dornave" / "ai-inventory.json");
    fixtureInventory(2).write(AIInventory::url());
    EXPECT_EQ(AIInventory::read(AIInventory::url()), fixtureInventory(2));
    EXPECT_TRUE(fs::exists(real / "Dornave" / "ai-inventory.json"));
}

} // namespace
} // namespace dornave
