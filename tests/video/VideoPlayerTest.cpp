/*
 * Plays videos through the VideoPlayer component on a virtual clock and checks what it reports:
 * preparing, errors, ends and frames shown. A player is given a url and a target, then Prepare or
 * Play; the outcome arrives through callbacks while the engine runs frames, and the fixture counts
 * them. One test reads a written file with VideoDecoder directly. Since time moves only through
 * the engine, the frame counts follow from the frame rate and the seconds run, not from the speed
 * of the machine.
 */
#include "engine/assets/ContentLimits.h"
#include "engine/assets/RenderTexture.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/video/VideoDecoder.h"
#include "engine/video/VideoPlayer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

// The tests below count on this clip's 75 frames at 25 per second, so it lasts 3 seconds.
const std::string kSampleVideo = std::string(HUBKIT_SOURCE_DIR) + "/samples/server/ads/vitial/promo_video.mp4";

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        player_ = engine::GameObject::Create("Video")->AddComponent<engine::VideoPlayer>();
        // The callbacks write to members of the fixture. TearDown resets the engine while those
        // members still exist.
        player_->prepareCompleted = [this](engine::VideoPlayer&) { ++prepared_; };
        player_->errorReceived = [this](engine::VideoPlayer&, const std::string& message) { errors_.push_back(message); };
        player_->loopPointReached = [this](engine::VideoPlayer&) { ++ends_; };
    }
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::ContentLimits::Reset();
    }

    // True means that an answer came, good or bad, so callers check errors_ themselves. Neither
    // counter is cleared here: after an earlier answer in the same test it returns at once.
    bool RunUntilPrepared() {
        return engine::Engine::Instance().RunUntil([this] { return prepared_ > 0 || !errors_.empty(); }, 600);
    }

    hubtest::TempDir temp_{"hubkit-video"};
    engine::VideoPlayer* player_ = nullptr;
    int prepared_ = 0, ends_ = 0;
    std::vector<std::string> errors_;
};

TEST_F(VideoPlayerTest, TheSampleVideoPlaysEveryFrameAtTheGameClocksPace) {
    auto target = engine::RenderTexture::GetTemporary(128, 128);
    player_->url = kSampleVideo;
    player_->targetTexture = target;
    player_->Prepare();
    EXPECT_EQ(prepared_, 0) << "the answer comes in a later frame";
    ASSERT_TRUE(RunUntilPrepared());
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_TRUE(player_->isPrepared());
    EXPECT_EQ(player_->width(), 160);
    EXPECT_EQ(player_->height(), 90);
    EXPECT_EQ(player_->frameCount(), 75);
    EXPECT_DOUBLE_EQ(player_->frameRate(), 25.0);

    // From here the target has the video's own size, so each frame fills 160 x 90 x 4 = 57600
    // bytes.
    target->Resize(player_->width(), player_->height());
    player_->Play();
    engine::Engine::Instance().RunFor(1.0);
    // One second at 25 frames per second makes 25; one more or less is allowed for where the first
    // frame falls.
    EXPECT_GE(player_->framesShown(), 24);
    EXPECT_LE(player_->framesShown(), 26);
    EXPECT_EQ(player_->frame(), player_->framesShown() - 1);
    ASSERT_EQ(target->pixels.size(), 160u * 90u * 4u);
    // Fails if every byte is still 0, that is, if no picture was ever drawn into the target.
    EXPECT_NE(std::count(target->pixels.begin(), target->pixels.end(), 0), static_cast<long>(target->pixels.size()));

    // 3.5 seconds in all, past the end of the 3-second clip, so the last frame and the end have
    // both been reached.
    engine::Engine::Instance().RunFor(2.5);
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(player_->framesShown(), 75) << "no frame is skipped";
    EXPECT_FALSE(player_->isPlaying());
    engine::RenderTexture::ReleaseTemporary(target);
    EXPECT_FALSE(target->IsCreated());
}

TEST_F(VideoPlayerTest, ALoopingVideoStartsOverAndAPlayBeforePreparingWaitsForIt) {
    auto target = engine::RenderTexture::GetTemporary(32, 32);
    player_->url = kSampleVideo;
    player_->isLooping = true;
    player_->targetTexture = target;
    player_->Play();
    // Seven seconds hold two full rounds of 3 seconds and part of a third. That gives two ends,
    // and more than 2 x 75 = 150 frames, because the count goes on across rounds. Preparing is
    // reported once, not per round.
    engine::Engine::Instance().RunFor(7.0);
    EXPECT_EQ(prepared_, 1);
    EXPECT_EQ(ends_, 2);
    EXPECT_TRUE(player_->isPlaying());
    EXPECT_GT(player_->framesShown(), 150);
    EXPECT_EQ(target->pixels.size(), 32u * 32u * 4u) << "frames are scaled into a surface of its own size";
    player_->Stop();
    EXPECT_FALSE(player_->isPrepared());
    engine::RenderTexture::ReleaseTemporary(target);
}

