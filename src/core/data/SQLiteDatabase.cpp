#include "data/SQLiteDatabase.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <thread>
#include <utility>

namespace dornave {

namespace fs = std::filesystem;

namespace {

// The library takes lengths as int. A size of 2147483648 would become negative in the cast, and
// for SQL and text a negative length means "read up to the first NUL".
constexpr std::size_t kMaxBoundBytes = std::numeric_limits<int>::max();
const char* const kBackupVerificationSentence =
    "The database recovery copy failed verification. Nothing was cleaned.";

// With code 14 and no message this gives "The database could not be opened (SQLite error 14:
// unable to open database file)."
std::string describe(int code, const std::string& message) {
    if (!message.empty()) {
        return message;
    }
    return "The database could not be opened (SQLite error " + std::to_string(code) + ": " +
           sqlite3_errstr(code) + ").";
}

// Both conditions matter: an interrupt nobody asked for through the token stays an ordinary error,
// and so does another failure that happens to coincide with a requested stop.
bool cancelledBy(int resultCode, const std::stop_token& stop) {
    return resultCode == SQLITE_INTERRUPT && stop.stop_requested();
}

} // namespace

// The description is built from the members, not the parameters, because `message` has been moved
// from by then. This relies on description_ being declared after code_ and message_.
SQLiteError::SQLiteError(int code, std::string message)
    : code_(code)
    , message_(std::move(message))
    , description_(describe(code_, message_)) {}

// Makes `stop` the token the progress handler consults while one call of the
// library runs, and restores the previous one afterwards.
class SQLiteDatabase::ActiveStop {
public:
    // Only the token's address is kept, so the token must outlive this guard. activeStop_ is
    // mutable, which lets the guard work on a const database.
    ActiveStop(const SQLiteDatabase& database, const std::stop_token& stop)
        : database_(database)
        , previous_(std::exchange(database_.activeStop_, &stop)) {}
    ~ActiveStop() { database_.activeStop_ = previous_; }
    ActiveStop(const ActiveStop&) = delete;
    ActiveStop& operator=(const ActiveStop&) = delete;

private:
    const SQLiteDatabase& database_;
    const std::stop_token* previous_;
};

SQLiteDatabase::SQLiteDatabase(const fs::path& path, bool readOnly)
    : SQLiteDatabase(path, readOnly ? SQLITE_OPEN_READONLY
                                    : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {}

SQLiteDatabase::SQLiteDatabase(const fs::path& path, int flags) {
    const int opened = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
    if (opened != SQLITE_OK) {
        // A failed open can still hand back a handle that has to be closed. The destructor does
        // not run when this constructor throws, so it happens here.
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw SQLiteError(opened, "");
    }
    sqlite3_busy_timeout(handle_, static_cast<int>(kBusyTimeout.count()));
    // The callback receives `this`, so the object must keep its address while the connection is
    // open; the deleted copy operations see to that.
    sqlite3_progress_handler(handle_, kProgressInstructions, &SQLiteDatabase::onProgress, this);
}

SQLiteDatabase::~SQLiteDatabase() {
    // sqlite3_close refuses while a statement or backup is still attached. SQLiteStatement
    // finalizes in its destructor body, before its shared_ptr member is released, so its
    // connection is still open then and has no such statement left when it closes.
    sqlite3_close(handle_);
}

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::open(const fs::path& path, bool readOnly) {
    return std::make_shared<SQLiteDatabase>(path, readOnly);
}

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::openOutside(const fs::path& path) {
    std::shared_ptr<SQLiteDatabase> database(
        new SQLiteDatabase(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW));
    sqlite3* db = database->handle_;
    // Both settings are made before the connection is handed out, so no caller's statement runs
    // without them. If either cannot be set, the open fails as a whole.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK) {
        throw database->failure(SQLITE_ERROR);
    }
    return database;
}

// A nonzero return makes the running library call end with SQLITE_INTERRUPT, which cancelledBy
// then recognises. Without an active guard the pointer is null and the work goes on.
int SQLiteDatabase::onProgress(void* self) {
    const std::stop_token* stop = static_cast<SQLiteDatabase*>(self)->activeStop_;
    return (stop != nullptr && stop->stop_requested()) ? 1 : 0;
}

SQLiteError SQLiteDatabase::error() const {
    return SQLiteError(sqlite3_errcode(handle_), sqlite3_errmsg(handle_));
}

SQLiteError SQLiteDatabase::failure(int resultCode) const {
    if (sqlite3_errcode(handle_) == SQLITE_OK) {
        // An error must not carry the success code, so SQLITE_OK becomes SQLITE_ERROR. A result of
        // 21 with nothing recorded on the connection keeps its code and gets the library's text
        // for it.
        const int code = resultCode == SQLITE_OK ? SQLITE_ERROR : resultCode;
        return SQLiteError(code, sqlite3_errstr(code));
    }
    return error();
}

void SQLiteDatabase::execute(std::string_view sql, std::stop_token stop) {
    // sqlite3_exec needs NUL-terminated text, which a string_view does not promise. Statements
    // that completed before a failing one keep their effect unless the SQL opened a transaction.
    const std::string text(sql);
    const ActiveStop active(*this, stop);
    const int result = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) {
        return;
    }
    if (cancelledBy(result, stop)) {
        throw Cancelled();
    }
    throw failure(result);
}

