#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <functional>
#include <memory>
#include <string>

namespace engine {

// Decoders of the asset kinds made on floors above the asset store (audio formats), found by
// file extension, so that the store reads them without depending on those floors. Each decoder
// registers itself once, while the library loads; Resources::Decode asks here for the
// extensions it does not decode itself. Any thread may look up.
class AssetDecoders {
public:
    using Decoder = std::function<Result<std::shared_ptr<Asset>>(const std::string& name, const std::string& bytes)>;

    // Registers `decoder` for `extension` (lower case, with its dot). Returns true, so that a
    // constant at namespace scope can register at load.
    static bool Register(std::string extension, Decoder decoder);
    // The decoder for `extension` (lower case), or null when none is registered.
    static const Decoder* Find(const std::string& extension);
};

} // namespace engine
