// The current code trailer ("HKSIGN02"): a file signed over its name, module and version, and
// every way a damaged or altered trailer must be refused.
#include "services/codeloader/CodeSignature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using services::CodeBinding;
using services::CodeKeyRing;
using services::CodeSigningKey;
using services::CodeTrailer2;

// Signs a small payload with throwaway keys and checks that verification returns the binding and
// payload, while flipped bits, cuts, bad lengths, a rewritten binding or a foreign key are
// refused. A signed file runs payload, binding, signature entries, footer, so the tests find their
// offsets from the payload's size and back from the end. Put32 and Put64 overwrite the footer's
// lengths in place, which lets a test keep them consistent and reach the signature check, or break
// them and stop at the reader. Span only views its string, so the string must outlive the call
// that uses it.
std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

const CodeBinding kBinding{"bytes/MainModule.bytes", "MainApp", "1.2.0"};
// The literal is split after \x7f because a hex escape takes in each hex digit that follows, and
// the E of ELF is one. The payload is 1 + 11 + 200 = 212 bytes, so the binding starts at offset
// 212.
const std::string kPayload = "\x7f" "ELF module " + std::string(200, 'm');

// New keys for each test. The ring holds `key` alone, which makes `other` a valid signer that the
// ring does not know.
struct Signed {
    CodeSigningKey key = CodeSigningKey::Generate().value();
    CodeSigningKey other = CodeSigningKey::Generate().value();
    CodeKeyRing ring;
    std::string file;
    Signed() {
        ring.Add(key.publicKey());
        file = services::SignCode(Span(kPayload), kBinding, {key}).value();
    }
    // The footer's fields, from the end of the file.
    size_t footer() const { return file.size() - CodeTrailer2::kFooterSize; }
};

// Lowest byte first, whatever the machine's own order: 17 becomes 11 00 00 00 in hex. It
// overwrites and never grows the string, so the four bytes at `at` must already exist.
void Put32(std::string& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
}
// The eight-byte form, for the payload length at footer + 16.
void Put64(std::string& file, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(CodeTrailerTest, ASignedFileVerifiesWithItsBindingAndSigningAgainReplacesTheTrailer) {
    Signed s;
    auto verified = s.ring.VerifyCode(Span(s.file));
    ASSERT_TRUE(verified) << verified.message();
    EXPECT_EQ(verified->binding, kBinding);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(verified->payload.data()), verified->payload.size()), kPayload);
    EXPECT_EQ(s.file.substr(s.footer(), 8), "HKSIGN02");

    // Signed again (by two keys, for a rotation, and for another version): one trailer, the new one.
    const CodeBinding next{kBinding.file, kBinding.module, "1.3.0"};
    // The input already carries a trailer. If it were taken as part of the payload, the payload
    // size checked below would exceed 212. The ring knows only the second of these two keys, so
    // one known signature has to be enough.
    const std::string again = services::SignCode(Span(s.file), next, {s.other, s.key}).value();
    auto parts = services::ReadCodeFileParts(Span(again)).value();
    EXPECT_EQ(parts.trailer, 2);
    EXPECT_EQ(parts.payload.size(), kPayload.size());
    EXPECT_EQ(parts.signatures.size(), 2u);
    EXPECT_EQ(s.ring.VerifyCode(Span(again)).value().binding, next);
    // With no key to sign with, signing fails instead of returning a file that has no signature.
    EXPECT_FALSE(services::SignCode(Span(kPayload), kBinding, {}));
}

TEST(CodeTrailerTest, AnyChangedByteOrCutIsRefused) {
    Signed s;
    // A flipped bit anywhere: the payload, the binding, the key id, the signature, the footer.
    const size_t bindingAt = kPayload.size();
    // With a single signature, its entry ends where the footer starts.
    const size_t signatureAt = s.footer() - CodeTrailer2::kSignatureSize;
    // The offsets lie at the edges of the parts: the payload's first and last byte, the binding
    // near its start and at its last byte (signatureAt - 1), three places in the signature entry,
    // then the footer's tag, binding length, signature count and payload length, and the file's
    // last byte.
    for (size_t at : {size_t{0}, kPayload.size() - 1, bindingAt + 2, signatureAt - 1, signatureAt, signatureAt + 8,
                      signatureAt + 71, s.footer(), s.footer() + 8, s.footer() + 12, s.footer() + 16, s.file.size() - 1}) {
        for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::string changed = s.file;
            changed[at] = static_cast<char>(changed[at] ^ bit);
            EXPECT_FALSE(s.ring.VerifyCode(Span(changed))) << "byte " << at << " bit " << int(bit);
        }
    }
    // Cut anywhere, from the front or the back.
    for (size_t keep : {size_t{0}, size_t{23}, size_t{24}, kPayload.size(), s.footer(), s.file.size() - 1}) {
        EXPECT_FALSE(s.ring.VerifyCode(Span(s.file.substr(0, keep)))) << "first " << keep << " bytes";
        // A cut at the front can leave the footer whole, so there its lengths must be found not to
        // fit the bytes that remain. With keep 0 the start equals the size, which substr allows
        // and answers with an empty string.
        EXPECT_FALSE(s.ring.VerifyCode(Span(s.file.substr(s.file.size() - keep)))) << "last " << keep << " bytes";
    }
}

