#include "services/codeloader/CodeSignature.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

namespace services {
namespace {

using engine::ErrorKind;
using engine::Fail;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// OpenSSL's reason for the last failure, emptying its queue.
std::string OpensslReason() {
    // ERR_get_error takes the oldest queued error, usually the nearest to the cause; clearing
    // drops the ones that followed from it.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

uint64_t ReadLittleEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    // Starts at the most significant byte, the last one, and shifts it up as lower bytes join.
    // Bytes 2C 01 followed by six zeros give 1 after i = 1, then (1 << 8) | 0x2C = 300.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void WriteLittleEndian64(uint64_t value, uint8_t* out) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteLittleEndian32(uint32_t value, uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// What the signatures of the current trailer are over.
std::string SignedMessage(std::string_view binding, std::span<const uint8_t> payload) {
    std::string message(CodeTrailer2::kMagic);
    uint8_t length[8];
    WriteLittleEndian64(binding.size(), length);
    message.append(reinterpret_cast<const char*>(length), sizeof length);
    message.append(binding);
    message.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return message;
}

std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

std::optional<SignatureTrailer> SignatureTrailer::Read(std::span<const uint8_t> file) {
    // Must come first: on a shorter file the subtraction in the next line would wrap and the
    // pointer would leave the buffer.
    if (file.size() < kSize) return std::nullopt;
    const uint8_t* trailer = file.data() + file.size() - kSize;
    if (std::memcmp(trailer, kMagic.data(), kMagic.size()) != 0) return std::nullopt;
    // Ties the trailer to this very file length: a 300-byte file is signed only if the field says
    // 212. Eight magic bytes that happen to stand in the right place are not enough.
    if (ReadLittleEndian64(trailer + 80) != file.size() - kSize) return std::nullopt;
    SignatureTrailer read;
    std::memcpy(read.keyId.data(), trailer + 8, read.keyId.size());
    std::memcpy(read.signature.data(), trailer + 16, read.signature.size());
    return read;
}

std::span<const uint8_t> SignatureTrailer::Payload(std::span<const uint8_t> file) {
    // A successful Read proves the file has at least kSize bytes, so the subtraction cannot wrap.
    // The result is a view into the caller's bytes, not a copy.
    return Read(file) ? file.first(file.size() - kSize) : file;
}

std::string KeyIdText(const SignatureTrailer::KeyId& id) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : id) {
        // The high half of the byte comes first, so 0xA7 becomes "a7" and the eight bytes give 16
        // characters.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

engine::Result<CodePublicKey> CodePublicKey::FromBase64(std::string_view text) {
    // 32 bytes take 44 characters of base64, the last one "=".
    const bool shaped = text.size() == 44 && text.back() == '=' && text[42] != '=';
    // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
    // bytes: 44 characters give 11 * 3 = 33. The buffer needs that extra byte, and only the first
    // 32 are copied into the key.
    uint8_t decoded[33];
    // The shape test runs before the decoder, which bounds what it writes to the 33 bytes
    // available. A second "=" at position 42 would mean 31 bytes of key, so it is refused too.
    if (!shaped ||
        EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) != 33)
        return Fail("not an Ed25519 public key in base64 (44 characters for its 32 bytes)", ErrorKind::Invalid);
    CodePublicKey key;
    std::memcpy(key.raw_.data(), decoded, key.raw_.size());
    return key;
}

CodePublicKey CodePublicKey::FromRaw(const std::array<uint8_t, 32>& raw) {
    CodePublicKey key;
    key.raw_ = raw;
    return key;
}

std::string CodePublicKey::Base64() const {
    // 32 bytes encode to 44 characters, and EVP_EncodeBlock adds a terminating NUL, hence 45.
    unsigned char text[45];
    EVP_EncodeBlock(text, raw_.data(), static_cast<int>(raw_.size()));
    return std::string(reinterpret_cast<const char*>(text), 44);
}

SignatureTrailer::KeyId CodePublicKey::id() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    SignatureTrailer::KeyId id{};
    if (EVP_Digest(raw_.data(), raw_.size(), digest, &length, EVP_sha256(), nullptr) == 1)
        std::memcpy(id.data(), digest, id.size());
    return id;
}

engine::Result<std::span<const uint8_t>> CodePublicKey::Verify(std::span<const uint8_t> file) const {
    auto trailer = SignatureTrailer::Read(file);
    if (!trailer) return Fail("not signed", ErrorKind::Refused);
    // The key id only picks the clearer message for a file signed by someone else; a matching id
    // proves nothing yet, and the signature check below decides.
    if (trailer->keyId != id())
        return Fail("signed with another key (key id " + KeyIdText(trailer->keyId) + "; the app's key is " +
                        KeyIdText(id()) + ")",
                    ErrorKind::Refused);
    std::span<const uint8_t> payload = file.first(file.size() - SignatureTrailer::kSize);
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
    // whole payload goes through the one-shot EVP_DigestVerify instead of being fed in pieces.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Fail("cannot set up the signature check: " + OpensslReason());
    const int verified = EVP_DigestVerify(ctx.get(), trailer->signature.data(), trailer->signature.size(),
                                          payload.data(), payload.size());
    ERR_clear_error();
    // OpenSSL returns 0 for a mismatch and may return a negative number for other errors, so
    // anything but 1 is refused. Testing for non-zero would accept those errors.
    if (verified != 1) return Fail("its signature does not match its bytes", ErrorKind::Refused);
    // The payload is a view into `file`, so it is usable only while the caller keeps those bytes
    // alive and unchanged.
    return payload;
}

bool CodePublicKey::VerifyMessage(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
    if (signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool verified = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                          EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                           message.size()) == 1;
    ERR_clear_error();
    return verified;
}

engine::Result<std::array<uint8_t, 64>> CodeSigningKey::SignMessage(std::span<const uint8_t> message) const {
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    std::array<uint8_t, 64> signature{};
    size_t signatureSize = signature.size();
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &signatureSize, message.data(), message.size()) != 1 ||
        signatureSize != signature.size())
        return Fail("cannot sign: " + OpensslReason());
    return signature;
}

