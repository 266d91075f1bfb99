#include "services/analytics/EventDelivery.h"

#include "engine/base/Log.h"
#include "engine/web/CurlHandle.h"
#include "engine/base/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <condition_variable>
#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <nlohmann/json.hpp>
#include <random>
#include <sqlite3.h>
#include <thread>
#include <utility>
#include <vector>

namespace services {
namespace {

using engine::ErrorKind;
using engine::Fail;

// Writes two digits per byte, high half first, so 16 bytes give 32 characters and the value 0xa7
// gives "a7".
std::string RandomHex(size_t bytes) {
    std::random_device device;
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned value = device() & 0xffu;
        text += digits[value >> 4];
        text += digits[value & 0xfu];
    }
    return text;
}

using Notes = std::vector<std::pair<engine::LogType, std::string>>;

void WriteNotes(Notes& notes) {
    for (auto& [type, line] : notes) engine::Log::Write(type, line);
    notes.clear();
}

bool IsBatchId(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The tables as this version makes them. A file is used only when its schema is exactly these
// (sqlite_sequence and the meta key's index come with them); NOT NULL may be missing, as in files
// of older versions, since every row is checked before it is used.
constexpr const char* kEventsTable = "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL,"
                                     " time_ms INTEGER NOT NULL, batch TEXT)";
constexpr const char* kMetaTable = "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* kSequenceTable = "CREATE TABLE sqlite_sequence(name,seq)";
// Row ids past this are taken as damage: AUTOINCREMENT cannot go on past the largest one.
constexpr std::int64_t kMaxRowId = std::int64_t{1} << 62;

// Lower case, runs of white space made one space, and NOT NULL left out.
std::string SchemaShape(std::string_view sql) {
    std::string text;
    for (char c : sql) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space) {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    for (size_t at; (at = text.find(" not null")) != std::string::npos;) text.erase(at, 9);
    return text;
}

// Results that come from the moment rather than from the file (the disk full or failing, another
// process holding the file): the file is kept as it is, and the queue does not start. Running out
// of memory is not among them: a damaged schema makes SQLite report just that, every time.
bool Transient(int rc) {
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
    case SQLITE_NOLFS:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

// Results that say the file's pages are damaged, found while the queue is in use.
bool Damaged(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

// The event of a queued text, when it is one the collector takes: an object of a string "name"
// and, optionally, "params", an object of strings, numbers and booleans.
std::optional<nlohmann::ordered_json> ParseEvent(std::string_view text) {
    if (text.size() > EventDelivery::kMaxEventBytes) return std::nullopt;
    auto event = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!event.is_object() || !event.contains("name") || !event["name"].is_string()) return std::nullopt;
    for (const auto& [key, value] : event.items()) {
        if (key == "name") continue;
        if (key != "params" || !value.is_object()) return std::nullopt;
        for (const auto& param : value)
            if (!param.is_string() && !param.is_number() && !param.is_boolean()) return std::nullopt;
    }
    return event;
}

// Milliseconds as the protocol's microseconds; times are kept within [0, kLatestTimeMs], so the
// product cannot overflow.
std::int64_t Micros(std::int64_t timeMs) {
    return std::clamp<std::int64_t>(timeMs, 0, EventDelivery::kLatestTimeMs) * 1000;
}

// The queue's file. Once the sender thread runs, every statement runs on it and nowhere else, so
// the file needs no lock; before that, Start opens it. Lines for the log are kept in notes() for
// the owner to write.
class Queue {
public:
    ~Queue() { Close(); }

    // Opens the file at `path`, or makes it. A file that cannot serve as the queue (not SQLite,
    // another schema, damaged) is renamed to "<path>.bad", replacing an older one, and a new
    // queue starts; rows it cannot use are dropped; past `limit` the oldest rows are dropped.
    engine::Status Open(const std::string& path, size_t limit) {
        path_ = path;
        limit_ = limit;
        std::string reason;
        if (auto opened = OpenFile(reason); opened || reason.empty()) return opened;
        return StartOver(reason);
    }

    // After a failed statement: when the file turned out damaged, it is set aside and a new queue
    // starts. True when the queue can be used again.
    bool RecoverIfDamaged() {
        if (!Damaged(lastRc_)) return false;
        const std::string reason = lastError_;
        return static_cast<bool>(StartOver(reason));
    }

    Notes& notes() { return notes_; }
    const std::string& clientId() const { return clientId_; }
    size_t count() const { return count_; }

    // Writes `events` (text, time) in one transaction: all of them or, on failure, none.
    engine::Status InsertAll(const std::vector<std::pair<std::string, std::int64_t>>& events) {
        if (auto begun = Exec("BEGIN IMMEDIATE"); !begun) return begun;
        sqlite3_stmt* statement = Prepare("INSERT INTO events(body, time_ms) VALUES(?1, ?2)");
        if (!statement) {
            auto failed = Failure();
            (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return failed;
        }
        int rc = SQLITE_DONE;
        for (const auto& [body, timeMs] : events) {
            sqlite3_bind_text(statement, 1, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
            sqlite3_bind_int64(statement, 2, timeMs);
            rc = sqlite3_step(statement);
            sqlite3_reset(statement);
            if (rc != SQLITE_DONE) break;
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) {
            auto failed = Failure(rc);
            (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return failed;
        }
        if (auto committed = Exec("COMMIT"); !committed) {
            (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return committed;
        }
        count_ += events.size();
        return {};
    }

    // Drops the oldest events past `limit`; returns how many went.
    size_t Trim(size_t limit) {
        // With a limit of 1000 and 1003 rows, the three lowest ids go. Marked rows are not spared,
        // so a batch waiting for its retry can shrink.
        if (count_ <= limit) return 0;
        const std::string excess = std::to_string(count_ - limit);
        if (!Exec("DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT " + excess + ")")) return 0;
        const size_t dropped = static_cast<size_t>(sqlite3_changes(db_));
        // The count is unsigned; the minimum keeps it from wrapping below zero.
        count_ -= std::min(dropped, count_);
        return dropped;
    }

    struct Batch {
        std::string id;
        std::vector<std::pair<nlohmann::ordered_json, std::int64_t>> events;  // event, time
    };

    // The batch to send: one left marked by an earlier run or send, else a new one marked now.
    // Its events whose text is not an event the collector can take are dropped on the way
    // (with a note), so what comes back is sendable as it is.
    engine::Result<Batch> Take(size_t size) {
        size_t dropped = 0;
        Batch batch;
        for (;;) {
            batch = Batch{};
            batch.id = FirstMarkedBatch();
            if (!lastError_.empty()) return Failure(lastRc_);
            if (batch.id.empty()) {
                batch.id = RandomHex(16);
                const std::string mark = "UPDATE events SET batch = ?1 WHERE id IN (SELECT id FROM events WHERE batch "
                                         "IS NULL ORDER BY id LIMIT " +
                                         std::to_string(size) + ")";
                HUBKIT_TRY(Run(mark, {batch.id}));
                if (sqlite3_changes(db_) == 0) break;  // nothing queued
            }
            std::vector<std::int64_t> unusable;
            sqlite3_stmt* statement = Prepare("SELECT id, body, time_ms FROM events WHERE batch = ?1 ORDER BY id");
            if (!statement) return Failure();
            sqlite3_bind_text(statement, 1, batch.id.c_str(), -1, SQLITE_TRANSIENT);
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                auto event = UsableEvent(statement);
                if (event)
                    batch.events.emplace_back(std::move(*event), sqlite3_column_int64(statement, 2));
                else
                    unusable.push_back(sqlite3_column_int64(statement, 0));
            }
            sqlite3_finalize(statement);
            if (rc != SQLITE_DONE) return Failure(rc);
            for (std::int64_t id : unusable)
                if (auto removed = Run("DELETE FROM events WHERE id = " + std::to_string(id), {}); !removed)
                    return removed.error();
            count_ -= std::min(unusable.size(), count_);
            dropped += unusable.size();
            // A batch whose every event went is gone from the queue: the next one is looked at.
            if (!batch.events.empty() || unusable.empty()) break;
        }
        if (dropped > 0)
            notes_.emplace_back(engine::LogType::Warning, "Analytics: dropped " + std::to_string(dropped) +
                                                              " queued events that are not events it can send");
        return batch;
    }

    // Deletes by mark, so events that arrived during the transfer, still unmarked, stay. If the
    // delete fails, the batch keeps its mark and Take returns it again.
    void Remove(const std::string& batchId) {
        if (Run("DELETE FROM events WHERE batch = ?1", {batchId})) {
            const size_t removed = static_cast<size_t>(sqlite3_changes(db_));
            count_ -= std::min(removed, count_);
        }
    }

private:
    void Close() {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // The event text of the current row of `statement` (id, body, time_ms) parsed, when it is one
    // the collector can take; rows of the wrong types were dropped when the file was opened.
    static std::optional<nlohmann::ordered_json> UsableEvent(sqlite3_stmt* statement) {
        if (sqlite3_column_type(statement, 1) != SQLITE_TEXT || sqlite3_column_type(statement, 2) != SQLITE_INTEGER)
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        const int bytes = sqlite3_column_bytes(statement, 1);
        const std::int64_t timeMs = sqlite3_column_int64(statement, 2);
        if (!text || static_cast<size_t>(bytes) > EventDelivery::kMaxEventBytes || timeMs < 0 ||
            timeMs > EventDelivery::kLatestTimeMs)
            return std::nullopt;
        return ParseEvent(std::string_view(text, static_cast<size_t>(bytes)));
    }

    engine::Status StartOver(const std::string& reason) {
        Close();
        std::string kept = path_ + ".bad";
        std::error_code ec;
        // The file's journal goes with it: left behind, it would be played into the new queue.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::filesystem::remove(kept + suffix, ec);
            if (std::filesystem::exists(path_ + suffix, ec)) {
                std::filesystem::rename(path_ + suffix, kept + suffix, ec);
                if (ec) std::filesystem::remove(path_ + suffix, ec);
            }
        }
        std::filesystem::rename(path_, kept, ec);
        if (ec) {
            // Where it cannot be moved it is not replaced either: what it holds may still be read.
            return Fail(path_ + " cannot be used as the event queue (" + reason + ") and could not be kept aside (" +
                            ec.message() + ")",
                        ErrorKind::Io);
        }
        notes_.emplace_back(engine::LogType::Error, "Analytics: " + path_ + " cannot be used as the event queue (" +
                                                        reason + "), kept as " + kept + "; starting a new queue");
        std::string again;
        if (auto opened = OpenFile(again); !opened) return opened;
        return {};
    }

    // Opens path_ and checks it; on failure `damage` says why when the file itself is at fault.
    engine::Status OpenFile(std::string& damage) {
        Close();
        lastRc_ = SQLITE_OK;
        lastError_.clear();
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            std::error_code ec;
            if (!Transient(rc) && std::filesystem::exists(path_, ec)) damage = message;
            Close();
            return Fail("cannot open " + path_ + ": " + message, ErrorKind::Io);
        }
        // The file is read as outside input: its schema may hold no triggers or views, and runs
        // no function it names.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        auto checked = CheckFile();
        if (!checked) {
            if (!Transient(lastRc_)) damage = checked.message();
            Close();
            return Fail("cannot open " + path_ + ": " + checked.message(), ErrorKind::Io);
        }
        return {};
    }

    engine::Status CheckFile() {
        if (auto pragmas = Exec("PRAGMA cell_size_check=ON"); !pragmas) return pragmas;
        // The schema first: a file of another program is told apart before anything in it changes,
        // so the one set aside is as it was found.
        sqlite3_stmt* statement = Prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema");
        if (!statement) return Failure();
        size_t entries = 0;
        std::string wrong;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            ++entries;
            auto column = [&](int i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, i)));
            };
            const std::string type = column(0), name = column(1), table = column(2), sql = column(3);
            const bool expected =
                (type == "table" && name == "events" && SchemaShape(sql) == SchemaShape(kEventsTable)) ||
                (type == "table" && name == "meta" && SchemaShape(sql) == SchemaShape(kMetaTable)) ||
                (type == "table" && name == "sqlite_sequence" && sql == kSequenceTable) ||
                (type == "index" && name == "sqlite_autoindex_meta_1" && table == "meta" &&
                 sqlite3_column_type(statement, 3) == SQLITE_NULL);
            if (!expected && wrong.empty()) wrong = type + " \"" + name + "\" is not one of the queue's";
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) return Failure(rc);
        if (!wrong.empty()) return Fail(wrong, ErrorKind::Invalid);
        // Damaged pages are looked for even in a file without tables: the new ones would be
        // written into them.
        if (auto checked = QuickCheck(); !checked) return checked;
        if (entries == 0) {
            // A new file (or one cut off before its tables were made).
            const std::string schema = std::string("BEGIN;") + kEventsTable + ";" + kMetaTable + ";COMMIT;";
            if (auto made = Exec(schema); !made) return made;
        } else if (!HasTable("events") || !HasTable("meta")) {
            return Fail("a table of the queue is missing", ErrorKind::Invalid);
        }
        // WAL keeps every committed event through a kill of the process without a sync per event.
        if (auto pragmas = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL"); !pragmas) return pragmas;
        if (auto swept = DropUnusableRows(); !swept) return swept;
        clientId_ = SelectText("SELECT value FROM meta WHERE key = 'client_id' AND typeof(value) = 'text'", {});
        if (!lastError_.empty()) return Failure(lastRc_);
        if (!IsBatchId(clientId_)) {
            clientId_ = RandomHex(16);
            if (auto stored = Run("INSERT OR REPLACE INTO meta(key, value) VALUES('client_id', ?1)", {clientId_});
                !stored)
                return stored;
        }
        const std::string rows = SelectText("SELECT COUNT(*) FROM events", {});
        if (!lastError_.empty()) return Failure(lastRc_);
        count_ = static_cast<size_t>(std::strtoull(rows.c_str(), nullptr, 10));
        if (const size_t dropped = Trim(limit_); dropped > 0)
            notes_.emplace_back(engine::LogType::Warning, "Analytics: the event queue holds more than " +
                                                              std::to_string(limit_) + " events; dropped the " +
                                                              std::to_string(dropped) + " oldest");
        return {};
    }

    // SQLite's own check of the pages (without the slower index comparison); its first findings
    // make the reason.
    engine::Status QuickCheck() {
        sqlite3_stmt* statement = Prepare("PRAGMA quick_check(3)");
        if (!statement) return Failure();
        std::string findings;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            std::string line = text ? text : "";
            if (line == "ok") continue;
            // The first finding comes after a line naming the database.
            if (line.starts_with("*** in database")) line.erase(0, std::min(line.size(), line.find('\n') + 1));
            for (size_t at; (at = line.find('\n')) != std::string::npos;) line.replace(at, 1, "; ");
            findings += (findings.empty() ? "" : "; ") + (line.empty() ? std::string("damaged") : line);
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) return Failure(rc);
        if (!findings.empty()) return Fail("damaged: " + findings, ErrorKind::Invalid);
        return {};
    }

    bool HasTable(const std::string& name) {
        return SelectText("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1", {name}) == name;
    }

    // Rows whose columns are not of their types, whose time is outside [0, kLatestTimeMs], whose
    // text is too long or whose batch mark is not one this code makes are dropped, with one note
    // for them all. Their event texts are checked as their batch is taken.
    engine::Status DropUnusableRows() {
        const std::string unusable =
            "DELETE FROM events WHERE typeof(body) != 'text' OR length(CAST(body AS BLOB)) > " +
            std::to_string(EventDelivery::kMaxEventBytes) +
            " OR typeof(time_ms) != 'integer' OR time_ms < 0 OR time_ms > " +
            std::to_string(EventDelivery::kLatestTimeMs) + " OR id < 1 OR id > " + std::to_string(kMaxRowId) +
            " OR (batch IS NOT NULL AND (typeof(batch) != 'text' OR length(batch) != 32 OR batch GLOB '*[^0-9a-f]*'))";
        if (auto dropped = Exec(unusable); !dropped) return dropped;
        const auto dropped = sqlite3_changes(db_);
        // AUTOINCREMENT stops at the largest id it has handed out; a damaged one starts after the rows.
        const std::string sequence =
            "UPDATE sqlite_sequence SET seq = (SELECT IFNULL(MAX(id), 0) FROM events) WHERE name = 'events' AND "
            "(typeof(seq) != 'integer' OR seq < 0 OR seq > " +
            std::to_string(kMaxRowId) + ")";
        if (auto reset = Exec(sequence); !reset) return reset;
        if (dropped > 0)
            notes_.emplace_back(engine::LogType::Warning,
                                "Analytics: dropped " + std::to_string(dropped) +
                                    " queued events it cannot use (empty or mistyped columns, or a time out of range)");
        return {};
    }

    // Keeps the last failure's result and text; returns it as an error.
    engine::Error Failure(int rc = 0) {
        lastRc_ = rc ? rc : sqlite3_errcode(db_);
        lastError_ = sqlite3_errmsg(db_);
        if (lastError_.empty()) lastError_ = "error " + std::to_string(lastRc_);
        return Fail(lastError_, ErrorKind::Io);
    }
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return nullptr;
        return statement;
    }
    engine::Status Exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc == SQLITE_OK) return {};
        lastRc_ = sqlite3_extended_errcode(db_);
        lastError_ = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        return Fail(lastError_, ErrorKind::Io);
    }
    engine::Status Run(const std::string& sql, const std::vector<std::string>& texts) {
        sqlite3_stmt* statement = Prepare(sql);
        if (!statement) return Failure();
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) return Failure(rc);
        return {};
    }
    // The first column of the first row as text ("" for none, or NULL); a failure sets lastError_.
    std::string SelectText(const std::string& sql, const std::vector<std::string>& texts) {
        lastError_.clear();
        sqlite3_stmt* statement = Prepare(sql);
        if (!statement) {
            (void)Failure();
            return "";
        }
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        std::string value;
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                         static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
        sqlite3_finalize(statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) (void)Failure(rc);
        return value;
    }
    std::string FirstMarkedBatch() {
        return SelectText("SELECT batch FROM events WHERE batch IS NOT NULL ORDER BY id LIMIT 1", {});
    }

    sqlite3* db_ = nullptr;
    std::string path_;
    size_t limit_ = 0;
    std::string clientId_;
    size_t count_ = 0;
    int lastRc_ = SQLITE_OK;
    std::string lastError_;
    Notes notes_;
};

