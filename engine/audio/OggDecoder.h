#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <memory>
#include <string>

namespace engine {

// Decodes an Ogg Vorbis file held in memory into an audio clip whose length is its real playing
// time (sample frames / rate). The stream is read front to back once; channels, rate and length
// beyond ContentLimits are refused, the length as soon as the decoded part passes it. A chained
// stream whose parts differ in channels or rate is refused too, since a clip has one layout.
class OggDecoder {
public:
    static Result<std::shared_ptr<AudioClip>> Read(const std::string& name, const std::string& bytes);
    // The same, null when the bytes are not a Vorbis stream we take.
    static std::shared_ptr<AudioClip> Decode(const std::string& name, const std::string& bytes);
};

} // namespace engine
