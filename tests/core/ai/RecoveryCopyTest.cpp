/*
 * Runs the recovery archive against temporary homes and checks both ends of its work: a finished
 * copy in the Trash, or a refusal that leaves nothing in the staging folder or the Trash. A run
 * checks home, owner and sources, builds the copy in the staging root, and then moves it to the
 * Trash and returns a receipt. The helpers build a small Codex-like store and a database whose
 * rows exist only in its log. Seams, active while their ScopedSeams object lives, switch off copy
 * methods, fake the free space or change a source midway.
 */
#include "ai/RecoveryCopy.h"
#include "support/CleanPaths.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupMeasurement.h"
#include "support/MountNamespace.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
namespace Archive = AIRecoveryArchive;
using testing::outcomeOf;
using testing::TempHome;
using testing::unsafeOutcome;

// The archive copies sources, not groups. A group adds its id to the record and counts toward the
// number in the receipt's text.
CleanupGroup sessionGroup(const fs::path& url, const std::string& id) {
    return CleanupGroup{
        cleanPath(url), CleanupCategory::chats, "Codex", {}, AICleanupAction::codexSession(id)};
}

// Every entry below `root`, relative, with "/" after folders.
std::set<std::string> layoutOf(const fs::path& root) {
    // Gathering into a set makes the order of the walk irrelevant, and comparing whole sets also
    // catches entries that should not be there.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        out.insert(entry.is_directory() ? relative + "/" : relative);
    }
    return out;
}

