#pragma once

#include "engine/base/Result.h"
#include "services/codeloader/CodeSignature.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace hub {

// A signed envelope: a payload of a stated type and the signatures over it, as one JSON object
//
//   {"payloadType": "application/vnd.hubkit.content+json",
//    "payload": "<base64 of the payload's bytes>",
//    "signatures": [{"keyid": "<16 hex digits>", "sig": "<base64 of 64 bytes>"}]}
//
// Each signature is an Ed25519 signature of the pre-authentication encoding
//   "DSSEv1" SP LEN(type) SP type SP LEN(payload) SP payload
// (LEN in decimal ASCII), so the type is signed with the bytes and the payload needs no
// canonical form: it is verified as the bytes it is, then parsed. The key id is that of the code
// trailers (the first 8 bytes of SHA-256 of the raw public key). Any thread may call these.
class Envelope {
public:
    // The largest envelope read: it carries a digest for every file of an app.
    static constexpr size_t kMaxBytes = 64u << 20;
    // Nesting of the envelope's JSON and of a statement's (both need 3 levels); deeper text is
    // refused before it is built.
    static constexpr int kMaxDepth = 16;
    // Signatures one envelope may carry (publish makes one per key, two while a key is rotated).
    static constexpr size_t kMaxSignatures = 16;

    // The envelope of `payload`, signed by every key of `keys` (at least one), as JSON text with a
    // final line feed.
    static engine::Result<std::string> Sign(std::string_view payloadType, std::string_view payload,
                                            const std::vector<services::CodeSigningKey>& keys);
    // The payload, once the envelope reads, has the type `payloadType` and holds a valid
    // signature by a key of `keys` (signatures by other keys are passed over; one valid one is
    // enough). Otherwise why not, for a log line (ErrorKind::Invalid: not an envelope;
    // Refused: not signed by a trusted key, or a signature that does not match).
    static engine::Result<std::string> Open(std::string_view text, std::string_view payloadType,
                                            const services::CodeKeyRing& keys);
    // The payload without checking any signature (for publish, which reads what it wrote before).
    static engine::Result<std::string> PayloadOf(std::string_view text);

    // JSON of signed metadata as it comes from outside (an envelope, a statement): at most
    // kMaxBytes and kMaxDepth levels, so a text of brackets costs no memory per level.
    static engine::Result<nlohmann::json> ParseJson(std::string_view text);

    static std::string PreAuthEncoding(std::string_view payloadType, std::string_view payload);
    static std::string Base64(std::string_view bytes);
    static engine::Result<std::string> FromBase64(std::string_view text);
};

} // namespace hub