TEST_F(VideoPlayerTest, AFileThatIsNoVideoReportsAnError) {
    for (const std::string& path : {(temp_.path() / "garbage.mp4").string(), (temp_.path() / "missing.mp4").string()}) {
        if (path.find("garbage") != std::string::npos) hubtest::WriteFile(path, std::string(4096, '\x17') + "not a video");
        // The same player serves both paths. An error left from the first would make
        // RunUntilPrepared return before the second has been tried.
        errors_.clear();
        player_->url = path;
        player_->Prepare();
        ASSERT_TRUE(RunUntilPrepared());
        EXPECT_EQ(errors_.size(), 1u) << path;
        EXPECT_EQ(prepared_, 0);
        EXPECT_FALSE(player_->isPrepared());
        // A few more frames give a repeated report the chance to show up.
        engine::Engine::Instance().RunFrames(3);
        EXPECT_EQ(errors_.size(), 1u) << "reported once";
    }
}

TEST_F(VideoPlayerTest, AWrittenVideoDecodesFrameForFrame) {
    const std::string path = (temp_.path() / "clip.mp4").string();
    ASSERT_TRUE(engine::WriteVideo(path, 32, 16, 10, 10, engine::DrawTestPattern));
    auto decoder = engine::VideoDecoder::Open(path);
    ASSERT_TRUE(decoder) << decoder.message();
    EXPECT_EQ((*decoder)->frameCount(), 10);
    engine::VideoFrame frame;
    std::vector<double> times;
    for (;;) {
        auto more = (*decoder)->Next(frame);
        ASSERT_TRUE(more) << more.message();
        // Next has three outcomes: a failed result is an error, true is a picture and false is the
        // end. The frame is read again after the loop, so it must still hold the tenth picture
        // then.
        if (!*more) break;
        times.push_back(frame.time);
    }
    ASSERT_EQ(times.size(), 10u);
    // Ten pictures at 10 per second start at 0, so the last one is at 9 / 10 = 0.9 seconds.
    EXPECT_NEAR(times.back(), 0.9, 1e-6);
    // Rows run bottom to top: the pattern's green grows downwards, so the first row is the
    // greenest.
    EXPECT_GT(frame.pixels[1], frame.pixels[(15 * 32) * 4 + 1] + 100);
    ASSERT_TRUE((*decoder)->Rewind());
    auto first = (*decoder)->Next(frame);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(frame.index, 0);
    EXPECT_TRUE(engine::WriteVideo(path, 31, 17, 2, 10, engine::DrawTestPattern)) << "MPEG-4 takes odd sizes";
    EXPECT_FALSE(engine::WriteVideo(path, 0, 16, 10, 10, engine::DrawTestPattern)) << "a size of 0 is refused";
}

TEST_F(VideoPlayerTest, StopReturnsWhileTheFileIsAFifoThatNeverSends) {
    const std::string fifo = (temp_.path() / "stalled.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that holds the FIFO open and never writes: a blocking read would wait for good.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    // On Linux, opening a FIFO for both reading and writing does not wait for another process, so
    // the test itself cannot hang here.
    ASSERT_GE(writer, 0);
    player_->url = fifo;
    player_->Prepare();
    // Stopped while the worker may still be opening; on another thread, so that a stop that
    // hangs fails this test (its writer is closed, which ends any read) instead of the suite.
    auto stopped = std::async(std::launch::async, [this] { player_->Stop(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(writer);
    // The thread uses the player, so it has to finish before the test goes on. Closing the writer
    // first lets a stuck read end, which keeps this wait from hanging too.
    stopped.wait();
    EXPECT_TRUE(returned) << "Stop waited on the FIFO";
    EXPECT_FALSE(player_->isPrepared());

    // Prepared and left to run, the same path is refused with one error.
    const int again = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(again, 0);
    player_->Prepare();
    ASSERT_TRUE(RunUntilPrepared());
    ::close(again);
    // The list was not cleared after the stop, so a single entry also shows that the stopped
    // attempt reported nothing.
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_.front().find("is not a regular file"), std::string::npos) << errors_.front();
}

TEST_F(VideoPlayerTest, APictureOverTheLimitsPartWayStopsPlaybackWithOneError) {
    // The first pictures play; the one that grows past the limits ends playback with an error.
    const engine::VideoPart parts[] = {{64, 48, 5}, {200, 150, 5}};
    // AVI, because the writer refuses to put pictures of different sizes into an MP4.
    const std::string path = (temp_.path() / "growing.avi").string();
    ASSERT_TRUE(engine::WriteVideo(path, parts, 10, engine::DrawTestPattern));
    engine::ContentLimits limits;
    // The limit is 10000 pixels: 64 x 48 = 3072 fits, 200 x 150 = 30000 does not. The headers
    // describe the small size, so the file opens and the error comes only at the larger picture.
    limits.maxVideoPixels = 100 * 100;
    engine::ContentLimits::Set(limits);
    auto target = engine::RenderTexture::GetTemporary(64, 48);
    player_->url = path;
    player_->targetTexture = target;
    player_->Play();
    engine::Engine::Instance().RunFor(3.0);
    EXPECT_EQ(prepared_, 1);
    // Pictures 0 to 4 are shown and the error names picture 5, counting from 0.
    EXPECT_EQ(player_->framesShown(), 5);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_.front().find("picture 5: the video is 200x150, over the limit"), std::string::npos) << errors_.front();
    // Stopping on an error does not count as reaching the end.
    EXPECT_EQ(ends_, 0);
    EXPECT_FALSE(player_->isPlaying());
    engine::RenderTexture::ReleaseTemporary(target);
}

} // namespace
