#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Component.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {

// Plays the video stream of a file into a texture. Prepare opens the file on a worker thread,
// which then decodes a few frames ahead while playing; the frames are handed to the main thread,
// which shows each one once its time has come on the game clock (so a virtually clocked run
// decodes at the game's pace, and the loop waits for a frame that is late instead of skipping
// it). Callbacks run on the main thread in the player's Update, in a later frame than the call
// that caused them.
class VideoPlayer : public Component {
public:
    VideoPlayer() = default;
    // A copy (an instantiated template) takes the settings, not the playback.
    VideoPlayer(const VideoPlayer& other);
    ~VideoPlayer() override;

    std::string url;  // the path of a local file (a URL is refused)
    bool isLooping = false;
    bool playOnAwake = false;
    // Where frames go; resized to the video unless it has its own size already (then the frame
    // is scaled into it).
    std::shared_ptr<Texture2D> targetTexture;

    std::function<void(VideoPlayer&)> prepareCompleted;
    std::function<void(VideoPlayer&, const std::string& message)> errorReceived;
    // The last frame has been shown (before a loop starts over).
    std::function<void(VideoPlayer&)> loopPointReached;

    // Opens `url` on the worker; prepareCompleted or errorReceived follows.
    void Prepare();
    // Starts (or resumes) playback; prepares first when needed.
    void Play();
    void Pause();
    // Ends playback and the worker, at once even while the worker opens or reads; the player
    // must be prepared again.
    void Stop();

    bool isPrepared() const { return prepared_; }
    bool isPlaying() const { return playing_; }
    int width() const { return width_; }
    int height() const { return height_; }
    double frameRate() const { return frameRate_; }
    int64_t frameCount() const { return frameCount_; }
    // The index of the frame on show, -1 before the first.
    int64_t frame() const { return frame_; }
    // Frames shown since the last Prepare, loops included.
    int64_t framesShown() const { return framesShown_; }
    double time() const { return clock_; }

    // For the engine's video system: the worker owes the main thread something it waits for.
    bool WaitingOnWorker() const;
    void WaitForWorker(double seconds);

    void Awake() override;
    void Update() override;
    void OnDisable() override;
    void OnDestroy() override;
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    struct Worker;
    void Show(std::vector<uint8_t>& pixels);

    std::shared_ptr<Worker> worker_;
    bool prepared_ = false;
    bool playing_ = false;
    bool playWhenPrepared_ = false;
    int width_ = 0, height_ = 0;
    double frameRate_ = 0, duration_ = 0;
    int64_t frameCount_ = 0;
    int64_t frame_ = -1;
    int64_t framesShown_ = 0;
    double clock_ = 0;
};

} // namespace engine
