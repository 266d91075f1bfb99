// The signed envelope of statements: what opens, and every way a hostile server's text must not.
#include "hub/trust/Envelope.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using hub::Envelope;
using services::CodeKeyRing;
using services::CodeSigningKey;

// Signs payloads into JSON envelopes with throwaway keys and checks what Envelope::Open returns or
// refuses. The ring trusts two keys and leaves out a third, so a signature can be good, made by an
// unknown key, or filed under the wrong key's id. The malformed cases start from one good envelope
// and change one spot in its JSON. Invalid answers an envelope that is malformed or over a limit,
// Refused one that reads but whose payload type or signatures are not accepted.
constexpr const char* kType = "application/vnd.hubkit.content+json";

// `trusted` and `rotated` are both in the ring, as while one key replaces another; `stranger`
// signs just as well but is left out.
struct Keys {
    CodeSigningKey trusted = CodeSigningKey::Generate().value();
    CodeSigningKey rotated = CodeSigningKey::Generate().value();
    CodeSigningKey stranger = CodeSigningKey::Generate().value();
    CodeKeyRing ring;
    Keys() {
        ring.Add(trusted.publicKey());
        ring.Add(rotated.publicKey());
    }
};

// The key's id as text, in the form an envelope's "keyid" holds.
std::string Id(const CodeSigningKey& key) { return services::KeyIdText(key.publicKey().id()); }

TEST(EnvelopeTest, ASignedPayloadOpensAsTheBytesItWas) {
    Keys keys;
    // Bytes that are not text, and no payload at all, travel as they are.
    for (const std::string& payload : {std::string("{\"a\": 1}\n"), std::string("\0\xff\x80 x", 5), std::string()}) {
        const std::string text = Envelope::Sign(kType, payload, {keys.trusted}).value();
        auto opened = Envelope::Open(text, kType, keys.ring);
        ASSERT_TRUE(opened) << opened.message();
        EXPECT_EQ(*opened, payload);
        // PayloadOf is given no ring, so it returns the payload without saying whether anyone
        // trusted signed it.
        EXPECT_EQ(Envelope::PayloadOf(text).value(), payload);
    }
    // Signed by both keys while a key is rotated: a ring of either one opens it.
    const std::string both = Envelope::Sign(kType, "x", {keys.trusted, keys.rotated}).value();
    for (const auto* key : {&keys.trusted, &keys.rotated}) {
        // A ring of one key at a time shows that either signature is enough alone and that the
        // other, now unknown, does no harm.
        CodeKeyRing one;
        one.Add(key->publicKey());
        EXPECT_TRUE(Envelope::Open(both, kType, one));
    }
}

TEST(EnvelopeTest, Base64ReadsOnlyWhatItWrites) {
    // The lengths 0 to 4 cover each kind of padding: "a" becomes YQ==, "ab" YWI= and "abc" YWJj.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                    std::string("\0\xfe\xff\x01", 4)})
        EXPECT_EQ(Envelope::FromBase64(Envelope::Base64(bytes)).value(), bytes);
    // Refused here are lengths that are not a multiple of four, too much padding, padding before
    // the end, white space, two padded texts joined, and the "-" of the URL-safe alphabet.
    for (const char* text : {"A", "AB=", "A===", "AB=C", "AB C", "A\nBC", "====", "YQ==YQ==", "YWJj-A=="})
        EXPECT_FALSE(Envelope::FromBase64(text)) << text;
}