// A folder that does not exist gives an empty set, because the error code swallows the failure.
// Checks for leftovers therefore also hold when a run stops before the folder is created.
std::set<std::string> entriesIn(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The state every refusal must leave: no recovery folder in the staging root
// and nothing in the Trash.
void expectNothingLeft(const TempHome& t) {
    // The staging root itself may remain; only its contents must be gone. The Trash is checked in
    // both halves, as an item there consists of the data and a separate info file.
    EXPECT_EQ(entriesIn(Archive::stagingRoot(t.home())), std::set<std::string>{});
    EXPECT_EQ(entriesIn(t.dataHome() / "Trash/files"), std::set<std::string>{});
    EXPECT_EQ(entriesIn(t.dataHome() / "Trash/info"), std::set<std::string>{});
}

// A small Codex-like store: a sessions folder two levels deep, an index file,
// and a config file that never enters a copy.
struct Store {
    fs::path sessions;
    fs::path index;
};

Store makeStore(TempHome& t) {
    const fs::path codex = t.home() / ".codex";
    TempHome::writeAt(codex / "sessions/2025/05/rollout-a.jsonl", "{\"type\":\"session_meta\"}\n");
    // The 5000 bytes are all the letter b, so the contents can be compared later without reading
    // the source again.
    TempHome::writeAt(codex / "sessions/2025/05/rollout-b.jsonl", std::string(5000, 'b'));
    // The modes set below are looser than those expected in the copy. 0600 and 0700 there thus
    // prove that the archive chose them and did not carry them over.
    TempHome::writeAt(codex / "session_index.jsonl", "index\n");
    ::chmod((codex / "session_index.jsonl").c_str(), 0644);
    ::chmod((codex / "sessions/2025").c_str(), 0755);
    return Store{codex / "sessions", codex / "session_index.jsonl"};
}

// A database in WAL mode whose rows are still in its write-ahead log: the
// connection stays open (or closes without a checkpoint) so nothing reaches
// the main file.
class WalDatabase {
public:
    WalDatabase(const fs::path& path, int rows)
        : path_(path) {
        // SQLite creates the database file but not the folders above it.
        fs::create_directories(path.parent_path());
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        // The two settings after this one only mean something in WAL mode, and all of them must be
        // in place before the first write, or pages could reach the main file. The table itself is
        // created afterwards, so even its definition exists only in the log.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA wal_autocheckpoint=0");
        // By default the last connection to close moves the log into the main file and deletes it.
        // Turning that off lets a test close the database and still find the rows in the log.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        exec("CREATE TABLE threads(id INTEGER PRIMARY KEY, title TEXT)");
        // One transaction for all rows, so they reach the log in a single commit.
        exec("BEGIN");
        for (int i = 0; i < rows; ++i) {
            exec("INSERT INTO threads(title) VALUES ('thread " + std::to_string(i) + "')");
        }
        exec("COMMIT");
    }
    ~WalDatabase() { close(); }
    // The object owns the connection; a copy would close the same handle a second time.
    WalDatabase(const WalDatabase&) = delete;
    WalDatabase& operator=(const WalDatabase&) = delete;

    void exec(const std::string& sql) {
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
    }
    // May be called more than once: the handle is cleared, so the destructor does nothing after an
    // explicit close.
    void close() {
        if (db_ != nullptr) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }

private:
    fs::path path_;
    sqlite3* db_ = nullptr;
};

// Returns -1 when the file cannot be opened or has no `threads` table, which keeps "unreadable"
// apart from an empty table. It opens read-only, so counting adds no rows and creates no missing
// database.
std::int64_t countRows(const fs::path& path) {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM threads", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        // Finalizing comes before closing, as a connection with a live statement refuses to close.
        // Both calls accept null, so the failure paths need no branches of their own.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// -1 stands for a missing file, as distinct from 0 for an empty one. lstat does not follow links,
// so a link would report its own size.
std::int64_t sizeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

TEST(RecoveryCopy, FinishedCopyMirrorsTheHomeFolderPrivatelyAndLiesInTheTrash) {
    TempHome t;
    const Store store = makeStore(t);
    // Groups and sources need not match: these groups name two single files, while the sources are
    // the whole sessions folder and the index.
    const std::vector<CleanupGroup> groups = {
        sessionGroup(store.sessions / "2025/05/rollout-a.jsonl",
                     "0196a0b2-0000-7000-8000-000000000001"),
        sessionGroup(store.sessions / "2025/05/rollout-b.jsonl",
                     "0196a0b2-0000-7000-8000-000000000002")};
    // Given in descending order; copied in ascending order, recorded as given.
    const std::vector<fs::path> sources = {store.sessions, store.index};
    // The times taken before and after the call bracket it, so the dates in the record and the
    // receipt can be checked without a fixed clock.
    const Date before = Date::now();
    const TrashReceipt receipt = Archive::create("Codex", groups, sources, t.home());
    const Date after = Date::now();

    const fs::path copy = receipt.trashPath.text();
    EXPECT_EQ(copy.parent_path(), t.dataHome() / "Trash/files");
    const std::string name = copy.filename().string();
    // The prefix has 23 characters and the identifier 36, so the name has 59. The length is
    // asserted first because the later checks cut the name at position 23.
    ASSERT_EQ(name.size(), std::string("Dornave-Codex-Recovery-").size() + 36) << name;
    EXPECT_EQ(name.rfind("Dornave-Codex-Recovery-", 0), 0u);
    EXPECT_TRUE(Uuid::parse(name.substr(23)).has_value());
    // Parsing and printing again must give the same text, which fixes the spelling and not only
    // the validity.
    EXPECT_EQ(name.substr(23), Uuid::parse(name.substr(23))->toString()); // upper case
    EXPECT_TRUE(fs::exists(t.dataHome() / "Trash/info" / (name + ".trashinfo")));

    EXPECT_EQ(layoutOf(copy), (std::set<std::string>{
                                  ".codex/",
                                  ".codex/session_index.jsonl",
                                  ".codex/sessions/",
                                  ".codex/sessions/2025/",
                                  ".codex/sessions/2025/05/",
                                  ".codex/sessions/2025/05/rollout-a.jsonl",
                                  ".codex/sessions/2025/05/rollout-b.jsonl",
                                  "RECOVERY.json",
                                  "Read me.txt",
                              }));
    EXPECT_EQ(testing::permissions(copy), 0700u);
    // Covers the record and the guide as well as the copied files, so nothing in the copy can be
    // read by other users.
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        EXPECT_EQ(testing::permissions(entry.path()), entry.is_directory() ? 0700u : 0600u)
            << entry.path();
    }
    EXPECT_EQ(testing::readFile(copy / ".codex/sessions/2025/05/rollout-b.jsonl"),
              std::string(5000, 'b'));
    EXPECT_EQ(testing::readFile(copy / ".codex/session_index.jsonl"), "index\n");
    EXPECT_EQ(testing::readFile(copy / "Read me.txt"), Archive::kGuide);

    const std::string recordText = testing::readFile(copy / "RECOVERY.json");
    const Json record = Json::parse(recordText);
    // Comparing the complete set of keys catches a field that was added or renamed; decoding alone
    // need not notice an extra one.
    std::set<std::string> keys;
    for (const auto& [key, value] : record.items()) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"owner", "selectedItems", "originalPaths", "created",
                                           "recovery"}));
    const auto details = stored::decode<Archive::Details>(recordText);
    EXPECT_EQ(details.owner, "Codex");
    EXPECT_EQ(details.selectedItems, (std::vector<std::string>{groups[0].id(), groups[1].id()}));
    // The record keeps the sources as full paths in the order given, although the index is copied
    // first: "session_index.jsonl" sorts before "sessions" because an underscore comes before the
    // letter s.
    EXPECT_EQ(details.originalPaths,
              (std::vector<std::string>{store.sessions.native(), store.index.native()}));
    EXPECT_GE(details.created, before);
    EXPECT_LE(details.created, after);
    EXPECT_EQ(details.recovery, Archive::kRecoveryWarning);

    EXPECT_EQ(receipt.operation, "Codex recovery copy \u00B7 2 selected items");
    // The receipt has room for one path and takes the first source as given, not the first one
    // copied.
    EXPECT_EQ(receipt.originalPath, store.sessions.native());
    EXPECT_FALSE(receipt.identity.has_value());
    EXPECT_FALSE(receipt.restoredAt.has_value());
    EXPECT_FALSE(receipt.cleanup.has_value());
    // The size is measured on the finished copy, so it includes the record and the guide and is
    // larger than the sources alone.
    EXPECT_EQ(receipt.bytes, CleanupDiscovery::measure(copy, CleanupDiscovery::kNoEntryLimit,
                                                       CleanupDiscovery::kDistantFuture, false)
                                 .bytes);
    // The record is written before the receipt is made, hence its date cannot be later than the
    // receipt's.
    EXPECT_GE(receipt.date, details.created);
    EXPECT_LE(receipt.date, after);

    EXPECT_EQ(Archive::stagingRoot(t.home()), t.dataHome() / "Dornave/RecoveryStaging");
    // The staging root outlives the run, private and empty, ready for the next copy.
    EXPECT_EQ(entriesIn(Archive::stagingRoot(t.home())), std::set<std::string>{});
    EXPECT_EQ(testing::permissions(Archive::stagingRoot(t.home())), 0700u);
    // The sources are only read.
    EXPECT_EQ(testing::readFile(store.index), "index\n");
    EXPECT_EQ(testing::permissions(store.index), 0644u);
}

