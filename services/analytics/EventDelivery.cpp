#include "services/analytics/EventDelivery.h"

#include "engine/platform/Log.h"
#include "engine/web/CurlHandle.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
#include <vector>

namespace services {
namespace {

using engine::ErrorKind;
using engine::Fail;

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

// The queue's file. Every statement runs under the owner's mutex, from the caller of Enqueue or
// the sender thread. Lines for the log are kept in notes() for the caller to write with no lock
// held.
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

    engine::Status Insert(const std::string& body, std::int64_t timeMs) {
        sqlite3_stmt* statement = Prepare("INSERT INTO events(body, time_ms) VALUES(?1, ?2)");
        if (!statement) return Failure();
        sqlite3_bind_text(statement, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, timeMs);
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) return Failure(rc);
        ++count_;
        return {};
    }

    // Drops the oldest events past `limit`; returns how many went.
    size_t Trim(size_t limit) {
        if (count_ <= limit) return 0;
        const std::string excess = std::to_string(count_ - limit);
        if (!Exec("DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT " + excess + ")")) return 0;
        const size_t dropped = static_cast<size_t>(sqlite3_changes(db_));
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

enum class Answer { Accepted, Rejected, Failed };

struct PostOutcome {
    Answer answer = Answer::Failed;
    std::string detail;
};

struct Sender {
    DeliverySettings settings;
    std::mutex mutex;  // guards queue and the wake-up state
    std::condition_variable wake;
    Queue queue;
    bool stopping = false;
    bool pending = false;  // an event arrived since the sender last looked
    bool sending = false;
    std::atomic<bool> abort{false};
    std::thread thread;

    ~Sender() { Halt(); }

    void Halt() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        abort = true;
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Sender*>(self)->abort.load() ? 1 : 0;
    }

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
        CURL* curl = curl_easy_init();
        if (!curl) return {Answer::Failed, "cannot make a transfer"};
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
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Sender::Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        // A setting is outside input: a time that is not a number, or beyond a day, is a day.
        const double seconds = settings.requestTimeoutSeconds;
        const long timeoutMs = std::isfinite(seconds) && seconds > 0 && seconds < 86400 ? static_cast<long>(seconds * 1000)
                                                                                          : 86400L * 1000;
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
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

    // The sender thread's body: nothing thrown leaves it (an uncaught exception would end the
    // host). What is queued stays queued for the next start.
    void Run() {
        try {
            Loop();
        } catch (const std::exception& error) {
            Stopped(error.what());
        } catch (...) {
            Stopped("an unknown exception");
        }
    }

    void Stopped(const std::string& why) {
        {
            std::lock_guard lock(mutex);
            sending = false;
        }
        engine::Log::Error("Analytics: the sender stopped (" + why + "); queued events wait for the next start");
    }

    void Loop() {
        double retry = settings.firstRetrySeconds;
        bool failing = false;
        bool drained = false;  // the last look found nothing to send
        const std::string where = EventDelivery::EndpointForLog(settings.endpoint);
        // Lines are logged with no lock held: a log listener may record an event, which queues.
        std::string line;
        engine::LogType lineType = engine::LogType::Info;
        Notes notes;
        auto flush = [&] {
            WriteNotes(notes);
            if (!line.empty()) engine::Log::Write(lineType, line);
            line.clear();
        };
        for (;;) {
            flush();
            Queue::Batch batch;
            std::string clientId;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || pending || (!drained && queue.count() > 0); });
                if (stopping) return;
                pending = false;
                auto taken = queue.Take(settings.batchSize);
                if (!taken && queue.RecoverIfDamaged()) {
                    notes = std::move(queue.notes());
                    queue.notes().clear();
                    continue;
                }
                notes = std::move(queue.notes());
                queue.notes().clear();
                if (!taken) {
                    lock.unlock();
                    flush();
                    engine::Log::Error("Analytics: cannot read the event queue: " + taken.message());
                    lock.lock();
                    wake.wait_for(lock, std::chrono::duration<double>(settings.maxRetrySeconds),
                                  [&] { return stopping; });
                    continue;
                }
                batch = std::move(*taken);
                drained = batch.events.empty();
                if (drained) continue;
                sending = true;
                clientId = queue.clientId();  // a queue set aside and made anew has another
            }
            flush();
            const PostOutcome outcome = Post(batch.id, BatchBody(clientId, batch));
            std::unique_lock lock(mutex);
            sending = false;
            if (outcome.answer == Answer::Accepted || outcome.answer == Answer::Rejected) {
                queue.Remove(batch.id);
                if (outcome.answer == Answer::Rejected) {
                    lineType = engine::LogType::Error;
                    line = "Analytics: " + where + " refused a batch of " + std::to_string(batch.events.size()) +
                           " events (" + outcome.detail + "); it is dropped";
                } else if (failing) {
                    lineType = engine::LogType::Info;
                    line = "Analytics: sending to " + where + " works again";
                }
                failing = false;
                retry = settings.firstRetrySeconds;
                wake.notify_all();
                continue;
            }
            if (stopping) return;
            // One warning when sending starts failing; the retries after it are quiet.
            if (!failing) {
                lineType = engine::LogType::Warning;
                line = "Analytics: sending to " + where + " failed (" + outcome.detail + "); retrying with back-off";
                lock.unlock();
                flush();
                lock.lock();
            }
            failing = true;
            wake.wait_for(lock, std::chrono::duration<double>(retry), [&] { return stopping; });
            retry = std::min(retry * 2, settings.maxRetrySeconds);
        }
    }
};

