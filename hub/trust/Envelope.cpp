/*
 * Wraps a payload in a signed JSON envelope and opens such envelopes again. What is signed is not
 * the JSON text but the bytes PreAuthEncoding builds from payload type and payload, so Sign and
 * Open must both go through it. Open parses the envelope, compares the type, rebuilds those bytes
 * and verifies a signature by a known key before it hands out the payload. PayloadOf shares the
 * parsing but verifies nothing.
 */
#include "hub/trust/Envelope.h"

#include "engine/assets/BoundedJson.h"

#include <openssl/evp.h>

#include <climits>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using engine::ErrorKind;
using engine::Fail;

// A view, not a copy: the text must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

constexpr size_t kMaxKeyIdChars = 64;
// Counted in base64 characters, so a decoded signature is at most 768 bytes.
constexpr size_t kMaxSignatureChars = 1024;

// An envelope taken apart, with nothing in it verified yet. The signatures keep their order, which
// matters to Open.
struct Parsed {
    std::string payloadType;
    std::string payload;
    std::vector<std::pair<std::string, std::string>> signatures;  // key id text, raw signature
};

// One malformed signature entry fails the whole envelope, even if another entry would verify. An
// empty signature array passes here and is refused by Open.
engine::Result<Parsed> Parse(std::string_view text) {
    if (text.size() > Envelope::kMaxBytes)
        return Fail("larger than a signed statement may be (" + std::to_string(Envelope::kMaxBytes) + " bytes)",
                    ErrorKind::Invalid);
    auto json = Envelope::ParseJson(text);
    if (!json || !json->is_object()) return Fail("not a signed envelope (a JSON object)", ErrorKind::Invalid);
    auto type = json->find("payloadType");
    auto payload = json->find("payload");
    auto signatures = json->find("signatures");
    if (type == json->end() || !type->is_string() || payload == json->end() || !payload->is_string() ||
        signatures == json->end() || !signatures->is_array())
        return Fail("not a signed envelope (\"payloadType\", \"payload\" and \"signatures\")", ErrorKind::Invalid);
    // Checked before the loop, so the count bounds how many entries are decoded.
    if (signatures->size() > Envelope::kMaxSignatures)
        return Fail("it carries " + std::to_string(signatures->size()) + " signatures, more than " +
                        std::to_string(Envelope::kMaxSignatures),
                    ErrorKind::Invalid);
    Parsed parsed;
    parsed.payloadType = type->get<std::string>();
    auto decoded = Envelope::FromBase64(payload->get_ref<const std::string&>());
    if (!decoded) return Fail("its payload is not base64", ErrorKind::Invalid);
    parsed.payload = std::move(*decoded);
    for (const auto& entry : *signatures) {
        auto id = entry.is_object() ? entry.find("keyid") : entry.end();
        auto sig = entry.is_object() ? entry.find("sig") : entry.end();
        if (!entry.is_object() || id == entry.end() || !id->is_string() || sig == entry.end() || !sig->is_string())
            return Fail("a signature is not {\"keyid\", \"sig\"}", ErrorKind::Invalid);
        // An Ed25519 signature is 88 characters of base64; other schemes' are passed over later,
        // but none is decoded at any length a server likes.
        if (id->get_ref<const std::string&>().size() > kMaxKeyIdChars ||
            sig->get_ref<const std::string&>().size() > kMaxSignatureChars)
            return Fail("a signature or its key id is longer than any", ErrorKind::Invalid);
        auto raw = Envelope::FromBase64(sig->get_ref<const std::string&>());
        if (!raw) return Fail("a signature is not base64", ErrorKind::Invalid);
        parsed.signatures.emplace_back(id->get<std::string>(), std::move(*raw));
    }
    return parsed;
}

} // namespace

// ContentStatement::Parse uses this too, so an envelope and the payload inside it are held to the
// same size and depth.
engine::Result<nlohmann::json> Envelope::ParseJson(std::string_view text) {
    engine::ContentLimits limits;
    limits.maxDescriptionBytes = kMaxBytes;
    limits.maxDescriptionDepth = kMaxDepth;
    return engine::ParseBoundedJson(text, limits);
}

// Each part is preceded by its length in bytes, so no other split into type and payload gives the
// same message. Type "ab" with payload "xyz" gives "DSSEv1 2 ab 3 xyz". Changing a single byte of
// this layout invalidates the signatures already made.
std::string Envelope::PreAuthEncoding(std::string_view payloadType, std::string_view payload) {
    std::string out = "DSSEv1 " + std::to_string(payloadType.size()) + " ";
    out += payloadType;
    out += " " + std::to_string(payload.size()) + " ";
    out += payload;
    return out;
}

