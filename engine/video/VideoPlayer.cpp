/*
 * Plays a video file onto a texture, decoding on a worker thread and picking pictures on the main
 * thread. Play opens the file through Prepare if needed; the worker then fills a short queue, and
 * each Update adds the frame's time to a clock, takes the pictures due by it and hands the latest
 * to Show. Requests and results cross between the threads in Worker, under its lock, with one
 * condition variable waking both sides. Stop ends the thread and must run before the player goes
 * away. A system in the engine's loop can wait for a worker that has fallen behind.
 */
#include "engine/video/VideoPlayer.h"

#include "engine/assets/RenderTexture.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/EngineSystem.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/Time.h"
#include "engine/video/VideoDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace engine {
namespace {

// How many frames the worker decodes ahead of the one on show.
constexpr size_t kFramesAhead = 4;

// Lets the frame loop wait on a worker that owes a player a frame (or the result of opening), so
// a virtually clocked run never moves past a frame that is merely late.
class VideoSystem final : public EngineSystem {
public:
    void Add(VideoPlayer* player) {
        if (std::find(players_.begin(), players_.end(), player) == players_.end()) players_.push_back(player);
    }
    void Remove(VideoPlayer* player) { std::erase(players_, player); }
    bool HasPendingIo() const override {
        return std::any_of(players_.begin(), players_.end(), [](VideoPlayer* p) { return p->WaitingOnWorker(); });
    }
    // Waits on the first owing player alone, so one call blocks for about `seconds` at most
    // however many players are behind.
    void WaitForIo(double seconds) override {
        for (VideoPlayer* p : players_)
            if (p->WaitingOnWorker()) {
                p->WaitForWorker(seconds);
                return;
            }
    }

private:
    // Not owned. Prepare adds a player and Stop, which the destructor also calls, removes it.
    std::vector<VideoPlayer*> players_;
};

} // namespace

HUBKIT_REGISTER_COMPONENT(VideoPlayer, "VideoPlayer");

struct VideoPlayer::Worker {
    enum class State { Opening, Ready, Failed };

    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    // Set by Stop before it joins: opening and reading give up at their next step, so a stop
    // never waits on a slow or hostile file.
    std::atomic<bool> cancel{false};
    // From the main thread.
    bool quit = false, decode = false, rewind = false;
    // From the worker.
    State state = State::Opening;
    // Empty unless opening, reading or rewinding failed; Update tells a failure from a normal end
    // by this.
    std::string error;
    int width = 0, height = 0;
    double frameRate = 0, duration = 0;
    int64_t frameCount = 0;
    std::deque<VideoFrame> frames;
    // No more frames will be queued in this pass, through the end of the stream or an error.
    // Frames already queued are still to be shown.
    bool ended = false;

    // The thread's body. The lock is let go around each decoder call, so the main thread never
    // waits for a picture to decode.
    void Run(const std::string& path) {
        auto opened = VideoDecoder::Open(path, &cancel);
        {
            std::lock_guard guard(lock);
            if (!opened) {
                state = State::Failed;
                error = opened.message();
            } else {
                const VideoDecoder& d = **opened;
                width = d.width();
                height = d.height();
                frameRate = d.frameRate();
                duration = d.duration();
                frameCount = d.frameCount();
                state = State::Ready;
            }
        }
        changed.notify_all();
        if (!opened) return;
        VideoDecoder& decoder = **opened;
        std::unique_lock guard(lock);
        for (;;) {
            // With four frames queued, at the end of the stream or before the first Play, the
            // worker sleeps here until a notify finds work for it.
            changed.wait(guard, [&] { return quit || rewind || (decode && !ended && frames.size() < kFramesAhead); });
            if (quit) return;
            if (rewind) {
                guard.unlock();
                auto rewound = decoder.Rewind();
                guard.lock();
                // `rewind` is cleared only once the old pass's frames are gone, because Update
                // leaves the queue alone while it is set.
                frames.clear();
                rewind = false;
                ended = !rewound;
                if (!rewound) error = rewound.message();
                changed.notify_all();
                continue;
            }
            guard.unlock();
            VideoFrame frame;
            auto more = decoder.Next(frame);
            guard.lock();
            if (rewind) continue;  // the frame belongs to the pass that was abandoned
            if (!more) {
                error = more.message();
                ended = true;
            } else if (!*more) {
                ended = true;
            } else {
                frames.push_back(std::move(frame));
            }
            changed.notify_all();
        }
    }