// Accepted and Rejected both end a batch; Failed keeps it for another try.
enum class Answer { Accepted, Rejected, Failed };

struct PostOutcome {
    Answer answer = Answer::Failed;
    std::string detail;
};

std::atomic<std::size_t> transferHandlesMade{0};

// One event handed in by Enqueue and not yet in the file.
struct Incoming {
    std::string body;
    std::int64_t timeMs = 0;
};

// The sender thread and what it shares with the callers. The queue's file and the transfer
// handles are the thread's alone; the callers only move events into `incoming` and read counts,
// under `mutex`, which nobody holds for longer than that (no disk, no network, no log line).
struct Sender {
    DeliverySettings settings;
    Queue queue;          // the sender thread's once it runs
    CURL* curl = nullptr;  // the sender thread's: one handle, reset for every POST
    CURLM* multi = nullptr;  // made before the thread starts; callers wake its wait

    std::mutex mutex;
    std::condition_variable wake;     // the sender waits on it
    std::condition_variable changed;  // Flush and WaitUntilDelivered wait on it
    std::deque<Incoming> incoming;
    size_t overflowed = 0;     // events dropped from `incoming` past the limit, not yet logged
    std::uint64_t accepted = 0;  // events handed in so far
    std::uint64_t settled = 0;   // of those, the ones written to the file, or dropped
    std::uint64_t lost = 0;      // of those, the ones a failed write dropped
    size_t stored = 0;         // events in the file
    std::string clientId;
    bool sending = false;
    bool stopping = false;
    bool finished = false;  // the thread takes in nothing more
    bool posting = true;    // false once an exception ended the sending: events are still written
    std::thread thread;

