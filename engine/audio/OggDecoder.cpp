#include "engine/audio/OggDecoder.h"

#include <climits>
#include <cstdlib>

// The decoder itself is compiled into the system's stb library; only its declarations are taken
// from the header.
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace engine {

std::shared_ptr<AudioClip> OggDecoder::Decode(const std::string& name, const std::string& bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    int channels = 0, rate = 0;
    short* output = nullptr;
    int frames = stb_vorbis_decode_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &channels, &rate, &output);
    if (frames < 0 || !output || channels <= 0 || rate <= 0) {
        std::free(output);
        return nullptr;
    }
    auto clip = std::make_shared<AudioClip>(name);
    clip->channels = channels;
    clip->frequency = rate;
    size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    clip->samples.resize(count);
    for (size_t i = 0; i < count; ++i) clip->samples[i] = output[i] / 32768.0f;
    std::free(output);
    clip->length = static_cast<double>(frames) / rate;
    return clip;
}

} // namespace engine