struct Delivery {
    std::mutex mutex;  // guards `sender` itself
    std::unique_ptr<Sender> sender;
};

Delivery& TheDelivery() {
    static Delivery delivery;
    return delivery;
}

} // namespace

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
    auto sender = std::make_unique<Sender>();
    sender->settings = std::move(settings);
    auto opened = sender->queue.Open(folder + "/queue.db", sender->settings.maxQueuedEvents);
    WriteNotes(sender->queue.notes());
    if (!opened) return opened;
    Sender* raw = sender.get();
    try {
        raw->thread = std::thread([raw] { raw->Run(); });
    } catch (const std::system_error& error) {
        return Fail(std::string("cannot start the sender thread: ") + error.what(), ErrorKind::Other);
    }
    std::lock_guard lock(TheDelivery().mutex);
    TheDelivery().sender = std::move(sender);
    return {};
}

void EventDelivery::Stop() {
    std::unique_ptr<Sender> sender;
    {
        std::lock_guard lock(TheDelivery().mutex);
        sender = std::move(TheDelivery().sender);
    }
    // Joined outside the lock: the sender's last log line may enqueue nothing, but a listener
    // of the log could record an event.
    sender.reset();
}

bool EventDelivery::running() {
    std::lock_guard lock(TheDelivery().mutex);
    return TheDelivery().sender != nullptr;
}

void EventDelivery::Enqueue(const std::string& eventJson, std::int64_t timeMs) {
    if (!running()) return;
    // Only what the sender can send is queued, so the queue never holds an event it would drop.
    if (!ParseEvent(eventJson)) {
        engine::Log::Error("Analytics: not queued: an event must be a JSON object of \"name\" and \"params\" of at "
                           "most " + std::to_string(kMaxEventBytes) + " bytes");
        return;
    }
    timeMs = std::clamp<std::int64_t>(timeMs, 0, kLatestTimeMs);
    size_t dropped = 0;
    size_t limit = 0;
    std::string failure;
    Notes notes;
    {
        std::lock_guard outer(TheDelivery().mutex);
        Sender* sender = TheDelivery().sender.get();
        if (!sender) return;
        {
            std::lock_guard lock(sender->mutex);
            auto inserted = sender->queue.Insert(eventJson, timeMs);
            // A file found damaged here is set aside, and the event goes into the new queue.
            if (!inserted && sender->queue.RecoverIfDamaged()) inserted = sender->queue.Insert(eventJson, timeMs);
            notes = std::move(sender->queue.notes());
            sender->queue.notes().clear();
            if (!inserted) {
                failure = inserted.message();
            } else {
                limit = sender->settings.maxQueuedEvents;
                dropped = sender->queue.Trim(limit);
                sender->pending = true;
            }
        }
        sender->wake.notify_all();
    }
    // Logged with no lock held: a listener of the log may record an event of its own.
    WriteNotes(notes);
    if (!failure.empty()) engine::Log::Error("Analytics: cannot queue an event: " + failure);
    if (dropped > 0)
        engine::Log::Warning("Analytics: the event queue is full (" + std::to_string(limit) + " events); dropped the " +
                             std::to_string(dropped) + " oldest");
}

bool EventDelivery::WaitUntilDelivered(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            std::lock_guard outer(TheDelivery().mutex);
            Sender* sender = TheDelivery().sender.get();
            if (!sender) return false;
            std::unique_lock lock(sender->mutex);
            if (sender->queue.count() == 0 && !sender->sending) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::size_t EventDelivery::QueuedCount() {
    std::lock_guard outer(TheDelivery().mutex);
    Sender* sender = TheDelivery().sender.get();
    if (!sender) return 0;
    std::lock_guard lock(sender->mutex);
    return sender->queue.count();
}

std::string EventDelivery::ClientId() {
    std::lock_guard outer(TheDelivery().mutex);
    Sender* sender = TheDelivery().sender.get();
    if (!sender) return std::string();
    std::lock_guard lock(sender->mutex);
    return sender->queue.clientId();
}

} // namespace services