    Sender() : multi(curl_multi_init()) {}
    ~Sender() {
        Halt();
        if (curl && multi) curl_multi_remove_handle(multi, curl);
        if (curl) curl_easy_cleanup(curl);
        if (multi) curl_multi_cleanup(multi);
    }

    // Asks the thread to stop and waits for it; it writes what was handed in first. Called with
    // no lock held: the thread's last lines go to log listeners, which may call in again.
    void Halt() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        Wake();
        if (thread.joinable()) thread.join();
    }

    void Wake() {
        wake.notify_all();
        if (multi) curl_multi_wakeup(multi);
    }

    bool StopRequested() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

    static PostOutcome Outcome(long status) {
        if (status >= 200 && status < 300) return {Answer::Accepted, ""};
        const std::string detail = "status " + std::to_string(status);
        if (status >= 400 && status < 500 && status != 408 && status != 429) return {Answer::Rejected, detail};
        return {Answer::Failed, detail};
    }

    PostOutcome Post(const std::string& batchId, const std::string& body) {
        if (settings.transport) {
            const int status = settings.transport(batchId, body);
            if (status <= 0) return {Answer::Failed, "no answer"};
            return Outcome(status);
        }
        if (!multi) return {Answer::Failed, "cannot make a transfer"};
        // One handle for every POST, so its connection to the collector is kept between batches;
        // a reset leaves nothing of the last POST's options on it.
        if (curl) {
            curl_easy_reset(curl);
        } else {
            curl = curl_easy_init();
            if (!curl) return {Answer::Failed, "cannot make a transfer"};
            ++transferHandlesMade;
        }
        // The rules of every handle of the process: http and https alone, peers verified, the
        // operator's CA bundle trusted.
        engine::curl::ApplyTransferRules(curl, engine::curl::Protocols::Web);
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, ("X-Batch-Id: " + batchId).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, settings.endpoint.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sender::Discard);
        // A setting is outside input: a time that is not a number, or beyond a day, is a day.
        const double seconds = settings.requestTimeoutSeconds;
        const long timeoutMs = std::isfinite(seconds) && seconds > 0 && seconds < 86400 ? static_cast<long>(seconds * 1000)
                                                                                          : 86400L * 1000;
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        CURLcode code = CURLE_OK;
        if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
            curl_slist_free_all(headers);
            return {Answer::Failed, "cannot start a transfer"};
        }
        // The transfer runs in steps, so events handed in meanwhile are written while it waits
        // for the collector, and a stop cuts it off at once.
        for (bool done = false; !done;) {
            int active = 0;
            if (curl_multi_perform(multi, &active) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE) {
                    code = message->data.result;
                    done = true;
                }
            if (done) break;
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (StopRequested()) {
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            StoreIncoming();
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_multi_remove_handle(multi, curl);
        curl_slist_free_all(headers);
        if (code != CURLE_OK) return {Answer::Failed, curl_easy_strerror(code)};
        return Outcome(status);
    }

    static std::string BatchBody(const std::string& clientId, const Queue::Batch& batch) {
        nlohmann::ordered_json events = nlohmann::ordered_json::array();
        for (const auto& [parsed, timeMs] : batch.events) {
            nlohmann::ordered_json event = parsed;
            event["timestamp_micros"] = Micros(timeMs);
            events.push_back(std::move(event));
        }
        nlohmann::ordered_json body;
        body["client_id"] = clientId;
        body["timestamp_micros"] = batch.events.empty() ? 0 : Micros(batch.events.front().second);
        body["events"] = std::move(events);
        return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    // Counts and the client id as the callers see them, after the file changed.
    void Publish() {
        {
            std::lock_guard lock(mutex);
            stored = queue.count();
            clientId = queue.clientId();
        }
        changed.notify_all();
    }

    // Writes the events handed in so far to the file, in one transaction, and trims the queue to
    // its limit. On the sender thread only; its lines are logged here, with no lock held.
    void StoreIncoming(bool last = false) {
        std::vector<std::pair<std::string, std::int64_t>> events;
        size_t overflow = 0;
        {
            std::lock_guard lock(mutex);
            events.reserve(incoming.size());
            for (auto& event : incoming) events.emplace_back(std::move(event.body), event.timeMs);
            incoming.clear();
            overflow = std::exchange(overflowed, 0);
            if (last) finished = true;
        }
        if (events.empty() && overflow == 0) return;
        std::string failure;
        size_t dropped = 0;
        if (!events.empty()) {
            if (settings.beforeStore) settings.beforeStore();
            auto written = queue.InsertAll(events);
            // A file found damaged here is set aside, and the events go into the new queue.
            if (!written && queue.RecoverIfDamaged()) written = queue.InsertAll(events);
            if (written)
                dropped = queue.Trim(settings.maxQueuedEvents);
            else
                failure = written.message();
        }
        // The lines come before a waiter is let go, so a Flush that returned finds them logged.
        WriteNotes(queue.notes());
        if (!failure.empty())
            engine::Log::Error("Analytics: cannot queue " + std::to_string(events.size()) + " events: " + failure);
        if (dropped + overflow > 0)
            engine::Log::Warning("Analytics: the event queue is full (" + std::to_string(settings.maxQueuedEvents) +
                                 " events); dropped the " + std::to_string(dropped + overflow) + " oldest");
        {
            std::lock_guard lock(mutex);
            settled += events.size();
            if (!failure.empty()) lost += events.size();
            stored = queue.count();
            clientId = queue.clientId();
        }
        changed.notify_all();
    }

    // The sender thread's body: nothing thrown leaves it (an uncaught exception would end the
    // host). An exception ends the sending; the thread goes on writing what is handed in, so
    // what is recorded is still kept for the next start. A second one ends the thread.
    void Run() {
        for (bool post = true;; post = false) {
            std::string why;
            try {
                Loop(post);
                break;
            } catch (const std::exception& error) {
                why = error.what();
            } catch (...) {
                why = "an unknown exception";
            }
            // Logged before a waiter is let go, so the line is there when it looks.
            if (post)
                engine::Log::Error("Analytics: the sender stopped (" + why + "); queued events wait for the next start");
            else
                engine::Log::Error("Analytics: the event queue stopped (" + why + "); events are not kept any more");
            {
                std::lock_guard lock(mutex);
                sending = false;
                posting = false;
            }
            changed.notify_all();
            if (!post) break;
        }
        std::lock_guard lock(mutex);
        finished = true;
        settled += incoming.size();
        lost += incoming.size();
        incoming.clear();
        changed.notify_all();
    }

    void Loop(bool post) {
        using Clock = std::chrono::steady_clock;
        double retry = settings.firstRetrySeconds;
        bool failing = false;
        bool drained = false;  // the last look found nothing to send
        Clock::time_point nextSend = Clock::now();
        const std::string where = EventDelivery::EndpointForLog(settings.endpoint);
        for (;;) {
            bool stop = false;
            {
                std::unique_lock lock(mutex);
                const auto sendable = [&] { return post && !drained && queue.count() > 0; };
                const auto ready = [&] {
                    return stopping || !incoming.empty() || overflowed > 0 || (sendable() && Clock::now() >= nextSend);
                };
                if (sendable())
                    wake.wait_until(lock, nextSend, ready);
                else
                    wake.wait(lock, ready);
                if (!ready()) continue;
                stop = stopping;
            }
            // Events are written before anything is sent, and before the thread ends.
            const size_t before = queue.count();
            StoreIncoming(stop);
            if (stop) return;
            if (queue.count() != before) drained = false;
            if (!post || drained || queue.count() == 0 || Clock::now() < nextSend) continue;

            auto taken = queue.Take(settings.batchSize);
            if (!taken && queue.RecoverIfDamaged()) {
                WriteNotes(queue.notes());
                Publish();
                continue;
            }
            WriteNotes(queue.notes());
            if (!taken) {
                Publish();
                engine::Log::Error("Analytics: cannot read the event queue: " + taken.message());
                nextSend = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(settings.maxRetrySeconds));
                continue;
            }
            Queue::Batch batch = std::move(*taken);
            drained = batch.events.empty();
            if (drained) {
                Publish();
                continue;
            }
            {
                std::lock_guard lock(mutex);
                sending = true;
                stored = queue.count();
                clientId = queue.clientId();  // a queue set aside and made anew has another
            }
            const PostOutcome outcome = Post(batch.id, BatchBody(queue.clientId(), batch));
            if (outcome.answer == Answer::Accepted || outcome.answer == Answer::Rejected) {
                queue.Remove(batch.id);
                if (outcome.answer == Answer::Rejected) {
                    engine::Log::Error("Analytics: " + where + " refused a batch of " +
                                       std::to_string(batch.events.size()) + " events (" + outcome.detail +
                                       "); it is dropped");
                } else if (failing) {
                    engine::Log::Info("Analytics: sending to " + where + " works again");
                }
                failing = false;
                retry = settings.firstRetrySeconds;
                nextSend = Clock::now();
            } else {
                if (StopRequested()) {
                    SetSending(false);
                    continue;  // the next look writes what came in and ends
                }
                // One warning when sending starts failing; the retries after it are quiet.
                if (!failing)
                    engine::Log::Warning("Analytics: sending to " + where + " failed (" + outcome.detail +
                                         "); retrying with back-off");
                failing = true;
                nextSend = Clock::now() +
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(retry));
                retry = std::min(retry * 2, settings.maxRetrySeconds);
            }
            SetSending(false);
        }
    }

    void SetSending(bool value) {
        {
            std::lock_guard lock(mutex);
            sending = value;
            stored = queue.count();
        }
        changed.notify_all();
    }
};