TEST(RecoveryCopy, DuplicateAndEmptySourcesAndGroups) {
    TempHome t;
    const Store store = makeStore(t);
    // The same source twice is copied once and is no error, unlike a source inside another source.
    // The record still lists both, and the receipt says 0 items because it counts groups and not
    // sources.
    const TrashReceipt twice = Archive::create("Codex", {}, {store.index, store.index}, t.home());
    EXPECT_EQ(layoutOf(twice.trashPath.text()),
              (std::set<std::string>{".codex/", ".codex/session_index.jsonl", "RECOVERY.json",
                                     "Read me.txt"}));
    const auto record = stored::decode<Archive::Details>(
        testing::readFile(fs::path(twice.trashPath.text()) / "RECOVERY.json"));
    EXPECT_EQ(record.originalPaths, (std::vector<std::string>{store.index, store.index}));
    EXPECT_EQ(record.selectedItems, std::vector<std::string>{});
    EXPECT_EQ(twice.operation, "Codex recovery copy \u00B7 0 selected items");

    // Without sources the copy consists of the record and the guide alone, and the receipt falls
    // back to the home folder as the original path.
    const TrashReceipt none = Archive::create("Git", {}, {}, t.home());
    EXPECT_EQ(layoutOf(none.trashPath.text()),
              (std::set<std::string>{"RECOVERY.json", "Read me.txt"}));
    EXPECT_EQ(none.originalPath, t.home().native());
    EXPECT_EQ(entriesIn(Archive::stagingRoot(t.home())), std::set<std::string>{});
}

