/*
 * Turns Ogg Vorbis bytes into an interleaved float clip and registers itself as the asset decoder
 * for ".ogg". Read wraps the bytes in a stream, opens it, checks channels and rate, then decodes
 * block by block until the library reports the end. The length limit is applied as frames are
 * counted, because a stream without seeking cannot tell its length beforehand. Failures come back
 * as errors prefixed with "Ogg Vorbis: ", and a partly filled clip is dropped.
 */
#include "engine/audio/OggDecoder.h"

#include "engine/assets/AssetDecoders.h"
#include "engine/assets/ContentLimits.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

// The file as a stream for libvorbisfile. It is offered without seeking, so the library reads it
// once from the front and never searches it for the links of a chained stream.
struct MemoryStream {
    const char* data;
    size_t size;
    // Never passes size, so the subtraction in ReadStream cannot wrap.
    size_t offset = 0;
};

// Follows fread: it copies whole items and returns their count, 0 at the end. With 10 bytes left
// and items of 4, it copies 8 bytes and returns 2.
size_t ReadStream(void* out, size_t size, size_t count, void* source) {
    auto* stream = static_cast<MemoryStream*>(source);
    if (size == 0) return 0;
    const size_t items = std::min(count, (stream->size - stream->offset) / size);
    std::memcpy(out, stream->data + stream->offset, items * size);
    stream->offset += items * size;
    return items;
}

Error Invalid(std::string message) { return Fail("Ogg Vorbis: " + std::move(message), ErrorKind::Invalid); }

std::string OpenError(int code) {
    switch (code) {
    case OV_ENOTVORBIS:
        return "not a Vorbis stream";
    case OV_EVERSION:
        return "a Vorbis version this build does not read";
    case OV_EBADHEADER:
        return "a damaged Vorbis header";
    case OV_EREAD:
        return "the file ends early";
    default:
        return "the stream cannot be opened (" + std::to_string(code) + ")";
    }
}

// Owns the decoder state, so every way out of Read clears it.
class VorbisFile {
public:
    VorbisFile() { std::memset(&file_, 0, sizeof file_); }
    ~VorbisFile() {
        if (open_) ov_clear(&file_);
    }
    // The library state holds pointers, so a copy would have ov_clear free them twice.
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    int Open(MemoryStream& stream) {
        // Without a close callback, ov_clear leaves the bytes alone; they belong to the caller.
        ov_callbacks callbacks{ReadStream, nullptr, nullptr, nullptr};
        int result = ov_open_callbacks(&stream, &file_, nullptr, 0, callbacks);
        // A failed open is cleaned up by the library itself, so only a successful one needs
        // ov_clear.
        open_ = result == 0;
        return result;
    }
    OggVorbis_File* get() { return &file_; }

private:
    OggVorbis_File file_;
    bool open_ = false;
};

// The asset store finds this decoder by extension: it sits on the floor below audio.
[[maybe_unused]] const bool registered = AssetDecoders::Register(".ogg", [](const std::string& name, const std::string& bytes)
                                                    -> Result<std::shared_ptr<Asset>> {
    auto clip = OggDecoder::Read(name, bytes);
    if (!clip) return clip.error();
    return std::shared_ptr<Asset>(std::move(*clip));
});

} // namespace

Result<std::shared_ptr<AudioClip>> OggDecoder::Read(const std::string& name, const std::string& bytes) {
    if (bytes.empty()) return Invalid("the file is empty");
    // Declared before the file, which keeps its address, so it is destroyed after it.
    MemoryStream stream{bytes.data(), bytes.size()};
    VorbisFile file;
    if (int opened = file.Open(stream); opened != 0) return Invalid(OpenError(opened));

    const vorbis_info* info = ov_info(file.get(), -1);
    if (!info) return Invalid("no stream information");
    const int channels = info->channels;
    const long rate = info->rate;
    const ContentLimits limits = ContentLimits::Get();
    // The frame count is still unknown and passed as 0; this settles channels and rate before any
    // samples are stored.
    if (auto fits = CheckAudioShape(channels, rate, 0, limits); !fits) return Fail("Ogg Vorbis: " + fits.message(), fits.kind());
    // At 44100 Hz, a limit of 10 s would give 441000 frames.
    const uint64_t maxFrames = static_cast<uint64_t>(limits.maxAudioSeconds * static_cast<double>(rate));

    auto clip = std::make_shared<AudioClip>(name);
    clip->channels = channels;
    clip->frequency = static_cast<int>(rate);
    uint64_t frames = 0;
    for (;;) {
        float** pcm = nullptr;
        int link = 0;
        // Yields at most 4096 frames, one array per channel, in buffers the library owns and
        // reuses on the next call.
        long got = ov_read_float(file.get(), &pcm, 4096, &link);
        if (got == 0) break;
        if (got == OV_HOLE) continue;  // a gap in the data: the decoder resumes after it
        if (got < 0) return Invalid("damaged audio data (" + std::to_string(got) + ")");
        // Asked again after each block, since a read may have crossed into the next part of a
        // chained stream.
        const vorbis_info* now = ov_info(file.get(), -1);
        if (!now || now->channels != channels || now->rate != rate)
            return Invalid("the parts of the chained stream differ in channels or rate");
        frames += static_cast<uint64_t>(got);
        // Tested before the samples grow, so an overlong stream costs at most one extra decoded
        // block.
        if (frames > maxFrames) {
            auto fits = CheckAudioShape(channels, rate, frames, limits);
            return Fail("Ogg Vorbis: " + fits.message(), ErrorKind::Refused);
        }
        // Interleave the channels as a clip holds them.
        const size_t start = clip->samples.size();
        clip->samples.resize(start + static_cast<size_t>(got) * static_cast<size_t>(channels));
        float* out = clip->samples.data() + start;
        // Two stereo frames are stored as left 0, right 0, left 1, right 1. Decoded peaks can
        // exceed full scale, hence the clamp.
        for (long i = 0; i < got; ++i)
            for (int c = 0; c < channels; ++c) *out++ = std::clamp(pcm[c][i], -1.0f, 1.0f);
    }
    if (frames == 0) return Invalid("the stream holds no samples");
    // Counted frames give the length: 88200 at 44100 Hz is 2 s.
    clip->length = static_cast<double>(frames) / static_cast<double>(rate);
    return clip;
}

std::shared_ptr<AudioClip> OggDecoder::Decode(const std::string& name, const std::string& bytes) {
    auto clip = Read(name, bytes);
    return clip ? std::move(*clip) : nullptr;
}

} // namespace engine