namespace {

// Finishes the backup on every way out, so the destination is never released
// with a backup still attached to it.
class BackupRun {
public:
    explicit BackupRun(sqlite3_backup* backup)
        : backup_(backup) {}
    ~BackupRun() { finish(); }
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    int step(int pages) { return sqlite3_backup_step(backup_, pages); }
    // May be called more than once: the pointer is cleared before the library frees the backup, so
    // a later call, such as the destructor's, returns SQLITE_OK and does nothing.
    int finish() {
        return backup_ == nullptr ? SQLITE_OK
                                  : sqlite3_backup_finish(std::exchange(backup_, nullptr));
    }

private:
    sqlite3_backup* backup_;
};

// D8: the copy is owner-only from its first byte, and nothing that exists
// at the destination (a file, a planted link) is ever written through.
platform::UniqueFd createPrivateFile(const fs::path& path) {
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw platform::fileError("create the database copy", path, errno);
    }
    return fd;
}

// A sound database yields the single row "ok"; otherwise the rows describe problems, and the first
// of these ends the check.
void verify(const std::shared_ptr<SQLiteDatabase>& destination, const std::stop_token& stop) {
    SQLiteStatement check(destination, "PRAGMA quick_check");
    while (check.step(stop)) {
        if (check.columnText(0) != "ok") {
            throw DornaveError::unsafePath(kBackupVerificationSentence);
        }
    }
}

} // namespace

void SQLiteDatabase::backup(const fs::path& destination, std::stop_token stop,
                            std::chrono::milliseconds timeout) const {
    // Declared before `target` so that it is destroyed after it. Closing any descriptor of a file
    // drops the process's POSIX locks on that file, including those SQLite holds through its own
    // descriptor.
    const platform::UniqueFd file = createPrivateFile(destination);
    std::shared_ptr<SQLiteDatabase> target(new SQLiteDatabase(
        destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW));
    {
        sqlite3_backup* started = sqlite3_backup_init(target->handle_, "main", handle_, "main");
        if (started == nullptr) {
            // The library records a failed start on the destination connection, so the error is
            // read from `target` and not from this one.
            throw target->failure(SQLITE_ERROR);
        }
        BackupRun run(started);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        throwIfCancelled(stop);
        for (;;) {
            // A database of 300 pages takes three steps of 128, 128 and 44 pages, and the third
            // returns SQLITE_DONE. Small steps leave room for the stop and deadline checks between
            // them.
            const int result = run.step(kBackupPagesPerStep);
            if (result == SQLITE_DONE) {
                break;
            }
            // The limit covers the whole copy, even one that makes steady progress. It is tested
            // after SQLITE_DONE, so a copy that finishes late still counts.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw DornaveError::timedOut();
            }
            if (result != SQLITE_OK && result != SQLITE_BUSY && result != SQLITE_LOCKED) {
                // Taken before finish(), which can change the error the connection reports.
                const SQLiteError failed = target->failure(result);
                run.finish();
                throw failed;
            }
            if (result != SQLITE_OK) {
                // Only a busy or locked result waits; after a successful step the next batch
                // follows at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            throwIfCancelled(stop);
        }
        if (const int finished = run.finish(); finished != SQLITE_OK) {
            throw target->failure(finished);
        }
    }
    verify(target, stop);
    // Works on the descriptor from the creation, so it reaches that very file even if the name has
    // since come to mean another.
    if (::fchmod(file.get(), 0600) != 0) {
        throw platform::fileError("set the permissions of", destination, errno);
    }
}