struct Delivery {
    std::mutex mutex;  // guards `sender` itself, and nothing is done while it is held
    std::shared_ptr<Sender> sender;
};

// Created on first use, which C++ makes thread-safe. Its destruction at exit also stops a sender
// that is still running.
Delivery& TheDelivery() {
    static Delivery delivery;
    return delivery;
}

std::shared_ptr<Sender> CurrentSender() {
    std::lock_guard lock(TheDelivery().mutex);
    return TheDelivery().sender;
}

// The time point `seconds` of real time from now; a negative or non-finite wait is none or
// without end.
std::chrono::steady_clock::time_point Deadline(double seconds) {
    using Clock = std::chrono::steady_clock;
    if (std::isnan(seconds) || seconds <= 0) return Clock::now();
    if (seconds > 1e9) return Clock::time_point::max();
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Under the sender's mutex: nothing waits in memory, on its way to the file, in it or in a POST.
bool Delivered(const Sender& sender) {
    return sender.settled == sender.accepted && sender.stored == 0 && !sender.sending;
}

} // namespace

// Keeps scheme, host and port and cuts the path, query and fragment, which could hold a key.
// Without "://" the host cannot be told apart, so fixed words stand in for it.
std::string EventDelivery::EndpointForLog(const std::string& endpoint) {
    const size_t scheme = endpoint.find("://");
    if (scheme == std::string::npos) return "the collector";
    const size_t hostEnd = endpoint.find_first_of("/?#", scheme + 3);
    std::string host = endpoint.substr(scheme + 3, hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme - 3);
    // user:password@ never reaches a log line.
    if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    return endpoint.substr(0, scheme + 3) + host;
}