    // Called with `lock` held.
    bool Owing(bool playing) const {
        // Opening is owed even when not playing, since Update has to learn the outcome. After that
        // only a playing video with an empty queue or a pending rewind is owed something; a paused
        // one never holds up the loop.
        if (state == State::Opening) return true;
        return playing && state == State::Ready && (rewind || (frames.empty() && !ended));
    }
};

// Copies the settings only, so a copy opens its own decoder and never shares a thread.
VideoPlayer::VideoPlayer(const VideoPlayer& other)
    : Component(other), url(other.url), isLooping(other.isLooping), playOnAwake(other.playOnAwake),
      targetTexture(other.targetTexture) {}

VideoPlayer::~VideoPlayer() { Stop(); }

void VideoPlayer::Prepare() {
    Stop();
    worker_ = std::make_shared<Worker>();
    frame_ = -1;
    framesShown_ = 0;
    clock_ = 0;
    // The thread holds its own reference to the worker and its own copy of the path, so changing
    // `url` later does not touch a running decode.
    auto worker = worker_;
    try {
        worker_->thread = std::thread([worker, path = url] { worker->Run(path); });
    } catch (const std::system_error& e) {
        // No decoder thread to be had: the video fails to prepare, as an unreadable file does,
        // rather than leave the frame loop waiting on a decoder that never comes.
        std::lock_guard guard(worker_->lock);
        worker_->state = Worker::State::Failed;
        worker_->error = std::string("cannot start the video decoder's thread: ") + e.what();
    }
    Engine::Instance().System<VideoSystem>().Add(this);
}

void VideoPlayer::Play() {
    if (!worker_) Prepare();
    if (!prepared_) {
        // Set after Prepare, whose Stop clears this flag. Update starts playback once the file is
        // open.
        playWhenPrepared_ = true;
        return;
    }
    playing_ = true;
    {
        std::lock_guard guard(worker_->lock);
        worker_->decode = true;
    }
    worker_->changed.notify_all();
}

// Only the clock stops. The worker still fills its queue and then sleeps, so Play resumes with
// pictures ready.
void VideoPlayer::Pause() {
    playing_ = false;
    playWhenPrepared_ = false;
}

void VideoPlayer::Stop() {
    playing_ = false;
    playWhenPrepared_ = false;
    prepared_ = false;
    if (!worker_) return;
    worker_->cancel = true;
    {
        std::lock_guard guard(worker_->lock);
        // Set under the lock so the worker cannot miss it between testing its condition and going
        // to sleep. The lock is released before the join, as the worker needs it to leave.
        worker_->quit = true;
    }
    worker_->changed.notify_all();
    if (worker_->thread.joinable()) worker_->thread.join();
    worker_.reset();
    if (auto* system = Engine::Instance().FindSystem<VideoSystem>()) system->Remove(this);
}

bool VideoPlayer::WaitingOnWorker() const {
    if (!worker_) return false;
    std::lock_guard guard(worker_->lock);
    return worker_->Owing(playing_);
}

void VideoPlayer::WaitForWorker(double seconds) {
    if (!worker_) return;
    std::unique_lock guard(worker_->lock);
    worker_->changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return !worker_->Owing(playing_); });
}

void VideoPlayer::Awake() {
    if (playOnAwake && !url.empty()) Play();
}

