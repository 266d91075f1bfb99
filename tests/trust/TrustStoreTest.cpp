// The record of the versions a device accepted: what survives a restart, what it refuses, and a
// damaged record, which is set aside once rather than believed in part.
#include "hub/trust/TrustStore.h"
#include "engine/base/Log.h"
#include "support/TestFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hub::TrustStore;
using hubtest::ReadFile;
using hubtest::WriteFile;

// Puts a trust.json in a temporary folder, through TrustStore or by hand, and checks what a later
// load makes of it. Recorded versions only go up: raising to an older or equal one succeeds and
// leaves the file alone. A record that does not read is moved to trust.json.bad, logged as one
// error and treated as empty, and the next raise starts a new file. The order of module versions
// is tested on its own at the end.
const std::string kRole = "android/test/mainapp";

TEST(TrustStoreTest, RecordsSurviveAReloadAndNeverGoDown) {
    hubtest::TempDir dir;
    {
        // This store is gone before the next load, so the values checked there can only come from
        // the file. A role or module without a record reads as 0 or as empty text.
        auto store = TrustStore::Load(dir.path().string());
        EXPECT_EQ(store.ContentVersion(kRole), 0);
        EXPECT_EQ(store.ModuleVersion("MainApp"), "");
        ASSERT_TRUE(store.RaiseContentVersion(kRole, 3));
        ASSERT_TRUE(store.RaiseModuleVersion("MainApp", "1.9"));
    }
    auto store = TrustStore::Load(dir.path().string());
    EXPECT_EQ(store.ContentVersion(kRole), 3);
    EXPECT_EQ(store.ModuleVersion("MainApp"), "1.9");
    // An older version leaves the record as it was, and so does the same one.
    const std::string before = ReadFile(dir / "trust.json");
    ASSERT_TRUE(store.RaiseContentVersion(kRole, 2));
    ASSERT_TRUE(store.RaiseModuleVersion("MainApp", "1.8.99"));
    // "1.9.0" equals "1.9", so the file must keep the shorter spelling, byte for byte.
    ASSERT_TRUE(store.RaiseModuleVersion("MainApp", "1.9.0"));
    EXPECT_EQ(ReadFile(dir / "trust.json"), before);
    // 10 is more than 9 as a number; compared as text, "1.10" would come before "1.9" and be
    // ignored.
    ASSERT_TRUE(store.RaiseModuleVersion("MainApp", "1.10"));
    EXPECT_EQ(TrustStore::Load(dir.path().string()).ModuleVersion("MainApp"), "1.10");
    // Nothing but the record is left in the folder: it was replaced through a rename.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"trust.json"});
}

TEST(TrustStoreTest, ADamagedRecordIsSetAsideOnceAndANewOneStarts) {
    // Some are not JSON, some have another shape or format, and some hold one bad value.
    // 18446744073709551615 is 2^64 - 1, which no signed 64-bit integer can hold.
    const std::string cases[] = {
        "{\"format\": \"hubkit-trust\", \"content\": {\"android/test/mainapp\": 3}",  // cut short by a kill
        "",
        "[]",
        "{\"format\": 1}",
        "{\"format\": \"hubkit-other\"}",
        "{\"format\": \"hubkit-trust\", \"content\": []}",
        "{\"format\": \"hubkit-trust\", \"content\": {\"android/test/mainapp\": \"3\"}}",
        "{\"format\": \"hubkit-trust\", \"content\": {\"android/test/mainapp\": -3}}",
        "{\"format\": \"hubkit-trust\", \"content\": {\"android/test/mainapp\": 18446744073709551615}}",
        "{\"format\": \"hubkit-trust\", \"content\": {\"android/test/mainapp\": 2.5}}",
        "{\"format\": \"hubkit-trust\", \"modules\": {\"MainApp\": 1}}",
        "{\"format\": \"hubkit-trust\", \"modules\": \"MainApp\"}",
    };
    for (const auto& damaged : cases) {
        hubtest::TempDir dir;
        WriteFile(dir / "trust.json", damaged);
        // Set up before Load, which is where the error is logged.
        hubtest::LogCapture errors;
        auto store = TrustStore::Load(dir.path().string());
        EXPECT_EQ(store.ContentVersion(kRole), 0) << damaged;
        EXPECT_EQ(store.ModuleVersion("MainApp"), "") << damaged;
        EXPECT_EQ(errors.Lines(engine::LogType::Error).size(), 1u) << damaged;
        EXPECT_EQ(ReadFile(dir / "trust.json.bad"), damaged);
        EXPECT_FALSE(fs::exists(dir / "trust.json")) << damaged;
        // The next record starts afresh and reads; the damaged one is not set aside again.
        ASSERT_TRUE(store.RaiseContentVersion(kRole, 1));
        EXPECT_EQ(TrustStore::Load(dir.path().string()).ContentVersion(kRole), 1) << damaged;
        EXPECT_EQ(ReadFile(dir / "trust.json.bad"), damaged);
        // Still one line after a raise and a second load: the new file was read without complaint.
        EXPECT_EQ(errors.Lines(engine::LogType::Error).size(), 1u) << damaged;
    }
}

TEST(TrustStoreTest, ARecordFarLargerThanAnyIsNotReadWhole) {
    hubtest::TempDir dir;
    // Well-formed JSON with a version of 8388608 digits, so its size is the only thing wrong with
    // it.
    const std::string huge = "{\"format\": \"hubkit-trust\", \"modules\": {\"x\": \"" + std::string(8 << 20, '1') + "\"}}";
    WriteFile(dir / "trust.json", huge);
    auto store = TrustStore::Load(dir.path().string());
    EXPECT_EQ(store.ModuleVersion("x"), "");
    EXPECT_TRUE(fs::exists(dir / "trust.json.bad"));
}

TEST(TrustStoreTest, ModuleVersionsCompareAPartAtATime) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Missing parts count as zero, so "1.0.0" equals "1" and empty text equals "0". Leading zeros
    // do not count. The long row of nines is too big for a 64-bit integer and must still come out
    // above 9, while "0a" and "0b" differ only in their letter.
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.0.0", "1", 0},   {"01.2", "1.2", 0}, {"2", "10", -1},
        {"1.0a", "1.0b", -1}, {"1.1", "1.0.9", 1}, {"", "0", 0},      {"99999999999999999999999", "9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrustStore::CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the two must turn the sign around, and leave 0 for equal versions.
        EXPECT_EQ(TrustStore::CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

} // namespace