engine::Status EventDelivery::Start(const std::string& folder, DeliverySettings settings) {
    Stop();
    if (settings.endpoint.empty()) return Fail("no endpoint is set", ErrorKind::Invalid);
    settings.batchSize = std::max<size_t>(settings.batchSize, 1);
    settings.maxQueuedEvents = std::max<size_t>(settings.maxQueuedEvents, 1);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto sender = std::make_shared<Sender>();
    sender->settings = std::move(settings);
    // Opened here, before the thread that owns it from then on exists, so a file that cannot be
    // used is reported to the caller.
    auto opened = sender->queue.Open(folder + "/queue.db", sender->settings.maxQueuedEvents);
    WriteNotes(sender->queue.notes());
    if (!opened) return opened;
    sender->stored = sender->queue.count();
    sender->clientId = sender->queue.clientId();
    Sender* raw = sender.get();
    try {
        raw->thread = std::thread([raw] { raw->Run(); });
    } catch (const std::system_error& error) {
        return Fail(std::string("cannot start the sender thread: ") + error.what(), ErrorKind::Other);
    }
    std::shared_ptr<Sender> earlier;
    {
        std::lock_guard lock(TheDelivery().mutex);
        earlier = std::exchange(TheDelivery().sender, std::move(sender));
    }
    // A Start on another thread may have come in between: its sender ends here, outside the lock.
    if (earlier) earlier->Halt();
    return {};
}

