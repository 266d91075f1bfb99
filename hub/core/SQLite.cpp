#include "hub/core/SQLite.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"

#include <charconv>
#include <filesystem>
#include <sqlite3.h>
#include <system_error>

namespace hub {
namespace {

std::string DbPath() { return engine::Application::persistentDataPath() + "/data.db"; }

// Table names go into the statement text, so only plain identifiers are accepted.
bool IsIdentifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool CheckTableName(const std::string& name) {
    if (IsIdentifier(name)) return true;
    engine::Log::Error("SQLite>>> invalid table name \"" + name +
                       "\": use letters, digits and _ only, not starting with a digit");
    return false;
}

// Resets a cached statement when the call that uses it ends, so no read transaction stays open
// and the bound texts (owned by the caller) are released before the caller's strings go away.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() {
        if (statement_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }

private:
    sqlite3_stmt* statement_;
};

// The texts stay bound only while the statement runs inside the caller's frame.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

template <typename T>
std::string ToText(T value) {
    // Wide enough for the shortest round-trip form of any double and for any 64-bit integer.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Parses the whole text as a T. Surrounding spaces and a leading "+" are accepted, as a hand
// edit or another writer may leave them; anything else left over is an error.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    if (begin < end && *begin == '+') {
        ++begin;
        if (begin < end && *begin == '-') return false;
    }
    if (begin == end) return false;
    auto result = std::from_chars(begin, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

std::unique_ptr<SQLite> SQLite::_instance;

SQLite& SQLite::Instance() {
    if (!_instance) {
        _instance.reset(new SQLite());
        if (auto opened = _instance->Open(); !opened) engine::Log::Error("SQLite>>> " + opened.message());
    }
    return *_instance;
}

void SQLite::ResetForTests() { _instance.reset(); }

SQLite::~SQLite() {
    FinalizeStatements();
    if (_db) sqlite3_close(_db);
}

engine::Result<sqlite3*> SQLite::OpenWritable(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        // Opening reads nothing yet: a file that is not a database, or a file or folder that
        // cannot be written, would otherwise fail every statement of the run one by one. One
        // write that is rolled back finds both now and leaves the file as it was.
        rc = CheckWritable(db);
    }
    if (rc == SQLITE_OK) return db;
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Garbage in the file (not a database, or damaged past reading) is told apart from a place
    // that cannot be written: only the first is helped by a new file.
    const int primary = rc & 0xff;
    const bool unreadable = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
    return engine::Fail("cannot open " + path + ": " + reason,
                        unreadable ? engine::ErrorKind::Invalid : engine::ErrorKind::Io);
}

engine::Status SQLite::Open() {
    if (_db) return {};
    std::string path = DbPath();
    engine::Log::Info("SQLite>>> open db" + path);
    // SQLite creates the file but not its folder; the data folder may not exist on a first run.
    std::error_code ec;
    std::filesystem::create_directories(engine::Application::persistentDataPath(), ec);
    engine::Result<sqlite3*> db = OpenWritable(path);
    if (!db && db.kind() == engine::ErrorKind::Invalid) {
        // A file that cannot be read as a store would be found unreadable at every start, and
        // everything it should remember (what was extracted) redone each time. It is kept aside
        // once, for whoever can make sense of it, and a new store starts in its place.
        if (auto aside = SetAside(path); aside) {
            engine::Log::Error("SQLite>>> " + db.message() + "; kept as " + path + ".bad, starting a new store");
            db = OpenWritable(path);
        } else {
            engine::Log::Warning("SQLite>>> " + aside.message());
        }
    }
    if (!db) {
        openStatus_ = engine::Fail(db.message() + "; running on without the key/value store", engine::ErrorKind::Io);
        return openStatus_;
    }
    _db = *db;
    closed_ = false;
    openStatus_ = {};
    return {};
}

engine::Status SQLite::SetAside(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::rename(path, path + ".bad", ec);
    if (ec) return engine::Fail("cannot keep " + path + " aside: " + ec.message(), engine::ErrorKind::Io);
    // A journal left beside the file belongs to it: SQLite would roll it back into the new file.
    for (const char* suffix : {"-journal", "-wal"}) {
        std::error_code probe;
        if (fs::exists(path + suffix, probe)) fs::rename(path + suffix, path + ".bad" + suffix, probe);
        if (probe || fs::exists(path + suffix, probe)) fs::remove(path + suffix, probe);
    }
    std::error_code shm;
    fs::remove(path + "-shm", shm);
    return {};
}

int SQLite::CheckWritable(sqlite3* db) {
    sqlite3_stmt* read = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &read, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(read);
    if (rc != SQLITE_ROW) {
        sqlite3_finalize(read);
        return rc == SQLITE_OK || rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    }
    // Writing the version it already has changes nothing, yet takes the write lock and journals
    // the first page like any other write.
    std::string rewrite = "BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(sqlite3_column_int64(read, 0)) + "; ROLLBACK;";
    sqlite3_finalize(read);
    return sqlite3_exec(db, rewrite.c_str(), nullptr, nullptr, nullptr);
}

void SQLite::CloseDB() {
    FinalizeStatements();
    if (_db) sqlite3_close(_db);
    _db = nullptr;
    closed_ = true;
}

void SQLite::FinalizeStatements() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
    createdTables_.clear();
}

