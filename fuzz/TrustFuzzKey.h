#pragma once

#include "services/codeloader/CodeSignature.h"

// The key the signed-metadata harnesses trust, and their seeds are signed with: fixed, so that
// the seeds MakeSeeds writes verify in the harnesses and a mutation can reach everything past
// the signature check. It signs nothing but fuzz inputs.
namespace fuzz {

inline const services::CodeSigningKey& TrustKey() {
    static const services::CodeSigningKey key = services::CodeSigningKey::FromPem(
                                                    "-----BEGIN PRIVATE KEY-----\n"
                                                    "MC4CAQAwBQYDK2VwBCIEIHDRGlmSSgEi/5y0nZuFh+P2cQO420ZyLzeQdtPbqmVV\n"
                                                    "-----END PRIVATE KEY-----\n")
                                                    .value();
    return key;
}

// The ring of that key alone: what the harnesses check against.
inline const services::CodeKeyRing& TrustRing() {
    static const services::CodeKeyRing ring = [] {
        services::CodeKeyRing keys;
        keys.Add(TrustKey().publicKey());
        return keys;
    }();
    return ring;
}

} // namespace fuzz
