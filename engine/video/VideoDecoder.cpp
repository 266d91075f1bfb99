#include "engine/video/VideoDecoder.h"
#include "engine/base/FileDescriptor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "engine/assets/ContentLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

namespace engine {
namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg writes its own diagnostics to stderr; the callers log what matters in their words.
void QuietLibraries() {
    // The log level is global to the process and several workers may open decoders at once, so
    // only the first call sets it.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// What a video may be: the containers and codecs house ads come in. Every other demuxer and
// decoder of FFmpeg stays out of reach of downloaded bytes (playlists that name other files,
// image sequences, rarely used codecs).
constexpr const char* kContainers = "mov,matroska,avi";
constexpr const char* kCodecs = "mpeg4,h264,hevc,vp8,vp9";
constexpr AVCodecID kCodecIds[] = {AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP8, AV_CODEC_ID_VP9};

// "http://host/x.mp4", "file:x", "pipe:0": a scheme before a colon. Such a name is refused even
// though it would only be opened as a file here, so a wrong setting shows at once.
bool LooksLikeUrl(const std::string& path) {
    if (path.empty() || !std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    for (char c : path) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// A frame rate as the container tells it, or 25 when it tells nothing usable.
double RateOf(const AVStream& stream) {
    AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    return fps >= 0.1 && fps <= 1000 ? fps : 25.0;
}

} // namespace

struct VideoDecoder::Impl {
    // Closed after the I/O context that reads it is freed: members go after the destructor's body.
    FileDescriptor fd;
    int64_t fileSize = 0;
    const std::atomic<bool>* cancel = nullptr;
    ContentLimits limits;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The scaler's output, laid out as libswscale wants it (aligned, padded rows), copied from
    // there into the tightly packed picture: it writes past the end of a row of exactly width x
    // 4 bytes for many common widths.
    AVFrame* rgba = nullptr;
    // What the scaler was made for; a decoded frame of any other size or format remakes it.
    int scalerWidth = 0, scalerHeight = 0;
    AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
    int stream = -1;
    AVRational timeBase{1, 1};
    int64_t startPts = 0;
    bool inputEnded = false;  // the last packet was read; the decoder is being drained
    bool packetHeld = false;  // `packet` is read and not yet taken by the decoder
    int64_t nextIndex = 0;

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&rgba);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);  // leaves a context of our own I/O to us
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    // FFmpeg reads the file only through these, so no protocol of its own is ever used.
    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* d = static_cast<Impl*>(opaque);
        if (d->Cancelled()) return AVERROR_EXIT;
        for (;;) {
            const ssize_t n = ::read(d->fd.get(), buffer, static_cast<size_t>(size));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* d = static_cast<Impl*>(opaque);
        if (whence & AVSEEK_SIZE) return d->fileSize;
        const off_t at = ::lseek(d->fd.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }
    static int Interrupted(void* opaque) { return static_cast<Impl*>(opaque)->Cancelled() ? 1 : 0; }
    // A container that names other files or URLs (references, playlists) gets none of them.
    static int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
VideoDecoder::~VideoDecoder() = default;

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::Open(const std::string& path, const std::atomic<bool>* cancel) {
    QuietLibraries();
    if (LooksLikeUrl(path)) return Fail("the video " + path + " is a URL; only local files play", ErrorKind::Refused);
    auto impl = std::make_unique<Impl>();
    impl->cancel = cancel;
    impl->limits = ContentLimits::Get();
    const ContentLimits& limits = impl->limits;

    // Opened without blocking (a FIFO with no writer would hold open() for good), then taken
    // only as a regular file, so no read can wait on a source that never sends.
    impl->fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!impl->fd) {
        const int error = errno;
        return Fail("cannot open the video " + path + ": " + ErrnoText(error), error == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
    }
    struct stat info {};
    if (::fstat(impl->fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Fail("the video " + path + " is not a regular file", ErrorKind::Refused);
    impl->fileSize = static_cast<int64_t>(info.st_size);
    if (int flags = ::fcntl(impl->fd.get(), F_GETFL); flags >= 0) ::fcntl(impl->fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer) impl->io = avio_alloc_context(buffer, kBufferSize, 0, impl.get(), &Impl::Read, nullptr, &Impl::Seek);
    if (!impl->io) av_free(buffer);
    impl->format = avformat_alloc_context();
    if (!impl->io || !impl->format) return Fail("out of memory opening " + path);
    impl->format->pb = impl->io;
    impl->format->interrupt_callback = AVIOInterruptCB{&Impl::Interrupted, impl.get()};
    impl->format->io_open = &Impl::RefuseNestedOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kContainers, 0);
    av_dict_set(&options, "codec_whitelist", kCodecs, 0);
    const int opened = avformat_open_input(&impl->format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (impl->Cancelled()) return Fail("opening the video " + path + " was stopped", ErrorKind::Io);
    if (opened < 0) return Fail("cannot read the video " + path + ": " + AvError(opened), ErrorKind::Invalid);

    // The sizes the container declares, before any decoder allocates pictures for them.
    AVFormatContext* format = impl->format;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width > 0 || par->height > 0))
            if (auto fits = CheckVideoSize(par->width, par->height, limits); !fits) return Fail(path + ": " + fits.message(), ErrorKind::Refused);
    }
    // Learning the streams decodes a few pictures, before the bitstream's own size is known: those
    // decoders, and ours, refuse to allocate pictures far past the pixel limit. They get room for
    // the scratch pictures they add around small ones; the limit itself is checked exactly below.
    const int64_t decoderPixels = 2 * limits.maxVideoPixels + (int64_t(1) << 20);
    std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
    for (AVDictionary*& o : streamOptions) {
        av_dict_set_int(&o, "max_pixels", decoderPixels, 0);
        av_dict_set(&o, "threads", "1", 0);
    }
    const int found = avformat_find_stream_info(format, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& o : streamOptions) av_dict_free(&o);
    if (impl->Cancelled()) return Fail("opening the video " + path + " was stopped", ErrorKind::Io);
    if (found < 0) return Fail("cannot read the streams of " + path + ": " + AvError(found), ErrorKind::Invalid);
    const AVCodec* codec = nullptr;
    impl->stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (impl->stream < 0 || !codec) return Fail(path + " holds no video stream that can be decoded", ErrorKind::Invalid);
    AVStream* stream = format->streams[impl->stream];
    if (std::find(std::begin(kCodecIds), std::end(kCodecIds), codec->id) == std::end(kCodecIds))
        return Fail(path + " is coded as " + codec->name + ", which the player does not take", ErrorKind::Refused);
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        return Fail(path + ": the video declares no picture size", ErrorKind::Invalid);
    if (auto fits = CheckVideoSize(stream->codecpar->width, stream->codecpar->height, limits); !fits)
        return Fail(path + ": " + fits.message(), fits.kind());

    auto decoder = std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(impl)));
    Impl& d = *decoder->impl_;
    decoder->frameRate_ = RateOf(*stream);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        decoder->duration_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        decoder->duration_ = static_cast<double>(format->duration) / AV_TIME_BASE;
    // The whole file's declared length counts too: the video's own may be missing or shorter.
    const double declared = format->duration != AV_NOPTS_VALUE && format->duration > 0
                                ? std::max(decoder->duration_, static_cast<double>(format->duration) / AV_TIME_BASE)
                                : decoder->duration_;
    if (auto fits = CheckVideoLength(declared, limits); !fits) return Fail(path + ": " + fits.message(), fits.kind());

    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0)
        return Fail("cannot set up the decoder for " + path, ErrorKind::Invalid);
    d.codec->thread_count = 1;
    d.codec->max_pixels = decoderPixels;
    if (int rc = avcodec_open2(d.codec, codec, nullptr); rc < 0)
        return Fail("cannot open the decoder for " + path + ": " + AvError(rc), ErrorKind::Invalid);
    if (auto fits = CheckVideoSize(d.codec->width, d.codec->height, limits); !fits) return Fail(path + ": " + fits.message(), fits.kind());
    decoder->width_ = d.codec->width;
    decoder->height_ = d.codec->height;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.rgba = av_frame_alloc();
    if (!d.packet || !d.frame || !d.rgba) return Fail("out of memory opening " + path);
    d.rgba->format = AV_PIX_FMT_RGBA;
    d.rgba->width = decoder->width_;
    d.rgba->height = decoder->height_;
    if (av_frame_get_buffer(d.rgba, 0) < 0) return Fail("out of memory opening " + path);
    d.timeBase = stream->time_base.num > 0 && stream->time_base.den > 0 ? stream->time_base : AVRational{1, 1};
    d.startPts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    decoder->frameCount_ = stream->nb_frames > 0 ? stream->nb_frames
                                                 : static_cast<int64_t>(std::llround(decoder->duration_ * decoder->frameRate_));
    return decoder;
}