// Rows that only the write-ahead log holds reach the copy through the
// database, whether the owning tool still has it open or closed it without a
// checkpoint; the source and its log stay as they were (run as root, this also
// shows that opening the log leaves its change time alone).
TEST(RecoveryCopy, DatabaseCopyHoldsRowsNotYetCheckpointed) {
    for (const bool ownerStillOpen : {true, false}) {
        SCOPED_TRACE(ownerStillOpen ? "owner open" : "owner closed");
        TempHome t;
        const fs::path db = t.home() / ".codex/state_5.sqlite";
        // Declared after the temporary home, so the connection is closed before the folder under
        // it is removed.
        WalDatabase owner(db, 250);
        if (!ownerStillOpen) {
            owner.close();
        }
        // Read after the optional close, since this is the state the copy must leave alone. A size
        // above zero also proves that closing did not empty the log.
        const std::int64_t walBytes = sizeOf(fs::path(db.native() + "-wal"));
        ASSERT_GT(walBytes, 0);
        const std::int64_t mainBytes = sizeOf(db);
        // The main file alone knows nothing of them: a file copy would lose them.
        fs::copy_file(db, t.path() / "main-only.sqlite");
        // -1 and not 0, because the main file lacks even the table.
        ASSERT_EQ(countRows(t.path() / "main-only.sqlite"), -1);

        const TrashReceipt receipt = Archive::create("Codex", {}, {db}, t.home());
        const fs::path copy = fs::path(receipt.trashPath.text()) / ".codex/state_5.sqlite";
        EXPECT_EQ(testing::permissions(copy), 0600u);
        // Looked at before the rows are counted, since opening a database can create files beside
        // it. The copy must be complete in one file, with no log that could get separated from it.
        EXPECT_EQ(entriesIn(copy.parent_path()), std::set<std::string>{"state_5.sqlite"});
        EXPECT_EQ(countRows(copy), 250);
        // An unchanged log and main file show that reading the source did not checkpoint it.
        EXPECT_EQ(sizeOf(fs::path(db.native() + "-wal")), walBytes);
        EXPECT_EQ(sizeOf(db), mainBytes);
        EXPECT_EQ(entriesIn(Archive::stagingRoot(t.home())), std::set<std::string>{});
    }
}

// A name whose extension differs in case is no database: copied as a file.
TEST(RecoveryCopy, UpperCaseExtensionIsCopiedAsAFile) {
    TempHome t;
    // The text is no valid database, so a copy through SQLite would fail. A success with the same
    // bytes shows that the file went the ordinary way.
    const fs::path file = t.write("home/.codex/state_5.SQLITE", "not really a database");
    TempHome::writeAt(file.native() + "-wal", "ignored");
    const TrashReceipt receipt = Archive::create("Codex", {}, {file}, t.home());
    EXPECT_EQ(testing::readFile(fs::path(receipt.trashPath.text()) / ".codex/state_5.SQLITE"),
              "not really a database");
}

