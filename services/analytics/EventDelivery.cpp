#include "services/analytics/EventDelivery.h"

#include "engine/base/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <mutex>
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

// The queue's file. Every statement runs under the owner's mutex, from the caller of Enqueue or
// the sender thread.
class Queue {
public:
    ~Queue() {
        if (db_) sqlite3_close_v2(db_);
    }

    engine::Status Open(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return Fail("cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"), ErrorKind::Io);
        // WAL keeps every committed event through a kill of the process without a sync per event.
        const char* schema =
            "PRAGMA journal_mode=WAL;"
            "PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL,"
            " time_ms INTEGER NOT NULL, batch TEXT);"
            "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";
        if (auto done = Exec(schema); !done) return done;
        clientId_ = MetaValue("client_id");
        if (clientId_.empty()) {
            clientId_ = RandomHex(16);
            if (auto stored = Run("INSERT OR REPLACE INTO meta(key, value) VALUES('client_id', ?1)", {clientId_});
                !stored)
                return stored;
        }
        count_ = static_cast<size_t>(CountRows());
        return {};
    }

    const std::string& clientId() const { return clientId_; }
    size_t count() const { return count_; }

    engine::Status Insert(const std::string& body, std::int64_t timeMs) {
        sqlite3_stmt* statement = Prepare("INSERT INTO events(body, time_ms) VALUES(?1, ?2)");
        if (!statement) return Fail(sqlite3_errmsg(db_), ErrorKind::Io);
        sqlite3_bind_text(statement, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, timeMs);
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) return Fail(sqlite3_errmsg(db_), ErrorKind::Io);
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
        std::vector<std::pair<std::string, std::int64_t>> events;  // body, time
    };

    // The batch to send: one left marked by an earlier run or send, else a new one marked now.
    engine::Result<Batch> Take(size_t size) {
        Batch batch;
        batch.id = FirstMarkedBatch();
        if (batch.id.empty()) {
            batch.id = RandomHex(16);
            const std::string mark = "UPDATE events SET batch = ?1 WHERE id IN (SELECT id FROM events WHERE batch IS "
                                     "NULL ORDER BY id LIMIT " +
                                     std::to_string(size) + ")";
            if (auto marked = Run(mark, {batch.id}); !marked) return marked.error();
            if (sqlite3_changes(db_) == 0) return batch;  // nothing queued
        }
        sqlite3_stmt* statement = Prepare("SELECT body, time_ms FROM events WHERE batch = ?1 ORDER BY id");
        if (!statement) return Fail(sqlite3_errmsg(db_), ErrorKind::Io);
        sqlite3_bind_text(statement, 1, batch.id.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW)
            batch.events.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                      sqlite3_column_int64(statement, 1));
        sqlite3_finalize(statement);
        return batch;
    }

    void Remove(const std::string& batchId) {
        if (Run("DELETE FROM events WHERE batch = ?1", {batchId})) {
            const size_t removed = static_cast<size_t>(sqlite3_changes(db_));
            count_ -= std::min(removed, count_);
        }
    }

private:
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return nullptr;
        return statement;
    }
    engine::Status Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return {};
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        return Fail(message, ErrorKind::Io);
    }
    engine::Status Run(const std::string& sql, const std::vector<std::string>& texts) {
        sqlite3_stmt* statement = Prepare(sql);
        if (!statement) return Fail(sqlite3_errmsg(db_), ErrorKind::Io);
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) return Fail(sqlite3_errmsg(db_), ErrorKind::Io);
        return {};
    }
    std::string SelectText(const std::string& sql, const std::vector<std::string>& texts) {
        sqlite3_stmt* statement = Prepare(sql);
        if (!statement) return "";
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        std::string value;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    }
    std::string MetaValue(const std::string& key) { return SelectText("SELECT value FROM meta WHERE key = ?1", {key}); }
    std::string FirstMarkedBatch() {
        return SelectText("SELECT batch FROM events WHERE batch IS NOT NULL ORDER BY id LIMIT 1", {});
    }
    std::int64_t CountRows() {
        const std::string text = SelectText("SELECT COUNT(*) FROM events", {});
        return text.empty() ? 0 : std::stoll(text);
    }

    sqlite3* db_ = nullptr;
    std::string clientId_;
    size_t count_ = 0;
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

    PostOutcome Post(const std::string& batchId, const std::string& body) {
        CURL* curl = curl_easy_init();
        if (!curl) return {Answer::Failed, "cannot make a transfer"};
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
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.requestTimeoutSeconds * 1000));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.requestTimeoutSeconds * 1000));
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) return {Answer::Failed, curl_easy_strerror(code)};
        if (status >= 200 && status < 300) return {Answer::Accepted, ""};
        const std::string detail = "status " + std::to_string(status);
        if (status >= 400 && status < 500 && status != 408 && status != 429) return {Answer::Rejected, detail};
        return {Answer::Failed, detail};
    }

    static std::string BatchBody(const std::string& clientId, const Queue::Batch& batch) {
        nlohmann::ordered_json events = nlohmann::ordered_json::array();
        for (const auto& [text, timeMs] : batch.events) {
            auto event = nlohmann::ordered_json::parse(text, nullptr, false);
            if (!event.is_object()) continue;  // written by us; never expected
            event["timestamp_micros"] = timeMs * 1000;
            events.push_back(std::move(event));
        }
        nlohmann::ordered_json body;
        body["client_id"] = clientId;
        body["timestamp_micros"] = batch.events.empty() ? 0 : batch.events.front().second * 1000;
        body["events"] = std::move(events);
        return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    void Loop() {
        double retry = settings.firstRetrySeconds;
        bool failing = false;
        bool drained = false;  // the last look found nothing to send
        const std::string where = EventDelivery::EndpointForLog(settings.endpoint);
        // Lines are logged with no lock held: a log listener may record an event, which queues.
        std::string line;
        engine::LogType lineType = engine::LogType::Info;
        auto flush = [&] {
            if (!line.empty()) engine::Log::Write(lineType, line);
            line.clear();
        };
        for (;;) {
            flush();
            Queue::Batch batch;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || pending || (!drained && queue.count() > 0); });
                if (stopping) return;
                pending = false;
                auto taken = queue.Take(settings.batchSize);
                if (!taken) {
                    lock.unlock();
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
            }
            const PostOutcome outcome = Post(batch.id, BatchBody(queue.clientId(), batch));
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
    if (auto opened = sender->queue.Open(folder + "/queue.db"); !opened) return opened;
    Sender* raw = sender.get();
    raw->thread = std::thread([raw] { raw->Loop(); });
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
    size_t dropped = 0;
    size_t limit = 0;
    std::string failure;
    {
        std::lock_guard outer(TheDelivery().mutex);
        Sender* sender = TheDelivery().sender.get();
        if (!sender) return;
        {
            std::lock_guard lock(sender->mutex);
            if (auto inserted = sender->queue.Insert(eventJson, timeMs); !inserted) {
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
    return sender ? sender->queue.clientId() : std::string();
}

} // namespace services