Result<bool> VideoDecoder::Next(VideoFrame& out) {
    Impl& d = *impl_;
    for (;;) {
        if (d.Cancelled()) return Fail("the video was stopped", ErrorKind::Io);
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) {
            auto taken = Take(out);
            av_frame_unref(d.frame);
            if (!taken) return Fail(taken.message(), taken.kind());
            return true;
        }
        if (rc == AVERROR_EOF) return false;
        if (rc != AVERROR(EAGAIN)) return Fail("the video does not decode: " + AvError(rc), ErrorKind::Invalid);
        if (d.inputEnded) return false;
        // The decoder wants more input: a packet it refused earlier, the next packet of our
        // stream, or the end.
        if (!d.packetHeld) {
            for (;;) {
                rc = av_read_frame(d.format, d.packet);
                if (rc < 0) break;
                if (d.packet->stream_index == d.stream) {
                    d.packetHeld = true;
                    break;
                }
                av_packet_unref(d.packet);
            }
            if (d.Cancelled()) return Fail("the video was stopped", ErrorKind::Io);
            if (!d.packetHeld) {
                d.inputEnded = true;
                avcodec_send_packet(d.codec, nullptr);
                continue;
            }
        }
        rc = avcodec_send_packet(d.codec, d.packet);
        if (rc == AVERROR(EAGAIN)) continue;  // taken once a frame is out
        av_packet_unref(d.packet);
        d.packetHeld = false;
        if (rc < 0) return Fail("the video does not decode: " + AvError(rc), ErrorKind::Invalid);
    }
}