TEST(RecoveryCopy, EveryTransferMethodCopiesTheSameBytes) {
    TempHome t;
    // 3 * 1048576 + 12345 = 3158073 bytes, more than one block and not a whole number of MiB, so a
    // short last block has to be handled too.
    std::string bytes(3 * (1 << 20) + 12345, '\0');
    // The fixed seed gives the same bytes on each run, and random contents reveal a block that is
    // lost, repeated or put in the wrong place, which uniform bytes would hide.
    std::mt19937 random(7);
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    const fs::path blob = t.write("home/.ollama/models/blobs/sha256-1", bytes);
    struct Case {
        bool noClone;
        bool noCopyRange;
    };
    // The seams remove the faster methods step by step: nothing barred, then no cloning, then no
    // copy_file_range either, which leaves plain reading and writing. Which method the first case
    // ends up using depends on the file system.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.noClone) + std::to_string(c.noCopyRange));
        Archive::testing::Seams seams;
        seams.noClone = c.noClone;
        seams.noCopyRange = c.noCopyRange;
        // Must stay alive during the create call. It ends with the loop pass, so each case starts
        // from its own settings.
        const Archive::testing::ScopedSeams scoped(std::move(seams));
        const TrashReceipt receipt = Archive::create("Ollama", {}, {blob}, t.home());
        EXPECT_EQ(
            testing::readFile(fs::path(receipt.trashPath.text()) / ".ollama/models/blobs/sha256-1"),
            bytes);
    }
}

// --- refusals ------------------------------------------------------------------

struct Refusal {
    std::string name;
    // Builds the scene in the home it is given and returns the sources for the call. It runs once
    // per case, in a fresh home.
    std::function<std::vector<fs::path>(TempHome&)> arrange;
    std::string outcome;
};

TEST(RecoveryCopy, RefusalsLeaveNothingBehind) {
    const std::string outside = unsafeOutcome(Archive::kOutsideSentence);
    const std::vector<Refusal> cases = {
        {"a source outside the home folder",
         [](TempHome& t) -> std::vector<fs::path> {
             // The second source is fine, which shows that one bad source refuses the whole run
             // and the good one is not copied alone.
             return {t.write("elsewhere/notes.txt", "x"), makeStore(t).index};
         },
         outside},
        {"the home folder itself", [](TempHome& t) -> std::vector<fs::path> { return {t.home()}; },
         outside},
        {"auth.json",
         [](TempHome& t) -> std::vector<fs::path> {
             // This file does lie in the home folder; it is refused by its name, with the same
             // sentence as a path outside.
             return {makeStore(t).index, t.write("home/.codex/auth.json", "{}")};
         },
         outside},
        {"a link as the source",
         [](TempHome& t) -> std::vector<fs::path> {
             const Store s = makeStore(t);
             // The link points to a file that would be accepted under its own path, so the refusal
             // concerns the link and not its target.
             fs::create_symlink(s.index, t.home() / ".codex/linked.jsonl");
             return {t.home() / ".codex/linked.jsonl"};
         },
         unsafeOutcome(testing::kSymlinkSentence)},
        {"a link inside a folder source",
         [](TempHome& t) -> std::vector<fs::path> {
             const Store s = makeStore(t);
             // A link found below a source gets a different sentence from a link given as the
             // source itself.
             fs::create_symlink(s.index, s.sessions / "2025/link.jsonl");
             return {s.index, s.sessions};
         },
         unsafeOutcome(Archive::kLinkedOrSpecialSentence)},
        {"a named pipe inside a folder source",
         [](TempHome& t) -> std::vector<fs::path> {
             const Store s = makeStore(t);
             // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
             // returns a value.
             EXPECT_EQ(::mkfifo((s.sessions / "2025/pipe").c_str(), 0600), 0);
             return {s.sessions};
         },
         // The measurement stops at the pipe, so the copy never starts.
         unsafeOutcome(Archive::kSourceIncompleteSentence)},
        {"a source inside another source",
         [](TempHome& t) -> std::vector<fs::path> {
             const Store s = makeStore(t);
             // Sources are copied in ascending order, so the folder goes first and brings
             // rollout-a.jsonl along. When that file's own turn comes, its place is taken and the
             // copy stops with EEXIST instead of overwriting it.
             return {s.sessions / "2025/05/rollout-a.jsonl", s.sessions};
         },
         testing::platformOutcome(EEXIST)},
        {"a missing source",
         [](TempHome& t) -> std::vector<fs::path> {
             return {makeStore(t).index, t.home() / ".codex/gone.jsonl"};
         },
         testing::platformOutcome(ENOENT)},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome t;
        const std::vector<fs::path> sources = c.arrange(t);
        // The outcome is a text that names the error and its sentence, so one comparison covers
        // return, refusal and system error alike.
        EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, sources, t.home()); }), c.outcome);
        expectNothingLeft(t);
    }
}

