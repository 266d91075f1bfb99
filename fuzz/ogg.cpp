// Ogg Vorbis files as an audio clip is made from them.
#include "engine/audio/OggDecoder.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto clip = engine::OggDecoder::Read("fuzz", fuzz::Text(data, size));
    if (clip) {
        auto& c = **clip;
        fuzz::Require(c.channels >= 1 && c.frequency > 0, "a clip has channels and a rate");
        fuzz::Require(c.samples.size() % size_t(c.channels) == 0, "a clip holds whole frames");
    }
    return 0;
}
