#pragma once

#include "engine/core/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace services {

// Ed25519 signatures of code files (the code module and its metadata images). A signed file is
// its payload followed by an 88-byte trailer, so the file and its signature always travel, update
// and get replaced together:
//
//   offset from the trailer's start
//    0   8 bytes  magic "HKSIGN01"
//    8   8 bytes  key id: the first 8 bytes of SHA-256 of the signer's raw 32-byte public key
//   16  64 bytes  the Ed25519 signature of the payload (every byte before the trailer)
//   80   8 bytes  the payload's length, unsigned little-endian: the file's size minus 88
//
// A file is signed when it is at least 88 bytes long, ends in a trailer with that magic and its
// length field equals the length of what precedes the trailer; any other file is unsigned.
struct SignatureTrailer {
    static constexpr size_t kSize = 88;
    static constexpr std::string_view kMagic = "HKSIGN01";
    using KeyId = std::array<uint8_t, 8>;

    KeyId keyId{};
    std::array<uint8_t, 64> signature{};

    // The trailer of a signed file; nullopt for an unsigned one.
    static std::optional<SignatureTrailer> Read(std::span<const uint8_t> file);
    // The payload: the file without its trailer (the whole file when unsigned).
    static std::span<const uint8_t> Payload(std::span<const uint8_t> file);
};

// "0123456789abcdef": a key id in lower-case hex.
std::string KeyIdText(const SignatureTrailer::KeyId& id);

// A public key as the app setting "codeModulePublicKey" holds it: the raw 32 bytes in base64.
class CodePublicKey {
public:
    static engine::Result<CodePublicKey> FromBase64(std::string_view text);
    static CodePublicKey FromRaw(const std::array<uint8_t, 32>& raw);
    std::string Base64() const;
    SignatureTrailer::KeyId id() const;

    // The payload of `file` when it is signed by this key and the signature matches; otherwise
    // why not ("not signed", "signed with another key (...)", "its signature does not match").
    engine::Result<std::span<const uint8_t>> Verify(std::span<const uint8_t> file) const;

private:
    std::array<uint8_t, 32> raw_{};
};

// A private signing key, for the tools that sign (publish) and make keys (keygen).
class CodeSigningKey {
public:
    static engine::Result<CodeSigningKey> Generate();
    // A PEM "PRIVATE KEY" (PKCS#8) holding an Ed25519 key.
    static engine::Result<CodeSigningKey> FromPem(std::string_view pem);
    CodeSigningKey(const CodeSigningKey& other) = default;
    CodeSigningKey& operator=(const CodeSigningKey& other) = default;
    ~CodeSigningKey();

    engine::Result<std::string> Pem() const;
    CodePublicKey publicKey() const { return public_; }
    // `file` signed: its payload (a trailer it carries already is dropped first, so signing again
    // replaces the signature) followed by a new trailer.
    engine::Result<std::string> Sign(std::span<const uint8_t> file) const;

private:
    CodeSigningKey() = default;
    std::array<uint8_t, 32> seed_{};
    CodePublicKey public_;
};

} // namespace services