TEST(CodeTrailerTest, LengthsThatDoNotAddUpAreAnErrorNotAPayload) {
    Signed s;
    // `at` is an offset in the whole file; `wide` picks an eight-byte field over a four-byte one.
    struct Case {
        const char* name;
        size_t at;
        bool wide;
        uint64_t value;
    };
    // From here the binding length is at +8, the signature count at +12 and the payload length at
    // +16. A payload length of 211 instead of 212 leaves one byte that belongs to no part, which
    // is an error too.
    const size_t footer = s.footer();
    const Case cases[] = {
        {"no signature", footer + 12, false, 0},
        {"17 signatures", footer + 12, false, 17},
        {"2^32-1 signatures", footer + 12, false, 0xffffffffu},
        {"a binding past its limit", footer + 8, false, CodeTrailer2::kMaxBindingSize + 1},
        {"a binding of 2^32-1 bytes", footer + 8, false, 0xffffffffu},
        {"a payload longer than the file", footer + 16, true, s.file.size() + 1},
        {"a payload of 2^64-1 bytes", footer + 16, true, ~uint64_t{0}},
        {"a payload one byte short", footer + 16, true, kPayload.size() - 1},
    };
    for (const auto& c : cases) {
        std::string changed = s.file;
        if (c.wide)
            Put64(changed, c.at, c.value);
        else
            Put32(changed, c.at, static_cast<uint32_t>(c.value));
        auto parts = services::ReadCodeFileParts(Span(changed));
        ASSERT_FALSE(parts) << c.name;
        EXPECT_EQ(parts.error().kind, engine::ErrorKind::Invalid) << c.name;
        // CodePayload has no error to return here: it hands back the whole file, so a broken
        // trailer is not stripped as if it had been read.
        EXPECT_EQ(services::CodePayload(Span(changed)).size(), changed.size()) << c.name;
        EXPECT_FALSE(s.ring.VerifyCode(Span(changed))) << c.name;
    }
}

// A trailer whose binding is rewritten and whose lengths are made to add up again: it reads, but
// the signature is over the old binding.
TEST(CodeTrailerTest, ABindingChangedUnderItsSignatureIsRefused) {
    Signed s;
    // What lies between the payload and the one signature entry is the binding.
    const size_t bindingSize = s.footer() - CodeTrailer2::kSignatureSize - kPayload.size();
    const std::string binding = s.file.substr(kPayload.size(), bindingSize);
    // The last text adds only a space, so it is the same JSON with other bytes: the signature
    // covers the bytes, not the values read from them.
    for (const std::string& forged :
         {std::string(R"({"file":"bytes/Other.bytes","module":"MainApp","version":"1.2.0"})"),
          std::string(R"({"file":"bytes/MainModule.bytes","module":"MainApp","version":"9.9.9"})"),
          binding + " "}) {
        std::string changed = kPayload + forged + s.file.substr(s.footer() - CodeTrailer2::kSignatureSize);
        // The footer has moved with the new binding's length, so its place is counted from the end
        // of the changed file, not taken from s.footer().
        Put32(changed, changed.size() - CodeTrailer2::kFooterSize + 8, static_cast<uint32_t>(forged.size()));
        ASSERT_TRUE(services::ReadCodeFileParts(Span(changed))) << forged;
        auto verified = s.ring.VerifyCode(Span(changed));
        ASSERT_FALSE(verified) << forged;
        // The exact message shows that the signature check refused it and not the reader.
        EXPECT_EQ(verified.message(), "its signature does not match its bytes");
    }
    // A binding that is not the object of three strings does not read at all.
    for (const std::string& broken : {std::string(R"({"file":"a","module":"M"})"), std::string("[1,2,3]"),
                                      std::string(R"({"file":1,"module":"M","version":"1"})"), std::string("\xff")}) {
        std::string changed = kPayload + broken + s.file.substr(s.footer() - CodeTrailer2::kSignatureSize);
        // The lengths add up again, so only the binding's own content can make the read fail: a
        // missing version, a list, a number for a string, a byte that is not UTF-8.
        Put32(changed, changed.size() - CodeTrailer2::kFooterSize + 8, static_cast<uint32_t>(broken.size()));
        EXPECT_FALSE(services::ReadCodeFileParts(Span(changed))) << broken;
    }
}

TEST(CodeTrailerTest, OnlyAKeyOfTheRingCountsAndTheFirstTrailerIsRefused) {
    Signed s;
    CodeKeyRing strangers;
    strangers.Add(s.other.publicKey());
    auto refused = strangers.VerifyCode(Span(s.file));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("signed with another key"), std::string::npos) << refused.message();

    // The trusted key's id on the other key's signature.
    std::string swapped = services::SignCode(Span(kPayload), kBinding, {s.other}).value();
    const auto id = s.key.publicKey().id();
    // The entry starts with the key's id. Once overwritten, the ring finds its trusted key and has
    // to refuse on the signature itself.
    std::memcpy(swapped.data() + swapped.size() - CodeTrailer2::kFooterSize - CodeTrailer2::kSignatureSize, id.data(),
                id.size());
    EXPECT_EQ(s.ring.VerifyCode(Span(swapped)).message(), "its signature does not match its bytes");

    // `key.Sign` writes the first trailer, without a binding. It is refused although the key is in
    // the ring, and the message names the old tag, unlike the plain "not signed" of a bare
    // payload.
    const std::string first = s.key.Sign(Span(kPayload)).value();
    EXPECT_NE(s.ring.VerifyCode(Span(first)).message().find("HKSIGN01"), std::string::npos);
    EXPECT_EQ(s.ring.VerifyCode(Span(kPayload)).message(), "not signed");
}

} // namespace