Status VideoDecoder::Take(VideoFrame& out) {
    Impl& d = *impl_;
    const AVFrame& f = *d.frame;
    const auto format = static_cast<AVPixelFormat>(f.format);
    if (f.width != d.scalerWidth || f.height != d.scalerHeight || format != d.scalerFormat) {
        // A stream may change its picture size or layout on the way: each change is checked
        // as the first picture was and gets a scaler made for it (into the first size).
        if (auto fits = CheckVideoSize(f.width, f.height, d.limits); !fits)
            return Fail("picture " + std::to_string(d.nextIndex) + ": " + fits.message(), fits.kind());
        if (!f.data[0] || !sws_isSupportedInput(format))
            return Fail("picture " + std::to_string(d.nextIndex) + " has a pixel format the player cannot convert", ErrorKind::Invalid);
        d.scaler = sws_getCachedContext(d.scaler, f.width, f.height, format, width_, height_, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                        nullptr, nullptr, nullptr);
        d.scalerWidth = d.scaler ? f.width : 0;
        d.scalerHeight = d.scaler ? f.height : 0;
        d.scalerFormat = d.scaler ? format : AV_PIX_FMT_NONE;
        if (!d.scaler) return Fail("cannot convert picture " + std::to_string(d.nextIndex) + " of the video", ErrorKind::Invalid);
    }
    const int64_t pts = f.best_effort_timestamp;
    const int64_t index = d.nextIndex;
    // In doubles: hostile timestamps would overflow the difference.
    const double time = pts == AV_NOPTS_VALUE ? static_cast<double>(index) / frameRate_
                                              : (static_cast<double>(pts) - static_cast<double>(d.startPts)) * av_q2d(d.timeBase);
    if (auto fits = CheckVideoLength(std::max(time, static_cast<double>(index) / frameRate_), d.limits); !fits)
        return Fail("picture " + std::to_string(index) + ": " + fits.message(), fits.kind());
    if (av_frame_make_writable(d.rgba) < 0) return Fail("out of memory decoding the video");
    if (sws_scale(d.scaler, f.data, f.linesize, 0, f.height, d.rgba->data, d.rgba->linesize) != height_)
        return Fail("cannot convert picture " + std::to_string(index) + " of the video", ErrorKind::Invalid);
    // Copied from the last row up, so the rows come out bottom to top.
    const size_t row = static_cast<size_t>(width_) * 4;
    out.pixels.resize(row * static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y)
        std::memcpy(out.pixels.data() + row * static_cast<size_t>(height_ - 1 - y), d.rgba->data[0] + static_cast<ptrdiff_t>(y) * d.rgba->linesize[0], row);
    out.index = index;
    out.time = time;
    ++d.nextIndex;
    return {};
}

