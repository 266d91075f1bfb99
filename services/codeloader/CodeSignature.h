#pragma once

#include "engine/base/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // The first trailer ("HKSIGN01") only; see CodeKeyRing::VerifyCode for the current one.
    engine::Result<std::span<const uint8_t>> Verify(std::span<const uint8_t> file) const;
    // Whether `signature` is this key's Ed25519 signature of `message`.
    bool VerifyMessage(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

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
    // The Ed25519 signature of `message`.
    engine::Result<std::array<uint8_t, 64>> SignMessage(std::span<const uint8_t> message) const;

private:
    CodeSigningKey() = default;
    std::array<uint8_t, 32> seed_{};
    CodePublicKey public_;
};

// What the current trailer binds besides the bytes: the file's path in the data folder
// ("bytes/MainModule.bytes"), and the name and version of the code module it is or belongs to
// (a metadata image carries its module's). A signed file cannot then be served under another
// name, nor an older module be taken for a newer one.
struct CodeBinding {
    std::string file;
    std::string module;
    std::string version;
    bool operator==(const CodeBinding&) const = default;
};

// The current trailer, "HKSIGN02": the payload, then the binding as JSON
// ({"file":...,"module":...,"version":...}), then the signatures (each an 8-byte key id and a
// 64-byte Ed25519 signature), then a 24-byte footer:
//
//   offset from the footer's start
//    0   8 bytes  magic "HKSIGN02"
//    8   4 bytes  the binding's length, unsigned little-endian
//   12   4 bytes  the number of signatures (1 to 16)
//   16   8 bytes  the payload's length, unsigned little-endian
//
// Each signature is over "HKSIGN02", the binding's length (8 bytes, little-endian), the binding
// and the payload, so it covers the name and version as well as the bytes. Several signatures
// let a file be signed by an old and a new key while the key is rotated.
struct CodeTrailer2 {
    static constexpr size_t kFooterSize = 24;
    static constexpr size_t kSignatureSize = 72;
    static constexpr size_t kMaxSignatures = 16;
    static constexpr size_t kMaxBindingSize = 4096;
    static constexpr std::string_view kMagic = "HKSIGN02";
};

// A file that carries either trailer, read without checking a signature.
struct CodeFileParts {
    int trailer = 0;  // 0 unsigned, 1 "HKSIGN01", 2 "HKSIGN02"
    std::span<const uint8_t> payload;
    std::optional<CodeBinding> binding;  // trailer 2 only
    std::vector<std::pair<SignatureTrailer::KeyId, std::array<uint8_t, 64>>> signatures;
    std::string signedMessage;  // trailer 2: the bytes its signatures are over
};
// A trailer 2 that does not read (bad lengths, a binding that is not the JSON object) is an
// error; a file without any trailer is unsigned (trailer 0).
engine::Result<CodeFileParts> ReadCodeFileParts(std::span<const uint8_t> file);
// The payload of a file whatever trailer it has.
std::span<const uint8_t> CodePayload(std::span<const uint8_t> file);

// The public keys an app trusts: one, or a few while a key is rotated. A signature counts when
// one of these keys made it; one valid signature is enough (a threshold of 1).
class CodeKeyRing {
public:
    void Add(const CodePublicKey& key);
    bool empty() const { return keys_.empty(); }
    const std::vector<CodePublicKey>& keys() const { return keys_; }
    const CodePublicKey* Find(const SignatureTrailer::KeyId& id) const;
    // "0123456789abcdef, fedcba9876543210": the ids, for messages.
    std::string IdsText() const;

    // The payload and binding of a file signed with the current trailer by one of these keys.
    // Refused: unsigned, the first trailer ("signed without name and version"), no signature by
    // a key of the ring, a signature that does not match.
    struct Verified {
        std::span<const uint8_t> payload;
        CodeBinding binding;
    };
    engine::Result<Verified> VerifyCode(std::span<const uint8_t> file) const;

private:
    std::vector<CodePublicKey> keys_;
};

// `file` signed with the current trailer by every key of `keys` (at least one), over `binding`;
// a trailer it carries already (either kind) is dropped first.
engine::Result<std::string> SignCode(std::span<const uint8_t> file, const CodeBinding& binding,
                                     const std::vector<CodeSigningKey>& keys);

} // namespace services
