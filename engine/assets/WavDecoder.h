#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <memory>
#include <string>

namespace engine {

// Decodes RIFF/WAVE files with 8-, 16-, 24- or 32-bit integer PCM or 32-bit float samples into
// an audio clip whose length is its real playing time.
//
// A file is taken only when it is whole and consistent: a "fmt " chunk before the samples with at
// least one channel, a rate above 0, a block size of one frame, a "data" chunk holding a whole
// number of frames, and every chunk inside the file. Channels, rate and length beyond
// ContentLimits are refused.
class WavDecoder {
public:
    static Result<std::shared_ptr<AudioClip>> Read(const std::string& name, const std::string& bytes);
    // The same, null for anything else.
    static std::shared_ptr<AudioClip> Decode(const std::string& name, const std::string& bytes);
};

} // namespace engine