engine::Result<CodeFileParts> ReadCodeFileParts(std::span<const uint8_t> file) {
    CodeFileParts parts;
    parts.payload = file;
    const size_t footer = CodeTrailer2::kFooterSize;
    if (file.size() >= footer &&
        std::memcmp(file.data() + file.size() - footer, CodeTrailer2::kMagic.data(), CodeTrailer2::kMagic.size()) == 0) {
        const uint8_t* end = file.data() + file.size() - footer;
        const uint64_t bindingSize = ReadLittleEndian32(end + 8);
        const uint64_t count = ReadLittleEndian32(end + 12);
        const uint64_t payloadSize = ReadLittleEndian64(end + 16);
        // Every length is bounded before it is added, so the sum cannot wrap.
        if (bindingSize > CodeTrailer2::kMaxBindingSize || count == 0 || count > CodeTrailer2::kMaxSignatures ||
            payloadSize > file.size() ||
            payloadSize + bindingSize + count * CodeTrailer2::kSignatureSize + footer != file.size())
            return Fail("its \"HKSIGN02\" trailer does not add up to the file's size", ErrorKind::Invalid);
        parts.trailer = 2;
        parts.payload = file.first(payloadSize);
        const std::string_view binding(reinterpret_cast<const char*>(file.data() + payloadSize), bindingSize);
        auto json = nlohmann::json::parse(binding, nullptr, false);
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto it = json.is_object() ? json.find(name) : json.end();
            if (!json.is_object() || it == json.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto name = text("file"), module = text("module"), version = text("version");
        if (!name || !module || !version)
            return Fail("its \"HKSIGN02\" trailer does not name a file, module and version", ErrorKind::Invalid);
        parts.binding = CodeBinding{*name, *module, *version};
        const uint8_t* at = file.data() + payloadSize + bindingSize;
        for (uint64_t i = 0; i < count; ++i, at += CodeTrailer2::kSignatureSize) {
            SignatureTrailer::KeyId id{};
            std::array<uint8_t, 64> signature{};
            std::memcpy(id.data(), at, id.size());
            std::memcpy(signature.data(), at + id.size(), signature.size());
            parts.signatures.emplace_back(id, signature);
        }
        parts.signedMessage = SignedMessage(binding, parts.payload);
        return parts;
    }
    if (auto first = SignatureTrailer::Read(file)) {
        parts.trailer = 1;
        parts.payload = file.first(file.size() - SignatureTrailer::kSize);
        parts.signatures.emplace_back(first->keyId, first->signature);
    }
    return parts;
}

std::span<const uint8_t> CodePayload(std::span<const uint8_t> file) {
    auto parts = ReadCodeFileParts(file);
    return parts ? parts->payload : file;
}

void CodeKeyRing::Add(const CodePublicKey& key) {
    if (!Find(key.id())) keys_.push_back(key);
}

const CodePublicKey* CodeKeyRing::Find(const SignatureTrailer::KeyId& id) const {
    for (const auto& key : keys_)
        if (key.id() == id) return &key;
    return nullptr;
}

std::string CodeKeyRing::IdsText() const {
    std::string text;
    for (const auto& key : keys_) text += (text.empty() ? "" : ", ") + KeyIdText(key.id());
    return text;
}

engine::Result<CodeKeyRing::Verified> CodeKeyRing::VerifyCode(std::span<const uint8_t> file) const {
    HUBKIT_TRY_ASSIGN(auto parts, ReadCodeFileParts(file));
    if (parts.trailer == 0) return Fail("not signed", ErrorKind::Refused);
    if (parts.trailer == 1)
        return Fail("signed without name and version (an \"HKSIGN01\" trailer; publish it again with --sign-key)",
                    ErrorKind::Refused);
    std::string others;
    for (const auto& [id, signature] : parts.signatures) {
        const CodePublicKey* key = Find(id);
        if (!key) {
            others += (others.empty() ? "" : ", ") + KeyIdText(id);
            continue;
        }
        if (!key->VerifyMessage(Bytes(parts.signedMessage), signature))
            return Fail("its signature does not match its bytes", ErrorKind::Refused);
        return Verified{parts.payload, *parts.binding};
    }
    return Fail("signed with another key (key id " + others + "; the app's keys are " + IdsText() + ")",
                ErrorKind::Refused);
}

engine::Result<std::string> SignCode(std::span<const uint8_t> file, const CodeBinding& binding,
                                     const std::vector<CodeSigningKey>& keys) {
    if (keys.empty() || keys.size() > CodeTrailer2::kMaxSignatures)
        return Fail("a code file is signed by 1 to 16 keys", ErrorKind::Invalid);
    const std::span<const uint8_t> payload = CodePayload(file);
    const std::string bindingText =
        nlohmann::json{{"file", binding.file}, {"module", binding.module}, {"version", binding.version}}.dump();
    if (bindingText.size() > CodeTrailer2::kMaxBindingSize) return Fail("the file's name and version are too long", ErrorKind::Invalid);
    const std::string message = SignedMessage(bindingText, payload);
    std::string out(reinterpret_cast<const char*>(payload.data()), payload.size());
    out += bindingText;
    for (const auto& key : keys) {
        HUBKIT_TRY_ASSIGN(auto signature, key.SignMessage(Bytes(message)));
        const auto id = key.publicKey().id();
        out.append(reinterpret_cast<const char*>(id.data()), id.size());
        out.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    }
    uint8_t footer[CodeTrailer2::kFooterSize];
    std::memcpy(footer, CodeTrailer2::kMagic.data(), CodeTrailer2::kMagic.size());
    WriteLittleEndian32(static_cast<uint32_t>(bindingText.size()), footer + 8);
    WriteLittleEndian32(static_cast<uint32_t>(keys.size()), footer + 12);
    WriteLittleEndian64(payload.size(), footer + 16);
    out.append(reinterpret_cast<const char*>(footer), sizeof footer);
    return out;
}

// OPENSSL_cleanse is used because a plain memset just before destruction may be optimised away.
// Each copy of a key holds its own seed and wipes it here.
CodeSigningKey::~CodeSigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

engine::Result<CodeSigningKey> CodeSigningKey::Generate() {
    Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!pkey) return Fail("cannot make an Ed25519 key: " + OpensslReason());
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return Fail("cannot write the new key: " + OpensslReason());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the memory BIO, which stays alive until FromPem has returned.
    return FromPem(std::string_view(data, static_cast<size_t>(size)));
}