// The seek comes first, so when it fails the flags and the index stay as they were. Flushing then
// discards pictures buffered from the old position and takes the decoder out of drain mode,
// without which it would accept no packets after the end.
Status VideoDecoder::Rewind() {
    Impl& d = *impl_;
    if (int rc = av_seek_frame(d.format, d.stream, d.startPts, AVSEEK_FLAG_BACKWARD); rc < 0)
        return Fail("cannot rewind the video: " + AvError(rc), ErrorKind::Io);
    avcodec_flush_buffers(d.codec);
    if (d.packetHeld) av_packet_unref(d.packet);
    d.packetHeld = false;
    d.inputEnded = false;
    d.nextIndex = 0;
    return {};
}

// The bar is an eighth of the width and moves left by 4 pixels a frame, wrapping at the edge: at
// width 64 it covers x 0 to 7 in frame 0, then 60 to 63 and 0 to 3 in frame 1.
void DrawTestPattern(int frame, int width, int height, std::vector<uint8_t>& rgba) {
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            // A bar sweeping across a slow gradient.
            const bool bar = ((x + frame * 4) % width) < width / 8;
            p[0] = static_cast<uint8_t>(bar ? 255 : (x * 255) / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(bar ? 255 : (y * 255) / std::max(1, height - 1));
            p[2] = static_cast<uint8_t>(bar ? 255 : 96);
            p[3] = 255;
        }
}

Status WriteVideo(const std::string& path, int width, int height, int frames, int fps, DrawFrame draw, VideoCodec codec) {
    const VideoPart part{width, height, frames};
    return WriteVideo(path, std::span<const VideoPart>(&part, 1), fps, draw, codec);
}

