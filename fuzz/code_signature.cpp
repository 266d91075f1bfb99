// A code module's file as the loader reads it from the data folder: its signature trailer and
// its check against the app's key, and a symbol manifest.
#include "fuzz/FuzzSupport.h"
#include "services/codeloader/CodeSignature.h"
#include "services/codeloader/SymbolManifest.h"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    const std::span<const uint8_t> file(data, size);
    const auto trailer = services::SignatureTrailer::Read(file);
    const auto payload = services::SignatureTrailer::Payload(file);
    fuzz::Require(payload.size() == (trailer ? size - services::SignatureTrailer::kSize : size),
                  "the payload is the file without its trailer");
    static const auto key = services::CodePublicKey::FromRaw({});
    auto verified = key.Verify(file);
    fuzz::Require(!verified || (trailer && verified->size() == payload.size()), "only a signed file verifies");
    (void)services::CheckSymbolManifest("fuzz", fuzz::Text(data, size), services::MetadataMode::Superset);
    return 0;
}
