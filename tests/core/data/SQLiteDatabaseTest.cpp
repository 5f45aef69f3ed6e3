/*
 * Tests the SQLite wrapper against real database files: opening, preparing and stepping
 * statements, binding, cancelling, waiting for locks and backing up. Most tests start from a table
 * of 2000 known rows, so the expected counts and sums follow by arithmetic. Timing is steered from
 * inside a query: a recursive SELECT without an end calls a registered SQL function, which runs an
 * action of the test at row 1000. Failures are caught as values, so that the error code and the
 * message can both be checked.
 */
#include "data/SQLiteDatabase.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// A query that never ends on its own: every row calls tick(x), which runs the
// test's action once x reaches 1000, and keeps the row.
constexpr const char* kEndlessQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
    "SELECT count(*) FROM c WHERE tick(x)";

// The action runs inside SQLite's step, on the thread that executes the query.
struct Tick {
    std::function<void()> action;
};

// The pointer given at registration comes back as user data. The comparison is for equality, so
// the action fires once per run of the query, at x = 1000, and not for the rows after it.
// Returning 1 makes the WHERE clause true.
void tick(sqlite3_context* context, int, sqlite3_value** values) {
    auto* state = static_cast<Tick*>(sqlite3_user_data(context));
    if (sqlite3_value_int64(values[0]) == 1000) {
        state->action();
    }
    sqlite3_result_int(context, 1);
}

// SQLite stores only the address of the state and gets no destructor for it, so the state has to
// outlive any query that calls tick. It also means a test can replace the action later without
// registering the function again.
void installTick(SQLiteDatabase& database, Tick& state) {
    ASSERT_EQ(sqlite3_create_function(database.handle(), "tick", 1, SQLITE_UTF8, &state, &tick,
                                      nullptr, nullptr),
              SQLITE_OK);
}

// Reads the first column of the first row as text, so numbers are compared as strings such as
// "1999". The statement is gone again on return and leaves no open read behind.
std::string scalarText(const std::shared_ptr<SQLiteDatabase>& database, const std::string& sql) {
    SQLiteStatement statement(database, sql);
    EXPECT_TRUE(statement.step());
    return statement.columnText(0);
}

// Turns the expected exception into a value. If nothing is thrown, the test is marked as failed
// and an error with code 0 is returned, so the caller's checks can still run. Exceptions of
// another type pass through.
template <class F>
SQLiteError sqliteErrorOf(F&& call) {
    try {
        call();
    } catch (const SQLiteError& error) {
        return error;
    }
    ADD_FAILURE() << "no SQLiteError was thrown";
    return SQLiteError(0, "");
}

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return temp.path() / name; }

    // Creates t with x from 1 to 2000 and y as "row 1" to "row 2000". The flag false opens the
    // file for writing and creates it when missing.
    std::shared_ptr<SQLiteDatabase> sample(const std::string& name = "source.sqlite") {
        auto database = SQLiteDatabase::open(path(name), false);
        database->execute("CREATE TABLE t(x INTEGER, y TEXT);"
                          "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c "
                          "WHERE n<2000) INSERT INTO t SELECT n, printf('row %d', n) FROM c;");
        return database;
    }

    // GoogleTest builds a new fixture for each test, so the same file names can be used again
    // without one test seeing another's database.
    TempHome temp;
};

TEST_F(SQLiteDatabaseTest, MissingFileFailsReadOnlyAndIsCreatedReadWrite) {
    // The failed open carries a code but an empty message, yet what() must still have text to
    // show.
    const SQLiteError error = sqliteErrorOf([&] { SQLiteDatabase(path("missing.sqlite"), true); });
    EXPECT_EQ(error.code(), SQLITE_CANTOPEN);
    EXPECT_EQ(error.message(), "");
    EXPECT_NE(std::string(error.what()), "");
    // A read-only open must not leave an empty database behind.
    EXPECT_FALSE(fs::exists(path("missing.sqlite")));

    { SQLiteDatabase created(path("missing.sqlite"), false); }
    EXPECT_TRUE(fs::exists(path("missing.sqlite")));
}