Status WriteVideo(const std::string& path, std::span<const VideoPart> parts, int fps, DrawFrame draw, VideoCodec codecKind) {
    QuietLibraries();
    if (parts.empty() || fps <= 0) return Fail("a video needs pictures and a rate", ErrorKind::Invalid);
    for (const VideoPart& part : parts)
        if (part.width <= 0 || part.height <= 0 || part.frames <= 0)
            return Fail("a video needs a positive size and frames", ErrorKind::Invalid);
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0 || !format)
        return Fail("no container for " + path, ErrorKind::Invalid);
    struct Owned {
        AVFormatContext*& format;
        AVCodecContext* codec = nullptr;
        AVFrame* frame = nullptr;
        AVFrame* source = nullptr;  // the drawn picture, padded as libswscale reads it
        AVPacket* packet = nullptr;
        SwsContext* scaler = nullptr;
        void EndPart() {
            sws_freeContext(scaler);
            scaler = nullptr;
            av_frame_free(&source);
            av_frame_free(&frame);
            avcodec_free_context(&codec);
        }
        ~Owned() {
            EndPart();
            av_packet_free(&packet);
            if (format && format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    } owned{format};
    const bool globalHeader = format->oformat->flags & AVFMT_GLOBALHEADER;
    for (const VideoPart& part : parts)
        if (globalHeader && (part.width != parts[0].width || part.height != parts[0].height))
            return Fail(path + ": this container holds one picture size; a change of size needs \".avi\"", ErrorKind::Invalid);
    const AVCodec* codec = avcodec_find_encoder(codecKind == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (!codec) return Fail(codecKind == VideoCodec::H264 ? "this FFmpeg has no H.264 encoder" : "this FFmpeg has no MPEG-4 encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    owned.packet = av_packet_alloc();
    if (!stream || !owned.packet) return Fail("out of memory writing " + path);
    // Reproducible bytes: no encoder version tag, no creation time.
    format->flags |= AVFMT_FLAG_BITEXACT;

    AVCodecContext* c = nullptr;
    auto drain = [&](AVFrame* input) -> Status {
        if (int rc = avcodec_send_frame(c, input); rc < 0) return Fail("cannot encode: " + AvError(rc));
        for (;;) {
            int rc = avcodec_receive_packet(c, owned.packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return Fail("cannot encode: " + AvError(rc));
            // Each picture lasts one frame; without it the container's edit list ends before the
            // last one and players drop it.
            if (owned.packet->duration <= 0) owned.packet->duration = 1;
            av_packet_rescale_ts(owned.packet, c->time_base, stream->time_base);
            owned.packet->stream_index = stream->index;
            if (int w = av_interleaved_write_frame(format, owned.packet); w < 0)
                return Fail("cannot write " + path + ": " + AvError(w), ErrorKind::Io);
        }
    };
    std::vector<uint8_t> rgba;
    int next = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
        const int width = parts[p].width, height = parts[p].height;
        // Each part has an encoder of its own; without global headers every one writes its
        // sequence header in front of its first picture, which is how the size changes.
        owned.EndPart();
        owned.codec = avcodec_alloc_context3(codec);
        if (!owned.codec) return Fail("out of memory writing " + path);
        c = owned.codec;
        c->width = width;
        c->height = height;
        c->time_base = AVRational{1, fps};
        c->framerate = AVRational{fps, 1};
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->gop_size = 12;
        c->max_b_frames = 0;
        c->bit_rate = 60000;
        c->thread_count = 1;
        c->flags |= AV_CODEC_FLAG_BITEXACT;
        if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (codecKind == VideoCodec::H264) av_dict_set(&options, "preset", "ultrafast", 0);
        const int rc = avcodec_open2(c, codec, &options);
        av_dict_free(&options);
        if (rc < 0) return Fail("cannot open the encoder for " + std::to_string(width) + "x" + std::to_string(height) + ": " + AvError(rc));
        if (p == 0) {
            avcodec_parameters_from_context(stream->codecpar, c);
            stream->time_base = c->time_base;
            if (!(format->oformat->flags & AVFMT_NOFILE))
                if (int o = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE); o < 0)
                    return Fail("cannot write " + path + ": " + AvError(o), ErrorKind::Io);
            if (int h = avformat_write_header(format, nullptr); h < 0) return Fail("cannot write " + path + ": " + AvError(h), ErrorKind::Io);
        }
        owned.frame = av_frame_alloc();
        owned.source = av_frame_alloc();
        owned.scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
        if (!owned.frame || !owned.source || !owned.scaler) return Fail("out of memory writing " + path);
        owned.frame->format = c->pix_fmt;
        owned.frame->width = width;
        owned.frame->height = height;
        owned.source->format = AV_PIX_FMT_RGBA;
        owned.source->width = width;
        owned.source->height = height;
        if (av_frame_get_buffer(owned.frame, 0) < 0 || av_frame_get_buffer(owned.source, 0) < 0)
            return Fail("out of memory writing " + path);
        for (int i = 0; i < parts[p].frames; ++i, ++next) {
            draw(next, width, height, rgba);
            if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
                return Fail("a drawn picture is not width x height RGBA", ErrorKind::Invalid);
            if (av_frame_make_writable(owned.frame) < 0) return Fail("out of memory writing " + path);
            const size_t row = static_cast<size_t>(width) * 4;
            for (int y = 0; y < height; ++y)
                std::memcpy(owned.source->data[0] + static_cast<ptrdiff_t>(y) * owned.source->linesize[0], rgba.data() + row * static_cast<size_t>(y), row);
            sws_scale(owned.scaler, owned.source->data, owned.source->linesize, 0, height, owned.frame->data, owned.frame->linesize);
            owned.frame->pts = next;
            if (auto sent = drain(owned.frame); !sent) return sent;
        }
        if (auto flushed = drain(nullptr); !flushed) return flushed;
    }
    if (int rc = av_write_trailer(format); rc < 0) return Fail("cannot finish " + path + ": " + AvError(rc), ErrorKind::Io);
    return {};
}

} // namespace engine