engine::Result<CodeSigningKey> CodeSigningKey::FromPem(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pkey) {
        ERR_clear_error();
        return Fail("not a PEM private key", ErrorKind::Invalid);
    }
    if (EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return Fail("not an Ed25519 key", ErrorKind::Invalid);
    CodeSigningKey key;
    // Both sizes go in as the buffer's capacity and come back as the number of bytes written,
    // which is why they are compared with 32 afterwards.
    size_t seedSize = key.seed_.size();
    std::array<uint8_t, 32> raw{};
    size_t rawSize = raw.size();
    if (EVP_PKEY_get_raw_private_key(pkey.get(), key.seed_.data(), &seedSize) != 1 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), raw.data(), &rawSize) != 1 || seedSize != 32 || rawSize != 32)
        return Fail("cannot read the Ed25519 key: " + OpensslReason(), ErrorKind::Invalid);
    key.public_ = CodePublicKey::FromRaw(raw);
    return key;
}

engine::Result<std::string> CodeSigningKey::Pem() const {
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are passed, so the PEM text holds the private key unencrypted.
    if (!pkey || !bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return Fail("cannot write the key: " + OpensslReason());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

engine::Result<std::string> CodeSigningKey::Sign(std::span<const uint8_t> file) const {
    std::span<const uint8_t> payload = CodePayload(file);
    HUBKIT_TRY_ASSIGN(auto signature, SignMessage(payload));
    std::string out(reinterpret_cast<const char*>(payload.data()), payload.size());
    uint8_t trailer[SignatureTrailer::kSize];
    std::memcpy(trailer, SignatureTrailer::kMagic.data(), SignatureTrailer::kMagic.size());
    const SignatureTrailer::KeyId id = public_.id();
    std::memcpy(trailer + 8, id.data(), id.size());
    std::memcpy(trailer + 16, signature.data(), signature.size());
    WriteLittleEndian64(payload.size(), trailer + 80);
    out.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
    return out;
}

} // namespace services