TEST_F(SQLiteDatabaseTest, BadSqlCarriesTheLibrarysOwnMessage) {
    auto database = sample();
    struct Case {
        const char* sql;
        const char* expected;
    };
    // For blank text or a lone comment SQLite's prepare succeeds and hands back no statement, so
    // the wrapper has to raise the error itself.
    const std::vector<Case> cases = {
        {"SELEC 1", "syntax error"},
        {"SELECT missing FROM t", "no such column: missing"},
        {"-- only a comment", "holds no statement"},
        {"   ", "holds no statement"},
    };
    for (const auto& c : cases) {
        const SQLiteError error = sqliteErrorOf([&] { SQLiteStatement(database, c.sql); });
        EXPECT_NE(error.code(), SQLITE_OK) << c.sql;
        EXPECT_NE(error.message().find(c.expected), std::string::npos)
            << c.sql << ": " << error.message();
        // "not an error" is SQLite's text for a success code. It would show up if the message were
        // taken from the connection after a prepare that had nothing to compile.
        EXPECT_EQ(error.message().find("not an error"), std::string::npos) << c.sql;
    }
    const SQLiteError failedRun = sqliteErrorOf([&] { database->execute("INSERT INTO nope"); });
    EXPECT_EQ(failedRun.code(), SQLITE_ERROR);
    EXPECT_EQ(std::string(failedRun.what()), failedRun.message());
    // The connection still reports the failure, as no other call has been made on it since.
    EXPECT_EQ(database->error().code(), SQLITE_ERROR);
}

TEST_F(SQLiteDatabaseTest, StatementPreparesTheFirstOfTwoAndExecuteRunsBoth) {
    auto database = sample();
    {
        // If the second DELETE ran as well, the count below would be 0 instead of 1999.
        SQLiteStatement first(database, "DELETE FROM t WHERE x=1; DELETE FROM t");
        // A DELETE returns no rows, so the first step already reports the end.
        EXPECT_FALSE(first.step());
    }
    EXPECT_EQ(scalarText(database, "SELECT count(*) FROM t"), "1999");
    // Two more rows go, from 1999 to 1997, which shows that both statements ran.
    database->execute("DELETE FROM t WHERE x=2; DELETE FROM t WHERE x=3");
    EXPECT_EQ(scalarText(database, "SELECT count(*) FROM t"), "1997");
}