TEST(RecoveryCopy, SocketInsideAFolderSourceIsRefused) {
    TempHome t;
    const Store s = makeStore(t);
    const fs::path socketPath = s.sessions / "s.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket address holds only a short path, and the temporary folder's name adds to its
    // length. Too long a path must end the test here, before it is copied into the fixed array.
    ASSERT_LT(socketPath.native().size(), sizeof(address.sun_path));
    // `copy` writes no terminating zero; the address was zeroed when it was declared, and the size
    // check leaves room for at least one zero byte.
    socketPath.native().copy(address.sun_path, socketPath.native().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Only the refusal is required here, not a particular sentence.
    EXPECT_NE(outcomeOf([&] { Archive::create("Codex", {}, {s.sessions}, t.home()); }),
              testing::kOk);
    ::close(fd);
    expectNothingLeft(t);
}

TEST(RecoveryCopy, SourceThatChangesDuringTheCopyIsRefused) {
    struct Case {
        std::string name;
        // Changes something once the given source has been copied.
        std::function<void(const fs::path& copied, const Store&, WalDatabase&)> change;
    };
    // The copy order is logs_2.sqlite, session_index.jsonl, sessions. The hook runs after each
    // source, so every change first tests for the path it waits for and happens at a known moment.
    const std::vector<Case> cases = {
        {"the source just copied",
         [](const fs::path& copied, const Store& s, WalDatabase&) {
             if (copied == s.index) {
                 // The file grows from 6 to 13 bytes right after it was copied, so the copy no
                 // longer matches the source.
                 TempHome::writeAt(s.index, "index, grown\n");
             }
         }},
        {"a file inside a folder source",
         [](const fs::path& copied, const Store& s, WalDatabase&) {
             if (copied == s.sessions) {
                 // No existing file is touched; a new one two levels down is enough, so a folder
                 // has to be compared with everything below it.
                 TempHome::writeAt(s.sessions / "2025/05/rollout-c.jsonl", "new");
             }
         }},
        {"a source copied earlier",
         [](const fs::path& copied, const Store& s, WalDatabase&) {
             if (copied == s.sessions) { // copied after the index
                 // By now the index was copied two steps into the run and the folder after it.
                 // Comparing a source only right after its own copy would miss this change, so all
                 // sources must be looked at again at the end.
                 TempHome::writeAt(s.index, "index, grown\n");
             }
         }},
        {"a database's write-ahead log",
         [](const fs::path& copied, const Store& s, WalDatabase& owner) {
             if (copied == s.sessions) { // copied after the database
                 // With checkpoints turned off, the new row lands in the log and the main file
                 // stays the same. The comparison must therefore include the log.
                 owner.exec("INSERT INTO threads(title) VALUES ('late')");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome t;
        const Store store = makeStore(t);
        const fs::path db = t.home() / ".codex/logs_2.sqlite";
        WalDatabase owner(db, 3);
        Archive::testing::Seams seams;
        // The hook refers to local variables, which is fine because they are declared before
        // `scoped` and so outlive it.
        seams.afterSourceCopied = [&](const fs::path& copied) { c.change(copied, store, owner); };
        const Archive::testing::ScopedSeams scoped(std::move(seams));
        EXPECT_EQ(outcomeOf([&] {
                      Archive::create("Codex", {}, {store.sessions, store.index, db}, t.home());
                  }),
                  testing::kChanged);
        expectNothingLeft(t);
    }
}

TEST(RecoveryCopy, StagingFolderThatIsNotPrivateIsRefused) {
    // Access for the group or for others is enough to refuse, down to the single execute bit in
    // 0701. The trace shows the mode in decimal, 0755 as 493.
    for (const mode_t mode : {0755, 0750, 0701}) {
        SCOPED_TRACE(mode);
        TempHome t;
        const Store store = makeStore(t);
        const fs::path staging = Archive::stagingRoot(t.home());
        fs::create_directories(staging);
        // Set explicitly, because the mode given at creation depends on the process's umask.
        ASSERT_EQ(::chmod(staging.c_str(), mode), 0);
        EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, {store.index}, t.home()); }),
                  unsafeOutcome(Archive::kStagingNotPrivateSentence));
        EXPECT_EQ(testing::permissions(staging), static_cast<unsigned>(mode)); // never changed
        expectNothingLeft(t);
    }
}

