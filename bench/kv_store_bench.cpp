// Compares the key/value store with the least raw SQLite code that gives the same results: a
// prepared UPDATE, then an INSERT when no row changed, for a write; a prepared SELECT for a read.
// Both run against their own database file in the same temporary folder with SQLite's default
// journal and sync settings, as the store uses. Rounds alternate between the two so drift of the
// machine (disk cache, frequency) hits both alike; the median round is reported.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/core/SQLite.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kKeys = 100;
constexpr int kRounds = 7;
// Seven rounds a side, two operations: about 10 s in all.
constexpr double kRoundMs = 350.0;

std::string Key(int i) { return "key_" + std::to_string(i % kKeys); }

class RawStore {
public:
    explicit RawStore(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS mainapp (id INTEGER PRIMARY KEY, key TEXT, value TEXT);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "UPDATE mainapp SET value = ? WHERE key = ?", -1, &update_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO mainapp (key, value) VALUES (?,?)", -1, &insert_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT value FROM mainapp WHERE key = ?", -1, &select_, nullptr);
    }
    ~RawStore() {
        sqlite3_finalize(update_);
        sqlite3_finalize(insert_);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }

    void Set(const std::string& key, const std::string& value) {
        sqlite3_bind_text(update_, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        sqlite3_bind_text(update_, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_step(update_);
        sqlite3_reset(update_);
        if (sqlite3_changes(db_) == 0) {
            sqlite3_bind_text(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
            sqlite3_step(insert_);
            sqlite3_reset(insert_);
        }
    }

    std::string Get(const std::string& key, const std::string& defaultValue) {
        sqlite3_bind_text(select_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        std::string out = defaultValue;
        if (sqlite3_step(select_) == SQLITE_ROW) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select_, 0));
            out.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(select_, 0)));
        }
        sqlite3_reset(select_);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

// Runs `body` for about `budgetMs` and gives its mean time per call. Rounds are bounded by time
// rather than by count, because a synced write costs anything from microseconds (a RAM disk) to
// many milliseconds (a busy disk) and the run must stay short on every machine.
template <typename F>
double MicrosPerOp(double budgetMs, F&& body) {
    auto start = Clock::now();
    auto budget = std::chrono::duration<double, std::milli>(budgetMs);
    int ops = 0;
    Clock::time_point now;
    do {
        body(ops++);
        now = Clock::now();
    } while (now - start < budget);
    return std::chrono::duration<double, std::micro>(now - start).count() / ops;
}

void Report(const char* what, const std::vector<double>& hub, const std::vector<double>& raw) {
    double h = bench::Median(hub), r = bench::Median(raw);
    std::printf("kv_store %s: hubkit %.2f us/op, raw %.2f us/op, ratio %.2f (target <= 1.5)\n", what, h, r, h / r);
    bench::TableLine(std::string("kv-store-") + what, std::string("key/value store ") + what + " (ours / peer time)",
                     "raw prepared statements", bench::Figure("%.2fx", h / r), "<= 1.5x");
}

} // namespace

int main() {
    std::random_device rd;
    fs::path folder = fs::temp_directory_path() / ("hubkit-kvbench-" + std::to_string(rd()));
    fs::create_directories(folder / "hub");
    fs::create_directories(folder / "raw");
    engine::Log::SetStderrEnabled(false);
    engine::Application::SetPersistentDataPath((folder / "hub").string());

    {
        auto& store = hub::SQLite::Instance();
        RawStore raw((folder / "raw" / "data.db").string());
        std::vector<std::string> keys;
        for (int i = 0; i < kKeys; ++i) keys.push_back(Key(i));

        // Every key exists first, so the timed writes are the common case: an update.
        for (int i = 0; i < kKeys; ++i) {
            store.SetValue("mainapp", keys[i], int32_t{i});
            raw.Set(keys[i], std::to_string(i));
        }

        // Writes are synced to disk each time; their cost is the disk's, for both sides alike.
        std::vector<double> hubSet, rawSet;
        for (int round = 0; round < kRounds; ++round) {
            hubSet.push_back(MicrosPerOp(kRoundMs, [&](int i) { store.SetValue("mainapp", keys[i % kKeys], int32_t{i}); }));
            rawSet.push_back(MicrosPerOp(kRoundMs, [&](int i) { raw.Set(keys[i % kKeys], std::to_string(i)); }));
        }
        Report("set", hubSet, rawSet);

        int64_t sink = 0;
        std::vector<double> hubGet, rawGet;
        for (int round = 0; round < kRounds; ++round) {
            hubGet.push_back(MicrosPerOp(kRoundMs, [&](int i) { sink += store.GetValue("mainapp", keys[i % kKeys], int32_t{0}); }));
            rawGet.push_back(MicrosPerOp(kRoundMs, [&](int i) { sink += std::stoi(raw.Get(keys[i % kKeys], "0")); }));
        }
        Report("get", hubGet, rawGet);
        if (sink == 42) std::printf(" ");  // keeps the reads from being optimised away
    }

    hub::SQLite::ResetForTests();
    fs::remove_all(folder);
    bench::PrintPeakRss();
    return 0;
}