TEST_F(SQLiteDatabaseTest, EmptyTextAndEmptyBlobAreValuesNotNull) {
    auto database = SQLiteDatabase::open(path("bind.sqlite"), false);
    SQLiteStatement statement(database, "SELECT typeof(?1), ?1 IS NULL, typeof(?2), ?2 IS NULL, "
                                        "length(?2), ?3 + 1");
    // A default string_view has a null data pointer, and SQLite binds NULL for a null pointer. The
    // wrapper has to turn this into empty text, and the empty span after it into an empty blob.
    statement.bind(std::string_view(), 1);
    statement.bind(std::span<const std::uint8_t>(), 2);
    // This is 2^53 + 1, which a double cannot hold. Passing through one would give ...992, so the
    // sum ...994 proves that the value stays a 64-bit integer.
    statement.bind(std::int64_t{9'007'199'254'740'993}, 3);
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.columnText(0), "text");
    EXPECT_EQ(statement.columnInt64(1), 0);
    EXPECT_EQ(statement.columnText(2), "blob");
    EXPECT_EQ(statement.columnInt64(3), 0);
    EXPECT_EQ(statement.columnInt64(4), 0);
    EXPECT_EQ(statement.columnInt64(5), 9'007'199'254'740'994);

    // Bound values are copies: the caller's buffer may go at once.
    statement.reset();
    {
        // The buffers are overwritten and then destroyed before the step, so the statement must
        // not depend on them any more.
        std::string text = "kept";
        std::vector<std::uint8_t> bytes = {1, 2, 3};
        statement.bind(text, 1);
        statement.bind(bytes, 2);
        text.assign("gone");
        bytes.assign(3, 0);
    }
    statement.bindNull(3);
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.columnText(0), "text");
    EXPECT_EQ(statement.columnInt64(4), 3);
    // NULL + 1 is NULL, so the earlier integer bound to the third parameter is really gone.
    EXPECT_TRUE(statement.columnIsNull(5));
}

TEST_F(SQLiteDatabaseTest, CancellationEndsALongQueryWithCancelled) {
    auto database = SQLiteDatabase::open(path("cancel.sqlite"), false);
    std::stop_source source;
    // The stop is requested from within the running query, so it reaches a call that is already
    // under way and not one that checks the token first.
    Tick state{[&] { source.request_stop(); }};
    installTick(*database, state);

    EXPECT_THROW(database->execute(kEndlessQuery, source.get_token()), Cancelled);
    SQLiteStatement statement(database, kEndlessQuery);
    // A stop source cannot be reset, so the second query needs one of its own; reusing the first
    // would cancel it before its first row.
    std::stop_source second;
    // Only the action is replaced, as the function registered above still points at this state.
    state.action = [&] { second.request_stop(); };
    EXPECT_THROW(statement.step(second.get_token()), Cancelled);

    // The connection stays usable, and a call without a stop request runs.
    EXPECT_EQ(scalarText(database, "SELECT 1"), "1");
}

TEST_F(SQLiteDatabaseTest, CancellationFromAnotherThreadStopsTheQuery) {
    auto database = SQLiteDatabase::open(path("cancel.sqlite"), false);
    std::stop_source source;
    std::atomic<bool> running = false;
    Tick state{[&] { running = true; }};
    installTick(*database, state);
    // Waits until the query has reached row 1000 before asking it to stop, so the request comes
    // from another thread in the middle of the work. The flag is atomic because both threads use
    // it.
    std::jthread canceller([&] {
        while (!running) {
            std::this_thread::yield();
        }
        source.request_stop();
    });
    EXPECT_THROW(database->execute(kEndlessQuery, source.get_token()), Cancelled);
}

TEST_F(SQLiteDatabaseTest, InterruptWithoutCancellationIsTheDatabaseError) {
    auto database = SQLiteDatabase::open(path("interrupt.sqlite"), false);
    // Interrupts the connection directly while the stop token stays untouched. SQLite reports the
    // same code as it would for a cancellation, so the wrapper has to consult the token to tell
    // the two apart.
    Tick state{[&] { sqlite3_interrupt(database->handle()); }};
    installTick(*database, state);
    std::stop_source untouched;
    const SQLiteError error =
        sqliteErrorOf([&] { database->execute(kEndlessQuery, untouched.get_token()); });
    EXPECT_EQ(error.code(), SQLITE_INTERRUPT);
    EXPECT_EQ(error.message(), "interrupted");
}

TEST_F(SQLiteDatabaseTest, LockedDatabaseIsWaitedForUpToTheTimeout) {
    auto holder = sample();
    // The exclusive transaction keeps even readers out, so a plain SELECT is enough to meet the
    // lock.
    holder->execute("BEGIN EXCLUSIVE; INSERT INTO t VALUES(0, 'locked');");
    auto waiter = SQLiteDatabase::open(path("source.sqlite"), false);

    const auto started = std::chrono::steady_clock::now();
    const SQLiteError error = sqliteErrorOf([&] { waiter->execute("SELECT count(*) FROM t"); });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error.code(), SQLITE_BUSY);
    // The 100 ms of slack accepts a wait that ends slightly early, while a call that fails at once
    // still falls short.
    EXPECT_GE(waited, SQLiteDatabase::kBusyTimeout - std::chrono::milliseconds(100));

    // A lock released while the waiter waits lets its call through. On a
    // loaded machine the releasing thread may not run within the time-out, so
    // a few rounds are allowed; a waiter that does not wait fails them all.
    bool through = false;
    for (int round = 0; round < 5 && !through; ++round) {
        if (round > 0) {
            // The thread of the previous round was joined at the end of its scope, so its COMMIT
            // has run and a new transaction can begin.
            holder->execute("BEGIN EXCLUSIVE;");
        }
        // Holds the lock for another 200 ms while this thread already waits on the other
        // connection. Leaving the round joins the thread, even when the query throws.
        std::jthread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holder->execute("COMMIT");
        });
        try {
            // 2001 is the 2000 sample rows plus the row inserted under the lock, which the first
            // COMMIT made visible.
            through = scalarText(waiter, "SELECT count(*) FROM t") == "2001";
        } catch (const SQLiteError& e) {
            // Only a time-out may lead to another round; a different error ends the test.
            ASSERT_EQ(e.code(), SQLITE_BUSY);
        }
    }
    EXPECT_TRUE(through);
}