void EventDelivery::Stop() {
    std::shared_ptr<Sender> sender;
    {
        std::lock_guard lock(TheDelivery().mutex);
        sender = std::move(TheDelivery().sender);
    }
    // Joined outside the lock: the sender's last lines go to log listeners, and one may call in
    // again (to record an event, or to ask whether analytics runs).
    if (sender) sender->Halt();
}

bool EventDelivery::running() {
    std::lock_guard lock(TheDelivery().mutex);
    return TheDelivery().sender != nullptr;
}

void EventDelivery::Enqueue(const std::string& eventJson, std::int64_t timeMs) {
    auto sender = CurrentSender();
    if (!sender) return;
    // Only what the sender can send is queued, so the queue never holds an event it would drop.
    if (!ParseEvent(eventJson)) {
        engine::Log::Error("Analytics: not queued: an event must be a JSON object of \"name\" and \"params\" of at "
                           "most " + std::to_string(kMaxEventBytes) + " bytes");
        return;
    }
    timeMs = std::clamp<std::int64_t>(timeMs, 0, kLatestTimeMs);
    {
        // Held only to append: the sender writes the file on its own thread, so a frame never
        // waits for the disk or the network.
        std::lock_guard lock(sender->mutex);
        if (sender->finished) return;
        sender->incoming.push_back({eventJson, timeMs});
        ++sender->accepted;
        // While the sender cannot keep up, what it holds in memory is bounded like the file: the
        // oldest go, and the sender says how many.
        if (sender->incoming.size() > sender->settings.maxQueuedEvents) {
            sender->incoming.pop_front();
            ++sender->overflowed;
            ++sender->settled;
        }
    }
    sender->Wake();
}