TEST(RecoveryCopy, StagingFolderOfAnotherUserIsRefused) {
    // Skipped and not failed for ordinary users, who cannot give a folder away.
    if (::getuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    TempHome t;
    const Store store = makeStore(t);
    const fs::path staging = Archive::stagingRoot(t.home());
    fs::create_directories(staging);
    // With the mode correct, the owner is the only thing wrong. Root could write into the folder
    // regardless, so the refusal has to come from comparing owners.
    ASSERT_EQ(::chmod(staging.c_str(), 0700), 0);
    ASSERT_EQ(::chown(staging.c_str(), 65534, 65534), 0);
    EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, {store.index}, t.home()); }),
              unsafeOutcome(Archive::kStagingNotPrivateSentence));
    expectNothingLeft(t);
}

TEST(RecoveryCopy, StagingLevelsAreCreatedPrivateAndNeverThroughALink) {
    TempHome t;
    const Store store = makeStore(t);
    // Levels that exist keep their modes; the ones created here are 0700.
    fs::create_directories(t.dataHome());
    ::chmod(t.dataHome().c_str(), 0755);
    Archive::create("Codex", {}, {store.index}, t.home());
    EXPECT_EQ(testing::permissions(t.dataHome()), 0755u);
    EXPECT_EQ(testing::permissions(t.dataHome() / "Dornave"), 0700u);
    EXPECT_EQ(testing::permissions(t.dataHome() / "Dornave/RecoveryStaging"), 0700u);

    TempHome u;
    const Store other = makeStore(u);
    const fs::path elsewhere = u.mkdir("elsewhere");
    fs::create_directories(u.dataHome());
    // The link stands at a middle level of the staging path. Nothing may appear in its target, so
    // the link must be noticed before the next level is created.
    fs::create_directory_symlink(elsewhere, u.dataHome() / "Dornave");
    EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, {other.index}, u.home()); }),
              unsafeOutcome(testing::kSymlinkSentence));
    EXPECT_EQ(entriesIn(elsewhere), std::set<std::string>{});

    TempHome v;
    const Store third = makeStore(v);
    // A plain file where a folder is needed is refused too, with another sentence than a link.
    v.write("home/.local/share/Dornave", "a file");
    EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, {third.index}, v.home()); }),
              unsafeOutcome(testing::kScanScopeSentence));
}

TEST(RecoveryCopy, HomeFolderAndOwnerAreChecked) {
    TempHome t;
    const Store store = makeStore(t);
    fs::create_directory_symlink(t.home(), t.path() / "linked-home");
    // No sources are given, so only the home folder itself can cause the refusal. The link leads
    // to a valid home, and still it is not followed.
    EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, {}, t.path() / "linked-home"); }),
              unsafeOutcome(testing::kSymlinkSentence));
    EXPECT_EQ(outcomeOf([&] { Archive::create("Codex", {}, {}, t.path() / "no-such-home"); }),
              unsafeOutcome(testing::kScanScopeSentence));
    // The owner becomes part of the copy's folder name, so one that contains a path step is
    // refused.
    EXPECT_EQ(outcomeOf([&] { Archive::create("../Codex", {}, {store.index}, t.home()); }),
              "DornaveError: " + std::string(DornaveError::invalidReport().what()));
    // None of the three calls got as far as creating the staging folders: home and owner are
    // checked first. The linked home would have shown up here too, as it leads to this same
    // folder.
    EXPECT_FALSE(fs::exists(t.dataHome() / "Dornave"));
}