// One signed envelope, changed in one way each, and what Open must answer.
TEST(EnvelopeTest, MalformedEnvelopesAreRefusedWithTheirReason) {
    Keys keys;
    const std::string good = Envelope::Sign(kType, "{\"v\": 1}", {keys.trusted}).value();
    const auto json = nlohmann::json::parse(good);
    const std::string sig = json["signatures"][0]["sig"];
    const std::string payload = json["payload"];
    // Changes a copy and returns its text, so each case differs from the good envelope in its own
    // change alone.
    auto with = [&](auto change) {
        auto copy = json;
        change(copy);
        return copy.dump();
    };
    // The same payload as the good envelope, so this signature is genuine. Under the stranger's
    // own id it fails only because the ring lacks that key.
    const std::string strangerSig =
        nlohmann::json::parse(Envelope::Sign(kType, "{\"v\": 1}", {keys.stranger}).value())["signatures"][0]["sig"];
    // This key is in the ring. Under the id of `trusted` its signature must still fail, which
    // shows that a signature is checked against the key its id names and not against whichever key
    // fits.
    const std::string rotatedSig =
        nlohmann::json::parse(Envelope::Sign(kType, "{\"v\": 1}", {keys.rotated}).value())["signatures"][0]["sig"];

    struct Case {
        const char* name;
        std::string text;
        engine::ErrorKind kind;
        const char* reason;
    };
    // The cut signature keeps 84 characters, 21 full groups or 63 bytes. That is still good
    // base64, so the refusal has to come from the signature check and not from decoding.
    const Case cases[] = {
        {"not JSON", "payload: x", engine::ErrorKind::Invalid, "not a signed envelope"},
        {"a JSON list", "[]", engine::ErrorKind::Invalid, "not a signed envelope"},
        {"no signatures member", with([](auto& j) { j.erase("signatures"); }), engine::ErrorKind::Invalid,
         "\"signatures\""},
        {"a payload that is a number", with([](auto& j) { j["payload"] = 5; }), engine::ErrorKind::Invalid, "\"payload\""},
        {"another payload type", with([](auto& j) { j["payloadType"] = "text/plain"; }), engine::ErrorKind::Refused,
         "payload type"},
        {"a payload that is not base64", with([](auto& j) { j["payload"] = "e3Y6IDF9!"; }), engine::ErrorKind::Invalid,
         "not base64"},
        {"a signature that is not base64", with([&](auto& j) { j["signatures"][0]["sig"] = "%%%%"; }),
         engine::ErrorKind::Invalid, "not base64"},
        {"a signature without a key id", with([](auto& j) { j["signatures"][0].erase("keyid"); }),
         engine::ErrorKind::Invalid, "keyid"},
        {"a signature that is a string", with([](auto& j) { j["signatures"][0] = "sig"; }), engine::ErrorKind::Invalid,
         "keyid"},
        {"no signature at all", with([](auto& j) { j["signatures"] = nlohmann::json::array(); }),
         engine::ErrorKind::Refused, "no signature"},
        {"signed by a key the app does not trust",
         with([&](auto& j) { j["signatures"][0] = {{"keyid", Id(keys.stranger)}, {"sig", strangerSig}}; }),
         engine::ErrorKind::Refused, "signed by no key the app trusts"},
        {"a trusted key's id on another trusted key's signature",
         with([&](auto& j) { j["signatures"][0]["sig"] = rotatedSig; }), engine::ErrorKind::Refused, "does not match"},
        {"a trusted key's id on a stranger's signature",
         with([&](auto& j) { j["signatures"][0]["sig"] = strangerSig; }), engine::ErrorKind::Refused, "does not match"},
        {"another payload under the signature",
         with([&](auto& j) { j["payload"] = Envelope::Base64("{\"v\": 2}"); }), engine::ErrorKind::Refused,
         "does not match"},
        {"the signature cut short", with([&](auto& j) { j["signatures"][0]["sig"] = sig.substr(0, 84); }),
         engine::ErrorKind::Refused, "does not match"},
        {"more signatures than any publisher makes",
         with([&](auto& j) {
             // The good signature stays first and 100 more follow, 101 in all. The envelope is
             // refused for their number even though a trusted signature is among them.
             for (int i = 0; i < 100; ++i) j["signatures"].push_back({{"keyid", Id(keys.stranger)}, {"sig", strangerSig}});
         }),
         engine::ErrorKind::Invalid, "signatures"},
        {"a signature of absurd length",
         with([&](auto& j) { j["signatures"][0]["sig"] = std::string(1 << 20, 'A'); }), engine::ErrorKind::Invalid,
         "signature"},
        {"nesting without end", std::string(100000, '['), engine::ErrorKind::Invalid, "not a signed envelope"},
    };
    for (const auto& c : cases) {
        auto opened = Envelope::Open(c.text, kType, keys.ring);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().kind, c.kind) << c.name << ": " << opened.message();
        // Several cases share a kind, so the reason is what shows that the intended check refused
        // the text.
        EXPECT_NE(opened.message().find(c.reason), std::string::npos) << c.name << ": " << opened.message();
        // Some inputs are very long, one with a signature of 1048576 characters. The limit keeps
        // them from being copied into the message.
        EXPECT_LT(opened.message().size(), 400u) << c.name;
    }
}

TEST(EnvelopeTest, ACopiedSignatureCountsOnceAndAStrangersIsPassedOver) {
    Keys keys;
    // The stranger signs first, so Open has to go on past a key it does not know to reach the
    // trusted one.
    const std::string text = Envelope::Sign(kType, "{}", {keys.stranger, keys.trusted}).value();
    EXPECT_TRUE(Envelope::Open(text, kType, keys.ring));

    // The stranger's signature repeated under its own id is still nobody's the app trusts.
    auto json = nlohmann::json::parse(text);
    // Only copies of the first signature, the stranger's, are kept, and the trusted one is gone.
    // The JSON library makes a list of these three objects, since a braced list becomes an object
    // only when its elements are pairs that start with a string.
    json["signatures"] = {json["signatures"][0], json["signatures"][0], json["signatures"][0]};
    auto opened = Envelope::Open(json.dump(), kType, keys.ring);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, engine::ErrorKind::Refused);
    EXPECT_NE(opened.message().find("signed by no key the app trusts"), std::string::npos) << opened.message();
}

} // namespace
