/*
 * Holds the process-wide content limits and checks the dimensions and lengths of images, sounds
 * and videos against limits passed in. Get and Set copy the whole set under one mutex, so a reader
 * never sees a half-written mix. The checks use only their `limits` argument, so a caller can take
 * one copy and apply it throughout a decode even if the shared set changes meanwhile. Sizes or
 * rates that make no sense give ErrorKind::Invalid, those over a limit ErrorKind::Refused.
 */
#include "engine/assets/ContentLimits.h"

#include <mutex>
#include <string>

namespace engine {
namespace {

std::mutex& LimitsLock() {
    static std::mutex lock;
    return lock;
}

// Call only with LimitsLock() held: the reference leads to the shared object itself.
ContentLimits& Current() {
    static ContentLimits limits;
    return limits;
}

// Images and video pictures are bounded alike: each side and the pixel count.
Status CheckPicture(const char* what, int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight, int64_t maxPixels) {
    if (width <= 0 || height <= 0) return Fail(std::string("the ") + what + " has no pixels", ErrorKind::Invalid);
    // The sides are compared first, so the product is formed only when both are within their own
    // limits, which keeps huge claimed sizes out of the multiplication. A size equal to a limit
    // passes.
    if (width > maxWidth || height > maxHeight || width * height > maxPixels)
        return Fail(std::string("the ") + what + " is " + std::to_string(width) + "x" + std::to_string(height) + ", over the limit of " +
                        std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + " and " + std::to_string(maxPixels) + " pixels",
                    ErrorKind::Refused);
    return {};
}

} // namespace

ContentLimits ContentLimits::Get() {
    std::lock_guard<std::mutex> hold(LimitsLock());
    return Current();
}

void ContentLimits::Set(const ContentLimits& limits) {
    std::lock_guard<std::mutex> hold(LimitsLock());
    Current() = limits;
}

// Goes through Set for the locking; taking LimitsLock() here as well would deadlock, as the mutex
// is not recursive.
void ContentLimits::Reset() { Set(ContentLimits{}); }

Status CheckImageSize(int64_t width, int64_t height, const ContentLimits& limits) {
    return CheckPicture("image", width, height, limits.maxImageWidth, limits.maxImageHeight, limits.maxImagePixels);
}

Status CheckAudioShape(int64_t channels, int64_t rate, uint64_t frames, const ContentLimits& limits) {
    if (channels <= 0) return Fail("the sound has no channels", ErrorKind::Invalid);
    // Also keeps the division in the message about playing time below from dividing by zero.
    if (rate <= 0) return Fail("the sound has a sample rate of 0", ErrorKind::Invalid);
    if (channels > limits.maxAudioChannels)
        return Fail("the sound has " + std::to_string(channels) + " channels, over the limit of " +
                        std::to_string(limits.maxAudioChannels),
                    ErrorKind::Refused);
    if (rate > limits.maxAudioRate)
        return Fail("the sound has a sample rate of " + std::to_string(rate) + ", over the limit of " +
                        std::to_string(limits.maxAudioRate),
                    ErrorKind::Refused);
    // Compares frames with the most that the rate allows: at 48000 Hz and a limit of 10 s that is
    // 480000 frames, so 480000 pass and 480001 are refused. Working in double avoids integer
    // overflow for large frame counts.
    if (static_cast<double>(frames) > limits.maxAudioSeconds * static_cast<double>(rate))
        return Fail("the sound plays for " + std::to_string(static_cast<double>(frames) / static_cast<double>(rate)) +
                        " s, over the limit of " + std::to_string(limits.maxAudioSeconds) + " s",
                    ErrorKind::Refused);
    return {};
}

Status CheckVideoSize(int64_t width, int64_t height, const ContentLimits& limits) {
    return CheckPicture("video", width, height, limits.maxVideoWidth, limits.maxVideoHeight, limits.maxVideoPixels);
}

Status CheckVideoLength(double seconds, const ContentLimits& limits) {
    // NaN compares false both ways: a length that is no number is refused with the long ones.
    if (!(seconds <= limits.maxVideoSeconds))
        return Fail("the video plays for " + std::to_string(seconds) + " s, over the limit of " +
                        std::to_string(limits.maxVideoSeconds) + " s",
                    ErrorKind::Refused);
    return {};
}

} // namespace engine
