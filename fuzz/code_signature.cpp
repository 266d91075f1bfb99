// A code module's file as the loader reads it from the data folder: either signature trailer
// ("HKSIGN01", and "HKSIGN02" with its binding of file name, module and version), its check
// against a fixed key ring, and a symbol manifest.
#include "fuzz/FuzzSupport.h"
#include "fuzz/TrustFuzzKey.h"
#include "services/codeloader/CodeSignature.h"
#include "services/codeloader/SymbolManifest.h"

#include <span>

namespace {

// The span borrows the text's characters, so whatever owns them has to stay alive for as long as
// the span is used.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The parts a file reads as add up to the file.
void RequireParts(std::span<const uint8_t> file, const services::CodeFileParts& parts) {
    // This compares addresses, not contents: the payload has to be a view into the file itself
    // that starts at its first byte. A copy with equal bytes would fail.
    fuzz::Require(parts.payload.data() == file.data(), "the payload is the front of the file");
    switch (parts.trailer) {
    case 0:
        fuzz::Require(parts.payload.size() == file.size() && parts.signatures.empty() && !parts.binding,
                      "an unsigned file is all payload");
        break;
    case 1:
        // The trailer size is added to the payload rather than subtracted from the file size, so
        // nothing can wrap below zero. With an 88-byte trailer, a file of 100 bytes must give a
        // payload of 12.
        fuzz::Require(parts.payload.size() + services::SignatureTrailer::kSize == file.size() &&
                          parts.signatures.size() == 1 && !parts.binding,
                      "the first trailer is 88 bytes with one signature");
        break;
    case 2: {
        fuzz::Require(parts.binding.has_value(), "the current trailer carries its binding");
        fuzz::Require(!parts.signatures.empty() && parts.signatures.size() <= services::CodeTrailer2::kMaxSignatures,
                      "the current trailer holds 1 to 16 signatures");
        const size_t trailer = file.size() - parts.payload.size();
        // The sizes are unsigned, so the first comparison has to come before the subtraction in
        // the second, which could otherwise wrap. What is left after the footer and the signatures
        // is the length of the binding, and that has its own upper limit.
        fuzz::Require(trailer >= services::CodeTrailer2::kFooterSize +
                                     parts.signatures.size() * services::CodeTrailer2::kSignatureSize &&
                          trailer - services::CodeTrailer2::kFooterSize -
                                  parts.signatures.size() * services::CodeTrailer2::kSignatureSize <=
                              services::CodeTrailer2::kMaxBindingSize,
                      "the current trailer's lengths add up to the file");
        break;
    }
    default:
        fuzz::Require(false, "a trailer kind is 0, 1 or 2");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initializer of a static local runs on the first call only, so the log is silenced once
    // and not for every input.
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    const std::span<const uint8_t> file(data, size);
    const auto trailer = services::SignatureTrailer::Read(file);
    const auto payload = services::SignatureTrailer::Payload(file);
    // Read and Payload look at the same bytes separately and must agree: either a trailer was
    // found and exactly its size is gone, or the payload is the whole input.
    fuzz::Require(payload.size() == (trailer ? size - services::SignatureTrailer::kSize : size),
                  "the payload is the file without its trailer");
    static const auto key = services::CodePublicKey::FromRaw({});
    auto verified = key.Verify(file);
    // A failed verification passes here. On success the trailer must have been read too, and the
    // verified bytes must be as many as Payload returned.
    fuzz::Require(!verified || (trailer && verified->size() == payload.size()), "only a signed file verifies");

    auto parts = services::ReadCodeFileParts(file);
    // A file whose parts can't be read still has a payload, which is then the entire file.
    fuzz::Require(services::CodePayload(file).size() == (parts ? parts->payload.size() : size),
                  "the payload is the file without the trailer that reads");
    if (parts) RequireParts(file, *parts);
    auto code = fuzz::TrustRing().VerifyCode(file);
    if (code) {
        // The order of the conditions matters: parts is tested before it is used, and the binding
        // is only dereferenced for trailer kind 2, for which RequireParts has already demanded
        // one.
        fuzz::Require(parts && parts->trailer == 2 && code->binding == *parts->binding &&
                          code->payload.size() == parts->payload.size(),
                      "only a file with the current trailer verifies, as the parts it reads as");
        // Ed25519 signs deterministically: the file must carry the very signature the key makes.
        auto expected = fuzz::TrustKey().SignMessage(Bytes(parts->signedMessage));
        bool found = false;
        // A file can carry several signatures, and one match is enough. Both the key id and the
        // signature bytes must agree, so an entry that merely names the trusted key doesn't count.
        for (const auto& [id, signature] : parts->signatures)
            found = found || (id == fuzz::TrustKey().publicKey().id() && expected && signature == *expected);
        fuzz::Require(found, "only a file signed by the trusted key verifies");
    }
    if (parts && parts->binding) {
        // Signed again over the binding it carries, it verifies with that binding and payload.
        auto resigned = services::SignCode(file, *parts->binding, {fuzz::TrustKey()});
        if (resigned) {
            auto check = fuzz::TrustRing().VerifyCode(Bytes(*resigned));
            fuzz::Require(check && check->binding == *parts->binding && check->payload.size() == parts->payload.size(),
                          "a file signed again verifies with its binding");
        }
    }
    (void)services::CheckSymbolManifest("fuzz", fuzz::Text(data, size), services::MetadataMode::Superset);
    return 0;
}