void VideoPlayer::Update() {
    if (!worker_) return;
    if (!prepared_) {
        Worker::State state;
        std::string error;
        {
            std::lock_guard guard(worker_->lock);
            state = worker_->state;
            error = worker_->error;
            width_ = worker_->width;
            height_ = worker_->height;
            frameRate_ = worker_->frameRate;
            duration_ = worker_->duration;
            frameCount_ = worker_->frameCount;
        }
        if (state == Worker::State::Opening) return;
        if (state == Worker::State::Failed) {
            // The message was copied out beforehand because this drops the worker. Stopping first
            // lets the callback prepare another video without it being torn down afterwards.
            Stop();
            if (errorReceived) errorReceived(*this, error);
            return;
        }
        prepared_ = true;
        const bool play = playWhenPrepared_;
        playWhenPrepared_ = false;
        if (prepareCompleted) prepareCompleted(*this);
        // The callback may have stopped, restarted or already played the video, so the state is
        // tested again.
        if (play && worker_ && prepared_ && !playing_) Play();
        return;
    }
    if (!playing_) return;
    clock_ += Time::deltaTime();
    std::vector<uint8_t> shown;
    bool took = false, finished = false;
    std::string error;
    {
        std::lock_guard guard(worker_->lock);
        // The queue and `ended` still describe the finished pass until the worker has rewound.
        if (worker_->rewind) return;
        auto& frames = worker_->frames;
        // Takes every frame due and keeps the last one's pixels, so a slow loop skips pictures
        // instead of lagging. At 25 frames a second with the clock at 0.13, frames at 0, 0.04,
        // 0.08 and 0.12 are taken and the last is shown. The small margin absorbs rounding in the
        // summed clock.
        while (!frames.empty() && frames.front().time <= clock_ + 1e-6) {
            shown.swap(frames.front().pixels);
            frame_ = frames.front().index;
            frames.pop_front();
            ++framesShown_;
            took = true;
        }
        // The last picture stays up for its full time: index 99 at 25 frames a second ends at 4.0
        // seconds, not at 3.96 when it appears. Before any frame `frame_` is -1, which gives 0.
        const double lastEnd = frameRate_ > 0 ? static_cast<double>(frame_ + 1) / frameRate_ : 0;
        finished = worker_->ended && frames.empty() && clock_ + 1e-6 >= lastEnd;
        error = worker_->error;
    }
    // Frames taken above leave room in the queue, and a worker asleep on a full one has to be
    // told.
    worker_->changed.notify_all();
    if (took) Show(shown);
    if (!finished) return;
    if (!error.empty()) {
        Stop();
        if (errorReceived) errorReceived(*this, error);
        return;
    }
    if (loopPointReached) loopPointReached(*this);
    if (!worker_ || !playing_) return;  // the callback stopped it
    if (isLooping) {
        clock_ = 0;
        {
            std::lock_guard guard(worker_->lock);
            worker_->rewind = true;
        }
        worker_->changed.notify_all();
    } else {
        playing_ = false;
    }
}

void VideoPlayer::Show(std::vector<uint8_t>& pixels) {
    Texture2D* target = targetTexture.get();
    if (!target || width_ <= 0 || height_ <= 0) return;
    // A released surface takes nothing.
    if (auto* surface = dynamic_cast<RenderTexture*>(target); surface && !surface->IsCreated()) return;
    if (target->width == width_ && target->height == height_) {
        // Exchanges buffers instead of copying; the texture's old pixels go back to the caller.
        target->pixels.swap(pixels);
        return;
    }
    // Scaled (nearest pixel) into a surface of another size.
    std::vector<uint8_t> scaled(static_cast<size_t>(target->width) * static_cast<size_t>(target->height) * 4);
    for (int y = 0; y < target->height; ++y) {
        // A 4-row video on an 8-row target takes row 5 from 5 * 4 / 8 = 2. The bound keeps the
        // index inside the picture.
        const int sy = std::min(height_ - 1, y * height_ / std::max(1, target->height));
        for (int x = 0; x < target->width; ++x) {
            const int sx = std::min(width_ - 1, x * width_ / std::max(1, target->width));
            std::copy_n(&pixels[(static_cast<size_t>(sy) * width_ + sx) * 4], 4,
                        &scaled[(static_cast<size_t>(y) * target->width + x) * 4]);
        }
    }
    target->pixels.swap(scaled);
}

// Position is lost too: a later Play opens the file again from its first frame.
void VideoPlayer::OnDisable() { Stop(); }

void VideoPlayer::OnDestroy() { Stop(); }

void VideoPlayer::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    SceneReader::Read(fields, "url", url);
    SceneReader::Read(fields, "isLooping", isLooping);
    SceneReader::Read(fields, "playOnAwake", playOnAwake);
    // Without the key the present target is kept.
    if (fields.contains("targetTexture")) targetTexture = reader.AssetAs<Texture2D>(fields["targetTexture"]);
}

} // namespace engine
