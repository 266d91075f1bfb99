/*
 * Turns a video file into RGBA pictures through FFmpeg, and writes small videos the other way.
 * Open builds the demuxer, decoder and scaler into Impl; Next then pulls pictures out of the
 * decoder and feeds it packets when it asks for more. Impl remembers between calls whether a
 * packet is still waiting and whether input has ended, and Rewind resets that state along with the
 * decoder's own. WriteVideo stands apart from the class: it draws, converts, encodes and muxes
 * picture by picture, then flushes the encoder.
 */
#include "engine/video/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cmath>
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

} // namespace

struct VideoDecoder::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    int64_t startPts = 0;
    bool inputEnded = false;  // the last packet was read; the decoder is being drained
    bool packetHeld = false;  // `packet` is read and not yet taken by the decoder
    int64_t nextIndex = 0;

    // These calls all accept null, so an Impl that Open abandoned halfway is released the same way
    // as a complete one.
    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
VideoDecoder::~VideoDecoder() = default;

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::Open(const std::string& path) {
    QuietLibraries();
    auto impl = std::make_unique<Impl>();
    if (int rc = avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr); rc < 0)
        return Fail("cannot open the video " + path + ": " + AvError(rc), rc == AVERROR(ENOENT) ? ErrorKind::NotFound : ErrorKind::Invalid);
    if (int rc = avformat_find_stream_info(impl->format, nullptr); rc < 0)
        return Fail("cannot read the streams of " + path + ": " + AvError(rc), ErrorKind::Invalid);
    const AVCodec* codec = nullptr;
    impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (impl->stream < 0 || !codec) return Fail(path + " holds no video stream that can be decoded", ErrorKind::Invalid);
    AVStream* stream = impl->format->streams[impl->stream];
    impl->codec = avcodec_alloc_context3(codec);
    if (!impl->codec || avcodec_parameters_to_context(impl->codec, stream->codecpar) < 0)
        return Fail("cannot set up the decoder for " + path, ErrorKind::Invalid);
    impl->codec->thread_count = 1;
    if (int rc = avcodec_open2(impl->codec, codec, nullptr); rc < 0)
        return Fail("cannot open the decoder for " + path + ": " + AvError(rc), ErrorKind::Invalid);
    if (impl->codec->width <= 0 || impl->codec->height <= 0 || impl->codec->pix_fmt == AV_PIX_FMT_NONE)
        return Fail(path + " has no picture size", ErrorKind::Invalid);
    impl->scaler = sws_getContext(impl->codec->width, impl->codec->height, impl->codec->pix_fmt, impl->codec->width,
                                  impl->codec->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->scaler || !impl->packet || !impl->frame) return Fail("out of memory opening " + path);
    impl->timeBase = stream->time_base;
    impl->startPts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;

    // `impl` is empty after the move; `stream` stays valid because it belongs to the format
    // context the decoder now owns.
    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder(std::move(impl)));
    decoder->width_ = decoder->impl_->codec->width;
    decoder->height_ = decoder->impl_->codec->height;
    // The average rate is preferred, then the base rate, then 25, so frameRate_ is above zero and
    // Next can divide by it.
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    decoder->frameRate_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    // Stream durations count in the stream's time base: 128000 ticks of 1/12800 are 10 s. The
    // container's own duration counts in AV_TIME_BASE units; with neither known, duration_ stays
    // 0.
    if (stream->duration != AV_NOPTS_VALUE)
        decoder->duration_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (decoder->impl_->format->duration != AV_NOPTS_VALUE)
        decoder->duration_ = static_cast<double>(decoder->impl_->format->duration) / AV_TIME_BASE;
    // Without a stored count this is an estimate: 10 s at 29.97 gives 299.7, rounded to 300.
    decoder->frameCount_ = stream->nb_frames > 0 ? stream->nb_frames
                                                 : static_cast<int64_t>(std::llround(decoder->duration_ * decoder->frameRate_));
    return decoder;
}

// Asks the decoder for a picture first and reads packets only on EAGAIN, because a packet may
// yield no picture yet and the decoder may already hold several. The loop ends with a picture, the
// end of the stream or an error.
Result<bool> VideoDecoder::Next(VideoFrame& out) {
    Impl& d = *impl_;
    for (;;) {
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) {
            out.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
            // Written from the last row up, so the rows come out bottom to top.
            uint8_t* dst[4] = {out.pixels.data() + static_cast<size_t>(height_ - 1) * width_ * 4, nullptr, nullptr, nullptr};
            // For a picture 2 wide and 4 high a row is 8 bytes: the first row goes to byte 24, and
            // each next one 8 bytes lower, down to byte 0.
            int dstStride[4] = {-width_ * 4, 0, 0, 0};
            sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, height_, dst, dstStride);
            const int64_t pts = d.frame->best_effort_timestamp;
            out.index = d.nextIndex++;
            // A picture without a timestamp gets its time from its index. Otherwise, with a time
            // base of 1/12800 and a start of 512, a pts of 1024 becomes 512 / 12800 = 0.04 s.
            out.time = pts == AV_NOPTS_VALUE ? static_cast<double>(out.index) / frameRate_
                                             : static_cast<double>(pts - d.startPts) * av_q2d(d.timeBase);
            av_frame_unref(d.frame);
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
                // A packet of another stream, such as sound; its data must be released before the
                // next read reuses the packet.
                av_packet_unref(d.packet);
            }
            if (!d.packetHeld) {
                d.inputEnded = true;
                // A null packet puts the decoder in drain mode: it hands out the pictures it still
                // holds back, then reports AVERROR_EOF.
                avcodec_send_packet(d.codec, nullptr);
                continue;
            }
        }
        rc = avcodec_send_packet(d.codec, d.packet);
        if (rc == AVERROR(EAGAIN)) continue;  // taken once a frame is out
        // The decoder keeps its own reference to what it needs, so ours is dropped whether the
        // packet was accepted or rejected.
        av_packet_unref(d.packet);
        d.packetHeld = false;
        if (rc < 0) return Fail("the video does not decode: " + AvError(rc), ErrorKind::Invalid);
    }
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