void SQLite::LogSqliteError(const std::string& what) {
    std::string reason = _db ? sqlite3_errmsg(_db) : (closed_ ? "the database is closed" : "the database is not open");
    engine::Log::Error("SQLite>>> " + what + ": " + reason);
}

sqlite3_stmt* SQLite::Statement(const std::string& sql) {
    if (!_db) {
        // A store that could not be opened said so once; every call after that does nothing.
        if (closed_) LogSqliteError(sql);
        return nullptr;
    }
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        LogSqliteError(sql);
        sqlite3_finalize(statement);
        return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
}

bool SQLite::Run(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    LogSqliteError(sqlite3_sql(statement));
    return false;
}

bool SQLite::Prepare(const std::string& tableName) {
    if (!CheckTableName(tableName)) return false;
    if (createdTables_.count(tableName)) return true;
    CreateTable(tableName);
    return createdTables_.count(tableName) != 0;
}

void SQLite::CreateTable(const std::string& tableName) {
    if (!CheckTableName(tableName)) return;
    auto* statement =
        Statement("CREATE TABLE IF NOT EXISTS " + tableName + " (id INTEGER PRIMARY KEY, key TEXT, value TEXT);");
    if (!statement) return;
    StatementUse use(statement);
    if (Run(statement)) createdTables_.insert(tableName);
}

void SQLite::DeleteTable(const std::string& tableName) {
    if (!Prepare(tableName)) return;
    auto* statement = Statement("DELETE FROM " + tableName);
    if (!statement) return;
    StatementUse use(statement);
    Run(statement);
}

bool SQLite::ContainKey(const std::string& tableName, const std::string& key) {
    if (!Prepare(tableName)) return false;
    auto* statement = Statement("SELECT COUNT(id) as c FROM " + tableName + " WHERE key = ?");
    if (!statement) return false;
    StatementUse use(statement);
    BindText(statement, 1, key);
    if (sqlite3_step(statement) != SQLITE_ROW) {
        LogSqliteError(sqlite3_sql(statement));
        return false;
    }
    return sqlite3_column_int64(statement, 0) > 0;
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, const std::string& value) {
    if (!Prepare(tableName)) return;
    // Updating every row with the key (rather than inserting again) keeps one row per key.
    sqlite3_stmt* statement = nullptr;
    if (ContainKey(tableName, key)) {
        statement = Statement("Update " + tableName + " SET value = ? where key = ?");
        if (!statement) return;
        BindText(statement, 1, value);
        BindText(statement, 2, key);
    } else {
        statement = Statement("INSERT INTO " + tableName + " (key, value) VALUES (?,?);");
        if (!statement) return;
        BindText(statement, 1, key);
        BindText(statement, 2, value);
    }
    StatementUse use(statement);
    Run(statement);
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, const char* value) {
    SetValue(tableName, key, std::string(value ? value : ""));
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, int32_t value) {
    SetValue(tableName, key, ToText(value));
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, bool value) {
    SetValue(tableName, key, std::string(value ? "1" : "0"));
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, float value) {
    SetValue(tableName, key, ToText(value));
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, double value) {
    SetValue(tableName, key, ToText(value));
}