bool EventDelivery::Flush(double seconds) {
    auto sender = CurrentSender();
    if (!sender) return false;
    std::unique_lock lock(sender->mutex);
    const std::uint64_t target = sender->accepted;
    const std::uint64_t lostBefore = sender->lost;
    if (!sender->changed.wait_until(lock, Deadline(seconds), [&] { return sender->settled >= target; }))
        return false;
    return sender->lost == lostBefore;
}

bool EventDelivery::WaitUntilDelivered(double seconds) {
    auto sender = CurrentSender();
    if (!sender) return false;
    std::unique_lock lock(sender->mutex);
    sender->changed.wait_until(lock, Deadline(seconds), [&] {
        return Delivered(*sender) || !sender->posting || sender->finished;
    });
    return Delivered(*sender);
}

std::size_t EventDelivery::QueuedCount() {
    auto sender = CurrentSender();
    if (!sender) return 0;
    std::lock_guard lock(sender->mutex);
    // Those handed in and not yet written or dropped count too, the ones being written among them.
    return sender->stored + static_cast<size_t>(sender->accepted - sender->settled);
}

std::string EventDelivery::ClientId() {
    auto sender = CurrentSender();
    if (!sender) return std::string();
    std::lock_guard lock(sender->mutex);
    return sender->clientId;
}

std::size_t EventDelivery::TransferHandlesMade() { return transferHandlesMade.load(); }

} // namespace services