Status WriteVideo(const std::string& path, int width, int height, int frames, int fps, DrawFrame draw) {
    QuietLibraries();
    // YUV420P stores one colour sample for each 2 x 2 block, hence the even sizes.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || frames <= 0 || fps <= 0)
        return Fail("a video needs an even, positive size, frames and a rate", ErrorKind::Invalid);
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0 || !format)
        return Fail("no container for " + path, ErrorKind::Invalid);
    // Frees what has been allocated so far on every return path below. The output file is closed
    // before the context that holds its pb goes away.
    struct Owned {
        AVFormatContext*& format;
        AVCodecContext* codec = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        SwsContext* scaler = nullptr;
        ~Owned() {
            sws_freeContext(scaler);
            av_packet_free(&packet);
            av_frame_free(&frame);
            avcodec_free_context(&codec);
            if (format && format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    } owned{format};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return Fail("this FFmpeg has no MPEG-4 encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    owned.codec = avcodec_alloc_context3(codec);
    if (!stream || !owned.codec) return Fail("out of memory writing " + path);
    AVCodecContext* c = owned.codec;
    c->width = width;
    c->height = height;
    // One tick is one frame, so a frame's pts is simply its index.
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 12;
    c->max_b_frames = 0;
    c->bit_rate = 60000;
    c->thread_count = 1;
    // Containers such as MP4 keep the codec headers once, outside the packets; the encoder must
    // know this before it opens.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) return Fail("cannot open the encoder: " + AvError(rc));
    // Copied after opening, because only then does the codec context hold the headers the encoder
    // produced.
    avcodec_parameters_from_context(stream->codecpar, c);
    stream->time_base = c->time_base;
    if (!(format->oformat->flags & AVFMT_NOFILE))
        if (int rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
            return Fail("cannot write " + path + ": " + AvError(rc), ErrorKind::Io);
    // Reproducible bytes: no encoder version tag, no creation time.
    format->flags |= AVFMT_FLAG_BITEXACT;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (int rc = avformat_write_header(format, nullptr); rc < 0) return Fail("cannot write " + path + ": " + AvError(rc), ErrorKind::Io);

    owned.frame = av_frame_alloc();
    owned.packet = av_packet_alloc();
    owned.scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
    if (!owned.frame || !owned.packet || !owned.scaler) return Fail("out of memory writing " + path);
    owned.frame->format = c->pix_fmt;
    owned.frame->width = width;
    owned.frame->height = height;
    if (av_frame_get_buffer(owned.frame, 0) < 0) return Fail("out of memory writing " + path);

    // Sends one picture, then writes the packets the encoder has ready. EAGAIN means it wants
    // another picture, AVERROR_EOF that the flush started by a null input is complete.
    auto drain = [&](AVFrame* input) -> Status {
        if (int rc = avcodec_send_frame(c, input); rc < 0) return Fail("cannot encode: " + AvError(rc));
        for (;;) {
            int rc = avcodec_receive_packet(c, owned.packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return Fail("cannot encode: " + AvError(rc));
            // Each picture lasts one frame; without it the container's edit list ends before the
            // last one and players drop it.
            if (owned.packet->duration <= 0) owned.packet->duration = 1;
            // avformat_write_header may replace the stream's time base: at 25 fps and a muxer base
            // of 1/12800, pts 1 becomes 512.
            av_packet_rescale_ts(owned.packet, c->time_base, stream->time_base);
            owned.packet->stream_index = stream->index;
            if (int w = av_interleaved_write_frame(format, owned.packet); w < 0)
                return Fail("cannot write " + path + ": " + AvError(w), ErrorKind::Io);
        }
    };
    std::vector<uint8_t> rgba;
    for (int i = 0; i < frames; ++i) {
        // `draw` must leave at least width * height * 4 bytes in the buffer, because the
        // conversion below reads that many.
        draw(i, width, height, rgba);
        // The encoder may still refer to the previous picture's buffer; in that case the frame
        // gets a new one instead of overwriting it.
        if (av_frame_make_writable(owned.frame) < 0) return Fail("out of memory writing " + path);
        const uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {width * 4, 0, 0, 0};
        sws_scale(owned.scaler, src, srcStride, 0, height, owned.frame->data, owned.frame->linesize);
        owned.frame->pts = i;
        if (auto sent = drain(owned.frame); !sent) return sent;
    }
    // Packets the encoder still holds must be written before the trailer completes the container.
    if (auto flushed = drain(nullptr); !flushed) return flushed;
    if (int rc = av_write_trailer(format); rc < 0) return Fail("cannot finish " + path + ": " + AvError(rc), ErrorKind::Io);
    return {};
}

} // namespace engine
