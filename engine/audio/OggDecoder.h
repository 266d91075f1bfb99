#pragma once

#include "engine/assets/Asset.h"

#include <memory>
#include <string>

namespace engine {

// Decodes an Ogg Vorbis file held in memory into an audio clip whose length is its real playing
// time (sample frames / rate). Null when the bytes are not a Vorbis stream.
class OggDecoder {
public:
    static std::shared_ptr<AudioClip> Decode(const std::string& name, const std::string& bytes);
};

} // namespace engine
