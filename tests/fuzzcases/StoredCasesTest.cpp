// Stored files the hub reads back from its own data folder, as a crash, a bad disk or an older
// version left them: the analytics queue (queue_db_*) and the symbol manifests of code modules
// (symbol_manifest_*). Each case is replayed with the outcome it must have now; the fuzz
// harnesses of the same names run them too, under the sanitizers.
#include "engine/base/Log.h"
#include "services/analytics/EventDelivery.h"
#include "services/codeloader/SymbolManifest.h"
#include "support/TestFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace stored_cases_test {

using services::EventDelivery;

const fs::path kCases = fs::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases";

struct QueueCase {
    const char* file;
    bool setAside;                    // the file cannot be the queue: kept as queue.db.bad
    std::vector<std::string> sent;    // what the collector gets, a "probe" queued at the start last
};

const QueueCase kQueueCases[] = {
    // An older schema let a body be NULL; reading it threw on the sender thread at every start.
    {"queue_db_null_body.db", false, {"kept", "probe"}},
    // Its time in microseconds overflowed 64 bits.
    {"queue_db_time_int64_max.db", false, {"kept", "probe"}},
    {"queue_db_wrong_types.db", false, {"kept", "probe"}},
    {"queue_db_body_not_an_event.db", false, {"kept", "probe"}},
    // A mark would have gone out as the X-Batch-Id header, line break and all.
    {"queue_db_bad_batch_mark.db", false, {"kept", "probe"}},
    // AUTOINCREMENT could hand out no further id: every event after it failed to queue.
    {"queue_db_sequence_at_int64_max.db", false, {"kept", "probe"}},
    {"queue_db_row_id_int64_max.db", false, {"probe"}},
    {"queue_db_empty_file.db", false, {"probe"}},
    {"queue_db_garbage.db", true, {"probe"}},
    {"queue_db_truncated.db", true, {"probe"}},
    {"queue_db_wrong_schema.db", true, {"probe"}},
    {"queue_db_events_missing.db", true, {"probe"}},
    {"queue_db_events_shaped_otherwise.db", true, {"probe"}},
    {"queue_db_trigger.db", true, {"probe"}},
    // Found by the queue harness: a damaged schema SQLite reports as out of memory, which the start
    // took for a passing failure and so did not start at all.
    {"queue_db_fuzzed_schema_reads_as_out_of_memory.db", true, {"probe"}},
    // Found by the queue harness: SQLite's check reports all its findings in one row after the
    // database's name, which the start skipped whole; the damaged file was taken, and an event
    // the run had sent was there again at the next start.
    {"queue_db_fuzzed_rowid_out_of_order.db", true, {"probe"}},
    // Found by the queue harness: a file with no tables was taken as new without a look at its
    // pages, and the tables made in its damaged first page were not there at the next start.
    {"queue_db_fuzzed_damaged_file_without_tables.db", true, {"probe"}},
};

struct ManifestCase {
    const char* file;
    services::MetadataResult result;
};

const ManifestCase kManifestCases[] = {
    // Crashed inside dlvsym.
    {"symbol_manifest_empty_version.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_double_at.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_empty_name.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_empty_library.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_library_is_a_path.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_nul_in_name.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_crlf.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_three_fields.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_version_starts_with_a_digit.txt", services::MetadataResult::NotAManifest},
    {"symbol_manifest_malformed_after_a_missing_one.txt", services::MetadataResult::NotAManifest},
};

struct Collected {
    std::mutex mutex;
    std::vector<std::string> names;
};

services::DeliverySettings StubSettings(Collected& collected) {
    services::DeliverySettings settings;
    settings.endpoint = "http://collector.invalid/collect";
    settings.firstRetrySeconds = 0.01;
    settings.maxRetrySeconds = 0.05;
    settings.transport = [&collected](const std::string&, const std::string& body) {
        const auto json = nlohmann::json::parse(body);
        std::lock_guard lock(collected.mutex);
        for (const auto& event : json["events"]) collected.names.push_back(event["name"].get<std::string>());
        return 204;
    };
    return settings;
}

TEST(StoredCasesTest, EveryStoredQueueFileGivesAWorkingQueue) {
    for (const auto& c : kQueueCases) {
        SCOPED_TRACE(c.file);
        hubtest::TempDir temp("hubkit-queue-case");
        const fs::path folder = temp.path() / "analytics";
        fs::create_directories(folder);
        fs::copy_file(kCases / c.file, folder / "queue.db");

        hubtest::LogCapture capture;
        Collected collected;
        ASSERT_TRUE(EventDelivery::Start(folder.string(), StubSettings(collected)));
        EventDelivery::Enqueue(R"({"name":"probe","params":{}})", 1);
        EXPECT_TRUE(EventDelivery::WaitUntilDelivered(10));
        EventDelivery::Stop();
        EXPECT_EQ(collected.names, c.sent);
        EXPECT_EQ(fs::exists(folder / "queue.db.bad"), c.setAside);

        // The next start finds a good, empty queue.
        capture.Clear();
        Collected next;
        ASSERT_TRUE(EventDelivery::Start(folder.string(), StubSettings(next)));
        EXPECT_EQ(EventDelivery::QueuedCount(), 0u);
        EventDelivery::Stop();
        EXPECT_FALSE(capture.Contains("Analytics")) << capture.Dump();
    }
}

TEST(StoredCasesTest, EveryStoredManifestHasItsResult) {
    for (const auto& c : kManifestCases) {
        const auto check = services::CheckSymbolManifest("libc", hubtest::ReadFile(kCases / c.file),
                                                         services::MetadataMode::Superset);
        EXPECT_STREQ(services::MetadataResultName(check.result), services::MetadataResultName(c.result)) << c.file;
        EXPECT_TRUE(check.missing.empty()) << c.file;
    }
}

// Every case file of these two kinds is in a table above, so none is left unreplayed.
TEST(StoredCasesTest, EveryCaseFileIsReplayed) {
    std::vector<std::string> listed;
    for (const auto& c : kQueueCases) listed.push_back(c.file);
    for (const auto& c : kManifestCases) listed.push_back(c.file);
    for (const auto& entry : fs::directory_iterator(kCases)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("queue_db_") && !name.starts_with("symbol_manifest_")) continue;
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name << " is in no table";
    }
}

} // namespace stored_cases_test
