#pragma once

// A thin layer over the SQLite C library shared by every database user of the
// core: uniform error values, cooperative cancellation through the progress
// handler, and a verified online copy of a database. <sqlite3.h> stays in the
// source file; callers that need the raw library use handle().

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace dornave {

// A failure of the library: the error domain "Dornave.SQLite" with the
// library's result code and, where the library gave one, its message.
class SQLiteError : public std::exception {
public:
    static constexpr std::string_view kDomain = "Dornave.SQLite";

    // An empty `message` means the library gave none (a failed open).
    SQLiteError(int code, std::string message);

    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // The user-facing description: the message, or for an error without one
    // a sentence naming the code.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int code_;
    std::string message_;
    std::string description_;
};

// One open connection. Statements hold it through a shared_ptr, so it closes
// only when the last of them and its owner let go.
class SQLiteDatabase {
public:
    static constexpr std::chrono::milliseconds kBusyTimeout{2000};
    static constexpr std::chrono::seconds kBackupTimeout{120};
    static constexpr int kProgressInstructions = 2000;
    static constexpr int kBackupPagesPerStep = 128;

    // Opens `path` read-only, or read-write and created when missing.
    SQLiteDatabase(const std::filesystem::path& path, bool readOnly);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    static std::shared_ptr<SQLiteDatabase> open(const std::filesystem::path& path, bool readOnly);
    // Another program's database: read-only, a final symbolic link refused,
    // the schema untrusted and defensive mode on, so that nothing stored in
    // the file can run functions with side effects or change it.
    static std::shared_ptr<SQLiteDatabase> openOutside(const std::filesystem::path& path);

    sqlite3* handle() const noexcept { return handle_; }

    // Runs all of `sql`, discarding rows. A call interrupted because `stop`
    // was requested throws Cancelled.
    void execute(std::string_view sql, std::stop_token stop = {});

    // The connection's most recent primary result code and English message.
    SQLiteError error() const;

    // Writes a verified copy of the main database to `destination`, which must
    // not exist: it is created owner-only by us before the library writes to
    // it. Throws DornaveError::timedOut when the source stays busy past
    // `timeout`, DornaveError::unsafePath when quick_check finds a fault, and
    // Cancelled. A failed copy stays where it is for the caller to handle.
    void backup(const std::filesystem::path& destination, std::stop_token stop = {},
                std::chrono::milliseconds timeout = kBackupTimeout) const;

private:
    friend class SQLiteStatement;
    class ActiveStop;

    SQLiteDatabase(const std::filesystem::path& path, int flags);
    static int onProgress(void* self);
    // error(), or when the connection records no error (the library answers
    // "not an error"), the library's text for `resultCode`.
    SQLiteError failure(int resultCode) const;

    sqlite3* handle_ = nullptr;
    // Set only while a call of the library runs on the connection's one user.
    mutable const std::stop_token* activeStop_ = nullptr;
};

// One prepared statement. Reuse it with reset(); it finalizes before its hold
// on the database is dropped.
class SQLiteStatement {
public:
    // Prepares the first statement of `sql`; text after it is ignored. Text
    // with no statement at all (empty, white space, comments) is refused.
    SQLiteStatement(std::shared_ptr<SQLiteDatabase> database, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    const std::shared_ptr<SQLiteDatabase>& database() const noexcept { return database_; }
    sqlite3_stmt* handle() const noexcept { return handle_; }

    // Parameters are 1-based, as the library numbers them. Values are copied
    // by the library before the call returns.
    void bind(std::string_view text, int index);
    // A blob; an empty buffer binds a zero-length blob, never NULL.
    void bind(std::span<const std::uint8_t> bytes, int index);
    void bind(std::int64_t value, int index);
    void bindNull(int index);

    // True when a row is available, false when the statement is done.
    bool step(std::stop_token stop = {});
    // Resets the statement and clears its bindings for the next use.
    void reset();

    bool columnIsNull(int column) const;
    std::int64_t columnInt64(int column) const;
    // The column as text bytes; NULL reads as "".
    std::string columnText(int column) const;
    // The column's bytes; NULL reads as empty.
    std::span<const std::uint8_t> columnBlob(int column) const;

private:
    std::shared_ptr<SQLiteDatabase> database_;
    sqlite3_stmt* handle_ = nullptr;
};

} // namespace dornave