TEST_F(SQLiteDatabaseTest, BackupIsAVerifiedOwnerOnlyCopy) {
    auto source = sample();
    const fs::path copy = path("copies/copy.sqlite");
    fs::create_directories(copy.parent_path());
    // With the umask cleared, nothing but the mode chosen by backup() can keep group and others
    // out. The old mask is put back right after, since it applies to the whole process.
    const mode_t saved = ::umask(0);
    source->backup(copy);
    ::umask(saved);

    EXPECT_EQ(testing::permissions(copy), 0600u);
    auto copied = SQLiteDatabase::open(copy, true);
    // The sum of 1 to 2000 is 2000 × 2001 / 2 = 2,001,000, so a lost or altered x would show.
    EXPECT_EQ(scalarText(copied, "SELECT count(*) || ':' || sum(x) FROM t"), "2000:2001000");
    EXPECT_EQ(scalarText(copied, "PRAGMA quick_check"), "ok");
}

TEST_F(SQLiteDatabaseTest, BackupNeverWritesThroughSomethingThatExists) {
    auto source = sample();
    const fs::path existing = temp.write("existing.sqlite", "keep me");
    const fs::path target = temp.write("target", "the link's target");
    const fs::path link = path("link.sqlite");
    fs::create_symlink(target, link);

    // A regular file and a symbolic link are both refused with EEXIST. The contents are compared
    // afterwards, as an error alone would not prove that nothing had been written.
    for (const fs::path& destination : {existing, link}) {
        try {
            source->backup(destination);
            ADD_FAILURE() << destination << " was written";
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_EQ(error.code().value(), EEXIST) << destination;
        }
    }
    EXPECT_EQ(testing::readFile(existing), "keep me");
    EXPECT_EQ(testing::readFile(target), "the link's target");
}

TEST_F(SQLiteDatabaseTest, BackupOfACancelledTaskCopiesNothing) {
    auto source = sample();
    std::stop_source stop;
    // The stop is requested before the backup starts, so no page may be copied.
    stop.request_stop();
    EXPECT_THROW(source->backup(path("copy.sqlite"), stop.get_token()), Cancelled);
    // Reading the size would throw if the file were missing, so this also states that an empty
    // destination remains after a cancelled backup.
    EXPECT_EQ(fs::file_size(path("copy.sqlite")), 0u);
}

