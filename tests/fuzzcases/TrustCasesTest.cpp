// Inputs that broke a reader of signed metadata once (found by fuzzing, or made after a finding),
// each with the way it must fail now. The fuzz harnesses replay them too (scripts/fuzz.sh runs
// tests/fuzzcases/HARNESS_* through build-fuzz/fuzz/fuzz_HARNESS), under the sanitizers.
#include "hub/trust/ContentStatement.h"
#include "hub/trust/Envelope.h"
#include "hub/trust/TrustStore.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Case(const std::string& name) {
    return hubtest::ReadFile(fs::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases" / name);
}

TEST(TrustCasesTest, DamagedTrustRecordsAreSetAsideNotBelievedOrThrown) {
    // The first threw out of the reader (a "format" that is not text) and ended the process; the
    // second read as the version -1, so every older statement passed the rollback check.
    for (const char* name : {"trust_store_fuzzed_format_is_an_object.json", "trust_store_version_past_int64.json"}) {
        hubtest::TempDir dir;
        hubtest::WriteFile(dir / "trust.json", Case(name));
        auto store = hub::TrustStore::Load(dir.path().string());
        EXPECT_EQ(store.ContentVersion("android/test/mainapp"), 0) << name;
        EXPECT_TRUE(fs::exists(dir / "trust.json.bad")) << name;
    }
}

TEST(TrustCasesTest, StatementsAndEnvelopesOutsideTheirFormAreRefused) {
    // Read as 1969-12-31T22:58:59Z: a time with signs in its fields that wrote back as another.
    auto statement = hub::ContentStatement::Parse(Case("content_statement_expiry_with_signed_fields.json"));
    ASSERT_FALSE(statement);
    EXPECT_NE(statement.message().find("\"expires\""), std::string::npos) << statement.message();

    // Each signature of a stranger went into the refusal's one log line, as many as were sent.
    services::CodeKeyRing ring;
    ring.Add(services::CodeSigningKey::Generate().value().publicKey());
    auto opened = hub::Envelope::Open(Case("content_statement_forty_signatures.sig"),
                                      hub::ContentStatement::kPayloadType, ring);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.message().find("40 signatures, more than 16"), std::string::npos) << opened.message();
}

} // namespace
