#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct sqlite3;
struct sqlite3_stmt;

namespace hub {

// The app's persistent key/value store: text keys mapped to text values, in named tables of the
// database file "<persistent data folder>/data.db". Typed setters and getters convert to text:
// integers as decimal digits, bools as "1"/"0", floats as the shortest decimal text that parses
// back to the same value ("." as the decimal point whatever the C locale says).
//
// The singleton is created on first use of Instance(), opens the file then and keeps it open for
// the process. It is used from the main thread only and takes no locks.
//
// Errors are logged and never thrown:
// - A table name must be an identifier (letters, digits and "_", not starting with a digit),
//   because it is placed into the statement text; any other name logs an error and the call does
//   nothing (getters return their default, ContainKey false).
// - A stored SQL NULL logs the NULL error line. The string getter returns std::nullopt; the
//   number getters return their default; the bool getter returns false (only "1" reads as true).
// - A stored text that does not parse as the requested number (or does not fit its width) logs
//   an error line naming table, key and text, and the getter returns its default.
// - A file that is not a database (or is damaged past reading) is found when the store opens:
//   one error line names it and SQLite's reason, the file is renamed "data.db.bad" (kept for
//   whoever can read it, replacing an older one) and a new store starts, so the next start
//   finds its values again.
// - A database that cannot be used at all (a file or folder that cannot be opened or written,
//   in a read-only folder for instance) is found when the store opens: one error line names the
//   file and SQLite's reason, the file is left as it was, and from then on every call quietly
//   does nothing (setters store nothing, getters return their defaults), so the app runs on
//   without stored values.
// - Other errors of SQLite itself (a full disk, a closed connection) log an error line with
//   SQLite's message each time; setters then do nothing and getters return defaults.
//
// Each connection prepares a statement text once and reuses it, and runs a table's CREATE TABLE
// once (tables are never dropped, so later runs would change nothing). A read runs the SELECT
// alone: a key without rows gives the default, as a COUNT of 0 would. A write runs the COUNT,
// then the UPDATE of every row with the key or the INSERT of a new row.
class SQLite {
public:
    static SQLite& Instance();
    // Closes the connection and drops the singleton, so the next Instance() opens the file of
    // the current persistent data folder. For tests.
    static void ResetForTests();

    SQLite(const SQLite&) = delete;
    SQLite& operator=(const SQLite&) = delete;
    ~SQLite();

    // Opens "<persistent data folder>/data.db" (read-write, created when missing) and checks that
    // it is a database that can be written. Instance() calls it once and logs a failure; a
    // second call while open does nothing.
    engine::Status Open();
    // How the last Open went: the reason the run has no store, for the host's report.
    const engine::Status& openStatus() const { return openStatus_; }
    void CreateTable(const std::string& tableName);
    // Empties the table; the table stays.
    void DeleteTable(const std::string& tableName);

    void SetValue(const std::string& tableName, const std::string& key, const std::string& value);
    void SetValue(const std::string& tableName, const std::string& key, const char* value);
    void SetValue(const std::string& tableName, const std::string& key, int32_t value);
    void SetValue(const std::string& tableName, const std::string& key, bool value);
    void SetValue(const std::string& tableName, const std::string& key, float value);
    void SetValue(const std::string& tableName, const std::string& key, double value);
    void SetValue(const std::string& tableName, const std::string& key, int64_t value);

    bool ContainKey(const std::string& tableName, const std::string& key);
    void Delete(const std::string& tableName, const std::string& key);

    // The stored text; the default when the key is missing; std::nullopt when the stored value
    // is SQL NULL (logged).
    std::optional<std::string> GetValue(const std::string& tableName, const std::string& key,
                                        const std::string& defaultValue);
    std::optional<std::string> GetValue(const std::string& tableName, const std::string& key,
                                        const char* defaultValue);
    int32_t GetValue(const std::string& tableName, const std::string& key, int32_t defaultValue);
    float GetValue(const std::string& tableName, const std::string& key, float defaultValue);
    int64_t GetValue(const std::string& tableName, const std::string& key, int64_t defaultValue);
    double GetValue(const std::string& tableName, const std::string& key, double defaultValue);
    bool GetValue(const std::string& tableName, const std::string& key, bool defaultValue);

    // Closes the connection. The singleton stays and is not reopened; later calls log an error.
    void CloseDB();

private:
    SQLite() = default;

    // SQLITE_OK when `db` reads as a database and takes a write, without changing it.
    static int CheckWritable(sqlite3* db);
    // A connection to `path` that reads and takes a write; the error's kind is Invalid when the
    // file is not a database (or damaged past reading), Io for anything else.
    static engine::Result<sqlite3*> OpenWritable(const std::string& path);
    // Renames the file (and a journal beside it) to "<path>.bad".
    static engine::Status SetAside(const std::string& path);
    // Returns the prepared statement for `sql`, reset and unbound, or nullptr (logged, unless
    // the store never opened).
    sqlite3_stmt* Statement(const std::string& sql);
    // Validates the name and makes sure the table exists; false when the call must not go on.
    bool Prepare(const std::string& tableName);
    // One step of a statement that returns no row; false on an SQLite error (logged).
    bool Run(sqlite3_stmt* statement);
    void LogSqliteError(const std::string& what);
    void FinalizeStatements();

    template <typename T>
    T GetNumber(const std::string& tableName, const std::string& key, T defaultValue, const char* typeName);

    static std::unique_ptr<SQLite> _instance;
    sqlite3* _db = nullptr;
    bool closed_ = false;
    engine::Status openStatus_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::unordered_set<std::string> createdTables_;
};

} // namespace hub
