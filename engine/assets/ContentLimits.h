#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>

namespace engine {

// How much a decoder or parser accepts from one piece of downloaded content before it refuses
// it. Images, sounds, bundles and descriptions come from content servers and ad networks, so
// every size their headers declare is checked against these before anything that large is
// allocated or built. The host may replace the defaults at start (Set); decoders take a copy
// at the start of each call, so any thread may decode while another sets.
struct ContentLimits {
    // Images (PNG, JPEG): each side and the pixel count (8192 x 8192 decodes to 256 MiB).
    int maxImageWidth = 8192;
    int maxImageHeight = 8192;
    int64_t maxImagePixels = int64_t(8192) * 8192;

    // Sounds (WAV, Ogg Vorbis): channels, sample rate and playing time. Together they bound a
    // decoded clip: 600 s of 48 kHz stereo is 220 MiB of samples.
    int maxAudioChannels = 8;
    int maxAudioRate = 192000;
    double maxAudioSeconds = 600;

    // Videos (house ads): each side and the pixel count of a picture, and the playing time. A
    // picture is decoded to RGBA and a few are held ahead, so 3840 x 2160 costs 32 MiB each.
    int maxVideoWidth = 4096;
    int maxVideoHeight = 4096;
    int64_t maxVideoPixels = int64_t(3840) * 2160;
    double maxVideoSeconds = 300;

    // Asset bundles: the uncompressed bytes that the files of one bundle may declare in all.
    uint64_t maxBundleBytes = uint64_t(1) << 30;

    // Scene, template and material descriptions: bytes of JSON text, nesting depth (each level
    // of objects and arrays counts) and objects a scene or template may create.
    size_t maxDescriptionBytes = size_t(16) << 20;
    int maxDescriptionDepth = 200;
    size_t maxSceneObjects = 100000;

    static ContentLimits Get();
    static void Set(const ContentLimits& limits);
    // Back to the defaults above.
    static void Reset();
};

// An error when an image of this size is more than the limits allow (or has no pixels).
Status CheckImageSize(int64_t width, int64_t height, const ContentLimits& limits);
// An error when a sound of this layout and length is more than the limits allow (or is not a
// sound: no channels, no rate).
Status CheckAudioShape(int64_t channels, int64_t rate, uint64_t frames, const ContentLimits& limits);
// An error when a video picture of this size is more than the limits allow (or has no pixels).
Status CheckVideoSize(int64_t width, int64_t height, const ContentLimits& limits);
// An error when a video plays (or has reached) more seconds than the limits allow.
Status CheckVideoLength(double seconds, const ContentLimits& limits);

} // namespace engine
