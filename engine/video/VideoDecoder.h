#pragma once

#include "engine/base/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

// One decoded picture: RGBA8 rows bottom to top (as textures hold them) and its time in seconds
// from the start of the stream.
struct VideoFrame {
    std::vector<uint8_t> pixels;
    double time = 0;
    int64_t index = 0;  // 0 for the first frame after opening or rewinding
};

// Reads the video stream of a local file, one frame at a time, through FFmpeg's libraries. Videos
// are downloaded content: only a regular file is opened (no URL, pipe or device), only common
// containers and codecs are taken, and the picture size and length must stay within
// ContentLimits, checked from the headers before anything is allocated and again on every
// frame. Every picture comes out at the size the stream declared first. Not thread safe: one
// thread uses a decoder at a time (the video player's worker).
class VideoDecoder {
public:
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // An error when the file is missing, is not a regular file, holds no decodable video stream
    // or one beyond the limits. Once `cancel` is set (from any thread), opening and every later
    // read fail at their next step; it must outlive the decoder.
    static Result<std::unique_ptr<VideoDecoder>> Open(const std::string& path, const std::atomic<bool>* cancel = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    double frameRate() const { return frameRate_; }
    // As the container tells it (or the duration times the rate); 0 when unknown.
    int64_t frameCount() const { return frameCount_; }
    double duration() const { return duration_; }

    // The next frame into `out`; false at the end of the stream; an error when the data does
    // not decode.
    Result<bool> Next(VideoFrame& out);
    // Back to the first frame.
    Status Rewind();

private:
    struct Impl;
    explicit VideoDecoder(std::unique_ptr<Impl> impl);
    // The decoded frame into `out`, converted to RGBA at the stream's size.
    Status Take(VideoFrame& out);
    std::unique_ptr<Impl> impl_;
    int width_ = 0, height_ = 0;
    double frameRate_ = 0, duration_ = 0;
    int64_t frameCount_ = 0;
};

// Writes a short video (the container follows the file's extension: ".mp4", ".avi", ".mkv"):
// `frames` pictures of width x height at `fps`, each drawn by `draw` into RGBA8 rows top to
// bottom. Used to make house-ad samples and test fixtures. MPEG-4 takes any size; H.264 (when
// this FFmpeg has an encoder for it) needs even sides.
enum class VideoCodec { Mpeg4, H264 };
using DrawFrame = void (*)(int frame, int width, int height, std::vector<uint8_t>& rgba);
Status WriteVideo(const std::string& path, int width, int height, int frames, int fps, DrawFrame draw,
                  VideoCodec codec = VideoCodec::Mpeg4);
// One run of pictures of one size, for a video whose picture size changes on the way. Only a
// container without global headers (".avi") can hold more than one size.
struct VideoPart {
    int width = 0, height = 0, frames = 0;
};
Status WriteVideo(const std::string& path, std::span<const VideoPart> parts, int fps, DrawFrame draw,
                  VideoCodec codec = VideoCodec::Mpeg4);
// A moving colour pattern, for WriteVideo.
void DrawTestPattern(int frame, int width, int height, std::vector<uint8_t>& rgba);

} // namespace engine