std::string Envelope::Base64(std::string_view bytes) {
    // The encoder takes an int; nothing signed comes near 1.5 GiB.
    if (bytes.size() > static_cast<size_t>(INT_MAX) / 4 * 3) return {};
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize below drops the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

// Stricter than EVP_DecodeBlock, which skips white space around the text; here each character is
// checked first. Empty text is valid and decodes to no bytes.
engine::Result<std::string> Envelope::FromBase64(std::string_view text) {
    if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(INT_MAX)) return Fail("not base64", ErrorKind::Invalid);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Padding may stand in the last two places, and in the last but one only if the last is
        // padding too: "QQ==" passes, "QQ=A" does not.
        const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
        if (!digit && !padding) return Fail("not base64", ErrorKind::Invalid);
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (decoded < 0) return Fail("not base64", ErrorKind::Invalid);
    // The block decoder counts the padding as zero bytes.
    size_t padding = 0;
    // "QQ==" decodes to three bytes, of which two are padding, leaving the single byte "A". Text
    // that is not empty has at least four characters here, so looking two back stays in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<size_t>(decoded) - padding);
    return out;
}

engine::Result<std::string> Envelope::Sign(std::string_view payloadType, std::string_view payload,
                                           const std::vector<services::CodeSigningKey>& keys) {
    // Open refuses an envelope without signatures, so none is made.
    if (keys.empty()) return Fail("an envelope needs at least one key", ErrorKind::Invalid);
    const std::string message = PreAuthEncoding(payloadType, payload);
    nlohmann::json signatures = nlohmann::json::array();
    // The keys all sign the same message. If one fails to sign, no envelope is returned.
    for (const auto& key : keys) {
        HUBKIT_TRY_ASSIGN(auto signature, key.SignMessage(Bytes(message)));
        const std::string raw(reinterpret_cast<const char*>(signature.data()), signature.size());
        // The id must be written with KeyIdText, as Open finds the key by comparing that text.
        signatures.push_back({{"keyid", services::KeyIdText(key.publicKey().id())}, {"sig", Base64(raw)}});
    }
    nlohmann::json envelope = {{"payloadType", std::string(payloadType)}, {"payload", Base64(payload)},
                               {"signatures", std::move(signatures)}};
    return envelope.dump(1) + "\n";
}

// For looking at a payload without keys; the result proves nothing about who signed it.
engine::Result<std::string> Envelope::PayloadOf(std::string_view text) {
    HUBKIT_TRY_ASSIGN(auto parsed, Parse(text));
    return std::move(parsed.payload);
}

engine::Result<std::string> Envelope::Open(std::string_view text, std::string_view payloadType,
                                           const services::CodeKeyRing& keys) {
    HUBKIT_TRY_ASSIGN(auto parsed, Parse(text));
    if (parsed.payloadType != payloadType)
        return Fail("its payload type is \"" + parsed.payloadType.substr(0, 80) + "\", not \"" +
                        std::string(payloadType) + "\"",
                    ErrorKind::Refused);
    // Built from the decoded payload, so the envelope's JSON layout may change without breaking
    // the signature. The type is part of the message and cannot be exchanged either.
    const std::string message = PreAuthEncoding(parsed.payloadType, parsed.payload);
    std::string others;
    for (const auto& [id, signature] : parsed.signatures) {
        const services::CodePublicKey* key = nullptr;
        for (const auto& candidate : keys.keys())
            if (services::KeyIdText(candidate.id()) == id) key = &candidate;
        // A signature by an unknown key is passed over and its id kept for the final message. An
        // envelope signed with both an old and a new key thus opens for an app that knows just one
        // of them.
        if (!key) {
            others += (others.empty() ? "" : ", ") + id.substr(0, 16);
            continue;
        }
        // The first signature whose key is known decides: if it fails, the envelope is refused
        // without trying later ones; if it matches, later ones are not checked.
        if (!key->VerifyMessage(Bytes(message), Bytes(signature)))
            return Fail("its signature by key " + id + " does not match its payload", ErrorKind::Refused);
        return std::move(parsed.payload);
    }
    // Reached when no signature had a known key; an envelope without signatures gets its own
    // message.
    if (parsed.signatures.empty()) return Fail("it carries no signature", ErrorKind::Refused);
    return Fail("signed by no key the app trusts (key ids " + others + "; the app's are " + keys.IdsText() + ")",
                ErrorKind::Refused);
}

} // namespace hub
