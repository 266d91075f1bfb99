// The signature trailer of code files and the symbol manifests of metadata images.
#include "services/codeloader/CodeSignature.h"
#include "services/codeloader/SymbolManifest.h"

#include <gtest/gtest.h>

#include <string>

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace code_signature_test {

using services::CodePublicKey;
using services::CodeSigningKey;
using services::MetadataMode;
using services::MetadataResult;
using services::SignatureTrailer;

std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

TEST(CodeSignatureTest, ASignedFileVerifiesAndAnyChangedByteFails) {
    auto key = CodeSigningKey::Generate().value();
    const std::string payload = "\x7f" "ELF module bytes " + std::string(300, 'z');
    const std::string file = key.Sign(Span(payload)).value();
    ASSERT_EQ(file.size(), payload.size() + SignatureTrailer::kSize);
    EXPECT_EQ(file.substr(0, payload.size()), payload);
    EXPECT_EQ(file.substr(payload.size(), 8), "HKSIGN01");

    auto verified = key.publicKey().Verify(Span(file));
    ASSERT_TRUE(verified) << verified.message();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(verified->data()), verified->size()), payload);

    // Every byte counts: the payload's, the key id's, the signature's and the length's (a
    // changed magic or length makes the file unsigned).
    for (size_t at : {size_t{0}, payload.size() - 1, payload.size() + 8, payload.size() + 20, payload.size() + 87}) {
        std::string changed = file;
        changed[at] ^= 0x20;
        EXPECT_FALSE(key.publicKey().Verify(Span(changed))) << "byte " << at;
    }
    EXPECT_EQ(key.publicKey().Verify(Span(payload)).message(), "not signed");
    EXPECT_EQ(key.publicKey().Verify(Span(file.substr(1))).message(), "not signed");
    EXPECT_FALSE(SignatureTrailer::Read(Span(std::string(87, 'x'))));

    // Signing again replaces the trailer instead of signing the signature.
    EXPECT_EQ(key.Sign(Span(file)).value(), file) << "Ed25519 signatures are deterministic";
    auto other = CodeSigningKey::Generate().value();
    const std::string resigned = other.Sign(Span(file)).value();
    EXPECT_EQ(resigned.size(), file.size());
    EXPECT_TRUE(other.publicKey().Verify(Span(resigned)));
    EXPECT_NE(key.publicKey().Verify(Span(resigned)).message().find("signed with another key"), std::string::npos);
}

TEST(CodeSignatureTest, KeysRoundTripThroughTheirTexts) {
    auto key = CodeSigningKey::Generate().value();
    auto again = CodeSigningKey::FromPem(key.Pem().value()).value();
    EXPECT_EQ(again.publicKey().Base64(), key.publicKey().Base64());
    auto parsed = CodePublicKey::FromBase64(key.publicKey().Base64());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id(), key.publicKey().id());

    for (const char* bad : {"", "c2hvcnQ=", "not base64 at all, not base64 at all, not b=", "====",
                            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
        EXPECT_FALSE(CodePublicKey::FromBase64(bad)) << bad;
    EXPECT_FALSE(CodeSigningKey::FromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

TEST(SymbolManifestTest, TheProcessMustDefineEveryListedSymbol) {
    struct Case {
        const char* text;
        MetadataResult result;
    };
    const Case cases[] = {
        {"hubkit-symbol-manifest 1\nimage libc\nmemcpy@GLIBC_2.14 libc.so.6\nstrlen libc.so.6\n", MetadataResult::Ok},
        {"hubkit-symbol-manifest 1\nimage libc\n", MetadataResult::Ok},
        {"hubkit-symbol-manifest 1\nimage libc\nmemcpy@GLIBC_9.99 libc.so.6\n", MetadataResult::MissingSymbols},
        {"hubkit-symbol-manifest 1\nimage libc\nno_such_symbol_here libc.so.6\n", MetadataResult::MissingSymbols},
        {"hubkit-symbol-manifest 1\nimage libm\n", MetadataResult::OtherImage},
        {"hubkit-symbol-manifest 2\nimage libc\n", MetadataResult::UnknownFormatVersion},
        {"\x7f" "ELF\x02\x01", MetadataResult::NotAManifest},
        {"", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest 1\nimage libc\nmemcpy libc.so.6", MetadataResult::NotAManifest},
        {"hubkit-symbol-manifest 1\nimage libc\nmemcpy\n", MetadataResult::NotAManifest},
    };
    for (const auto& c : cases) {
        auto check = services::CheckSymbolManifest("libc", c.text, MetadataMode::Superset);
        EXPECT_EQ(services::MetadataResultName(check.result), std::string(services::MetadataResultName(c.result)))
            << c.text;
    }
    auto missing = services::CheckSymbolManifest(
        "libc", "hubkit-symbol-manifest 1\nimage libc\nno_such_symbol_here libc.so.6\n", MetadataMode::Superset);
    EXPECT_EQ(missing.missing, std::vector<std::string>{"no_such_symbol_here (libc.so.6)"});
    EXPECT_STREQ(services::MetadataModeName(MetadataMode::Superset), "Superset");
}

} // namespace code_signature_test