TEST(RecoveryCopy, CancelledRunLeavesNothingBehind) {
    TempHome t;
    const Store store = makeStore(t);
    std::stop_source stop;
    // Stopped before the call starts, so the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_EQ(
        outcomeOf([&] {
            Archive::create("Codex", {}, {store.index, store.sessions}, t.home(), stop.get_token());
        }),
        testing::kCancelled);
    expectNothingLeft(t);
}

// --- free space -------------------------------------------------------------------

TEST(RecoveryCopy, CopyThatCannotBeClonedNeedsItsSizePlusAMarginFree) {
    TempHome t;
    const Store store = makeStore(t);
    const fs::path db = t.home() / ".codex/state_5.sqlite";
    WalDatabase owner(db, 10);
    // The 6 bytes are the index file, and the database counts with its log, because the rows in
    // the log end up in the copy as well.
    const std::int64_t size = 6 + sizeOf(db) + sizeOf(fs::path(db.native() + "-wal"));
    // One byte below the requirement marks the edge, and zero covers a full drive.
    for (const std::int64_t free : {size + Archive::kFreeSpaceMargin - 1, std::int64_t{0}}) {
        Archive::testing::Seams seams;
        // Cloning has to be off, since the free space is demanded of a copy that must really write
        // its bytes.
        seams.noClone = true;
        seams.freeBytes = [free](int) { return free; };
        const Archive::testing::ScopedSeams scoped(std::move(seams));
        EXPECT_EQ(outcomeOf([&] {
                      Archive::create("Codex", {}, {store.index, db}, t.home());
                  }),
                  unsafeOutcome(Archive::kNotEnoughSpaceSentence));
        expectNothingLeft(t);
    }
    Archive::testing::Seams seams;
    seams.noClone = true;
    // Exactly the size plus the margin is enough, so the limit is inclusive. This also shows that
    // the database's shared-memory file, present while the owner is open, is not counted.
    seams.freeBytes = [size](int) { return size + Archive::kFreeSpaceMargin; };
    const Archive::testing::ScopedSeams scoped(std::move(seams));
    EXPECT_EQ(outcomeOf([&] {
                  Archive::create("Codex", {}, {store.index, db}, t.home());
              }),
              testing::kOk);
}

TEST(RecoveryCopy, CopyOntoASmallDriveIsRefusedBeforeCopying) {
    TempHome t;
    const Store store = makeStore(t);
    // The mount exists only inside the namespace, so the checks run in there and report by text:
    // empty means success, a "skip:" prefix means that mounting was not possible, and other text
    // describes a failure.
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        // The data home, and with it the staging root and the Trash, on a
        // small drive of its own that cannot clone.
        fs::create_directories(t.dataHome());
        // The sources hold little more than 5000 bytes and would fit easily into 8 MiB; it is the
        // margin on top that this drive cannot offer. No seams are set, so the real free space is
        // what gets asked for.
        if (::mount("dornave-test", t.dataHome().c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0) {
            return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
        }
        const std::string outcome =
            outcomeOf([&] { Archive::create("Codex", {}, {store.sessions}, t.home()); });
        if (outcome != unsafeOutcome(Archive::kNotEnoughSpaceSentence)) {
            return "outcome: " + outcome;
        }
        // Only looked at after the expected refusal, and inside the namespace, where the small
        // drive can be seen.
        if (!entriesIn(Archive::stagingRoot(t.home())).empty() ||
            !entriesIn(t.dataHome() / "Trash/files").empty()) {
            return "something was left behind";
        }
        return {};
    });
    if (result.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace dornave