TEST_F(SQLiteDatabaseTest, BackupOfASourceThatStaysBusyTimesOut) {
    auto holder = sample();
    holder->execute("BEGIN EXCLUSIVE; INSERT INTO t VALUES(0, 'locked');");
    // A second connection to the same file meets the lock held by the first, and the 50 ms limit
    // keeps the test short.
    auto source = SQLiteDatabase::open(path("source.sqlite"), false);
    try {
        source->backup(path("copy.sqlite"), {}, std::chrono::milliseconds(50));
        ADD_FAILURE() << "the backup finished";
    } catch (const DornaveError& error) {
        // The caller sees the wrapper's own timed-out kind here and not SQLite's busy code.
        EXPECT_EQ(error.kind(), DornaveError::Kind::timedOut);
    }
}

TEST_F(SQLiteDatabaseTest, BackupThatFailsQuickCheckIsRefused) {
    {
        // The row is inserted while the column still accepts NULL, and only then is the stored
        // declaration rewritten. The scope closes this connection, so that the next one parses the
        // altered schema.
        auto source = SQLiteDatabase::open(path("damaged.sqlite"), false);
        // A NULL stored in a column the schema declares NOT NULL.
        source->execute("CREATE TABLE t(a); INSERT INTO t VALUES(NULL);"
                        "PRAGMA writable_schema=ON;"
                        "UPDATE sqlite_schema SET sql='CREATE TABLE t(a NOT NULL)' WHERE name='t';"
                        "PRAGMA writable_schema=OFF;");
    }
    auto source = SQLiteDatabase::open(path("damaged.sqlite"), true);
    const fs::path copy = path("copy.sqlite");
    try {
        // The file can be opened and its pages copied; the contradiction between row and schema
        // only surfaces when the finished copy is checked.
        source->backup(copy);
        ADD_FAILURE() << "the damaged copy was accepted";
    } catch (const DornaveError& error) {
        EXPECT_EQ(error.kind(), DornaveError::Kind::unsafePath);
        EXPECT_EQ(error.message(),
                  "The database recovery copy failed verification. Nothing was cleaned.");
    }
    // The partial copy stays for the caller to handle, still owner-only.
    EXPECT_TRUE(fs::exists(copy));
    // The mask 077 selects the bits of group and others, which must all be clear.
    EXPECT_EQ(testing::permissions(copy) & 077u, 0u);
}

TEST_F(SQLiteDatabaseTest, OutsideDatabaseIsReadOnlyUntrustedAndNotFollowedThroughALink) {
    // The returned connection is dropped at once, which closes it; only the file is needed.
    sample();
    const fs::path link = path("link.sqlite");
    fs::create_symlink(path("source.sqlite"), link);
    // The link leads to a valid database, so the refusal is about the link itself.
    EXPECT_EQ(sqliteErrorOf([&] { SQLiteDatabase::openOutside(link); }).code(), SQLITE_CANTOPEN);

    auto outside = SQLiteDatabase::openOutside(path("source.sqlite"));
    EXPECT_EQ(scalarText(outside, "SELECT count(*) FROM t"), "2000");
    EXPECT_EQ(scalarText(outside, "PRAGMA trusted_schema"), "0");
    EXPECT_EQ(sqliteErrorOf([&] { outside->execute("DELETE FROM t"); }).code(), SQLITE_READONLY);
    // Passing -1 asks for the setting without changing it. Starting from -1 also means a call that
    // wrote no answer could not pass for 1.
    int defensive = -1;
    sqlite3_db_config(outside->handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);
}

TEST_F(SQLiteDatabaseTest, StatementKeepsItsDatabaseOpen) {
    std::unique_ptr<SQLiteStatement> statement;
    {
        auto database = sample();
        // The statement shares ownership of the connection, so the database stays open when the
        // local pointer goes at the end of the scope.
        statement = std::make_unique<SQLiteStatement>(database, "SELECT y FROM t WHERE x=?");
    }
    statement->bind(std::int64_t{7}, 1);
    ASSERT_TRUE(statement->step());
    EXPECT_EQ(statement->columnText(0), "row 7");
    // One owner is left: the statement itself.
    EXPECT_EQ(statement->database().use_count(), 1);
}

} // namespace
} // namespace dornave