void SQLite::SetValue(const std::string& tableName, const std::string& key, int64_t value) {
    SetValue(tableName, key, ToText(value));
}

void SQLite::Delete(const std::string& tableName, const std::string& key) {
    if (!Prepare(tableName)) return;
    auto* statement = Statement("DELETE FROM " + tableName + " WHERE key=?");
    if (!statement) return;
    StatementUse use(statement);
    BindText(statement, 1, key);
    Run(statement);
}

std::optional<std::string> SQLite::GetValue(const std::string& tableName, const std::string& key,
                                            const std::string& defaultValue) {
    if (!Prepare(tableName)) return defaultValue;
    // The SELECT answers ContainKey's question too: it finds no row exactly when the COUNT would
    // be 0. One statement instead of two halves the cost of a read, most of which is taking and
    // releasing the file lock of each statement's own transaction.
    auto* statement = Statement("SELECT value FROM " + tableName + " WHERE key = ?");
    if (!statement) return defaultValue;
    StatementUse use(statement);
    BindText(statement, 1, key);
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return defaultValue;
    if (rc != SQLITE_ROW) {
        LogSqliteError(sqlite3_sql(statement));
        return defaultValue;
    }
    if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
        engine::Log::Error("SQLITE>>" + tableName + "   Key:" + key + "   是Null数据");
        return std::nullopt;
    }
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    int size = sqlite3_column_bytes(statement, 0);
    return std::string(text ? text : "", static_cast<size_t>(size));
}

std::optional<std::string> SQLite::GetValue(const std::string& tableName, const std::string& key,
                                            const char* defaultValue) {
    return GetValue(tableName, key, std::string(defaultValue ? defaultValue : ""));
}

template <typename T>
T SQLite::GetNumber(const std::string& tableName, const std::string& key, T defaultValue, const char* typeName) {
    std::optional<std::string> text = GetValue(tableName, key, ToText(defaultValue));
    if (!text) return defaultValue;
    T value{};
    if (ParseNumber(*text, value)) return value;
    engine::Log::Error("SQLite>>> " + tableName + "   Key:" + key + "   value \"" + *text + "\" is not a " +
                       typeName + ", returning the default");
    return defaultValue;
}

int32_t SQLite::GetValue(const std::string& tableName, const std::string& key, int32_t defaultValue) {
    return GetNumber(tableName, key, defaultValue, "32-bit integer");
}

float SQLite::GetValue(const std::string& tableName, const std::string& key, float defaultValue) {
    return GetNumber(tableName, key, defaultValue, "32-bit float");
}

int64_t SQLite::GetValue(const std::string& tableName, const std::string& key, int64_t defaultValue) {
    return GetNumber(tableName, key, defaultValue, "64-bit integer");
}

double SQLite::GetValue(const std::string& tableName, const std::string& key, double defaultValue) {
    return GetNumber(tableName, key, defaultValue, "64-bit float");
}

bool SQLite::GetValue(const std::string& tableName, const std::string& key, bool defaultValue) {
    std::optional<std::string> text = GetValue(tableName, key, std::string(defaultValue ? "1" : "0"));
    return text && *text == "1";
}

} // namespace hub