SQLiteStatement::SQLiteStatement(std::shared_ptr<SQLiteDatabase> database, std::string_view sql)
    : database_(std::move(database)) {
    sqlite3* db = database_->handle_;
    if (sql.size() > kMaxBoundBytes) {
        throw SQLiteError(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
    }
    // The explicit length means `sql` needs no terminating NUL.
    const int prepared =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &handle_, nullptr);
    if (prepared != SQLITE_OK) {
        throw database_->failure(prepared);
    }
    if (handle_ == nullptr) {
        // The library accepts such text without complaint and has no message
        // of its own for it; "not an error" would mislead.
        throw SQLiteError(SQLITE_ERROR, "The SQL text holds no statement.");
    }
}

SQLiteStatement::~SQLiteStatement() {
    sqlite3_finalize(handle_);
}

// Bind before the first step or after reset(): the library refuses to change parameters of a
// statement that is in the middle of its rows.
void SQLiteStatement::bind(std::string_view text, int index) {
    if (text.size() > kMaxBoundBytes) {
        throw SQLiteError(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
    }
    // A null pointer would bind NULL; empty text needs a valid one.
    const char* data = text.data() == nullptr ? "" : text.data();
    const int result =
        sqlite3_bind_text(handle_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (result != SQLITE_OK) {
        throw database_->failure(result);
    }
}

void SQLiteStatement::bind(std::span<const std::uint8_t> bytes, int index) {
    if (bytes.size() > kMaxBoundBytes) {
        throw SQLiteError(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
    }
    // A null pointer would bind NULL; an empty blob needs a valid one.
    static const std::uint8_t kEmpty = 0;
    const void* data = bytes.empty() ? &kEmpty : bytes.data();
    const int result =
        sqlite3_bind_blob(handle_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    if (result != SQLITE_OK) {
        throw database_->failure(result);
    }
}

void SQLiteStatement::bind(std::int64_t value, int index) {
    // An index below 1 or above the statement's highest parameter is refused with SQLITE_RANGE,
    // which surfaces as an SQLiteError.
    const int result = sqlite3_bind_int64(handle_, index, value);
    if (result != SQLITE_OK) {
        throw database_->failure(result);
    }
}

void SQLiteStatement::bindNull(int index) {
    const int result = sqlite3_bind_null(handle_, index);
    if (result != SQLITE_OK) {
        throw database_->failure(result);
    }
}

bool SQLiteStatement::step(std::stop_token stop) {
    // The guard points at this call's own `stop` parameter and is gone before the call returns, so
    // no dangling token stays behind.
    const SQLiteDatabase::ActiveStop active(*database_, stop);
    const int result = sqlite3_step(handle_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    if (cancelledBy(result, stop)) {
        throw Cancelled();
    }
    throw database_->failure(result);
}

void SQLiteStatement::reset() {
    // The result repeats the failure of the last step, which step() has already thrown, so it is
    // ignored. Clearing the bindings makes a parameter that is not bound again NULL instead of its
    // former value.
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

bool SQLiteStatement::columnIsNull(int column) const {
    // Ask this before reading the column in another form: once the library has converted a value,
    // the type it reports is undefined.
    return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

std::int64_t SQLiteStatement::columnInt64(int column) const {
    // The library converts as needed: NULL reads as 0 and the text "12abc" as 12.
    return sqlite3_column_int64(handle_, column);
}

std::string SQLiteStatement::columnText(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. Using the count keeps any NUL inside the text.
    const auto* text = sqlite3_column_text(handle_, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

// The span points into the library's memory and is valid only until the next step, reset,
// finalization or conversion of this column. A zero-length blob also comes back as a null pointer;
// columnIsNull tells the two apart.
std::span<const std::uint8_t> SQLiteStatement::columnBlob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, column));
    if (data == nullptr) {
        return {};
    }
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

} // namespace dornave
