#pragma once

#include "engine/assets/Asset.h"

#include <memory>
#include <string>

namespace engine {

// Decodes RIFF/WAVE files with 8-, 16-, 24- or 32-bit integer PCM or 32-bit float samples into
// an audio clip whose length is its real playing time. Null for anything else.
class WavDecoder {
public:
    static std::shared_ptr<AudioClip> Decode(const std::string& name, const std::string& bytes);
};

} // namespace engine
