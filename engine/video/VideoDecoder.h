#pragma once

#include "engine/core/Result.h"

#include <cstdint>
#include <memory>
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

// Reads the video stream of a file, one frame at a time, through FFmpeg's libraries. Not thread
// safe: one thread uses a decoder at a time (the video player's worker).
class VideoDecoder {
public:
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // An error when the file is missing or holds no decodable video stream.
    static Result<std::unique_ptr<VideoDecoder>> Open(const std::string& path);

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
    std::unique_ptr<Impl> impl_;
    int width_ = 0, height_ = 0;
    double frameRate_ = 0, duration_ = 0;
    int64_t frameCount_ = 0;
};

// Writes a short MPEG-4 video (the container follows the file's extension: ".mp4", ".avi",
// ".mkv"): `frames` pictures of width x height at `fps`, each drawn by `draw` into RGBA8 rows
// top to bottom. Used to make house-ad samples and test fixtures.
using DrawFrame = void (*)(int frame, int width, int height, std::vector<uint8_t>& rgba);
Status WriteVideo(const std::string& path, int width, int height, int frames, int fps, DrawFrame draw);
// A moving colour pattern, for WriteVideo.
void DrawTestPattern(int frame, int width, int height, std::vector<uint8_t>& rgba);

} // namespace engine
