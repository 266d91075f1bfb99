/*
 * Saves a run's frames as PNG files and mirrors them into a desktop window, as the picture options
 * ask. Open checks the options and builds the shared State, Attach hooks handlers for it into the
 * render system, and AtStop draws and writes one last frame. On each frame the start handlers
 * decide whether a picture is due and pump the window's events, and the drawn handlers then take
 * the finished pixels. Open has to come before Attach, which does nothing while there is no State.
 */
#include "tools/RunScreenshots.h"

#include "engine/assets/ImageCodec.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/render/RenderSystem.h"
#include "engine/time/Time.h"
#include "tools/RunWindow.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tools {

struct RunPictures::State {
    // Seconds between two flip-book pictures; 0 means no flip-book, and Attach then leaves its
    // handlers out.
    double every = 0;
    std::string folder;
    // Game time of the next mark. It starts at 0, so the first frame start already asks for a
    // picture.
    double nextAt = 0;
    int written = 0;
    bool flipBookFrame = false;  // the frame being drawn was asked for by the flip-book
    // Set by the first write that fails and never cleared, so a full disk gives one error line and
    // not one for every mark.
    bool flipBookFailed = false;
    std::unique_ptr<DesktopWindow> window;
};

void AddPictureOptions(CLI::App& command, PictureOptions& options) {
    command.add_option("--screenshot", options.screenshot, "write the frame the run stops on as this PNG file")
        ->type_name("FILE.png");
    // The option takes exactly two values, and the check is tied to index 0: only the seconds are
    // tested, the folder passes as it is.
    command
        .add_option("--screenshot-every", options.every,
                    "write a frame every SECONDS of game time into DIR as frame-0000.png, frame-0001.png, ...")
        ->expected(2)
        ->type_name("SECONDS DIR")
        ->check(CLI::Validator(
                    [](std::string& value) -> std::string {
                        // stod throws on text without a number and on a number out of range; both
                        // fall through to the message. It also stops quietly at the first odd
                        // character, so "2s" gives 2 with used at 1 of 2 and is refused. An empty
                        // return tells CLI11 the value is valid.
                        try {
                            size_t used = 0;
                            double seconds = std::stod(value, &used);
                            if (used == value.size() && seconds > 0) return {};
                        } catch (...) {
                        }
                        return "wants a number of seconds above 0, not \"" + value + "\"";
                    },
                    "")
                    .application_index(0));
    command.add_flag("--window", options.window,
                     "show the frames in a desktop window at the --screen size, with mouse and touch input; "
                     "closing it ends the run like Ctrl-C");
}

// The bytes go to PATH.part first and are renamed over the target at the end, so a reader of PATH
// finds the old picture or the whole new one, never half of one.
engine::Status WritePng(const engine::Texture2D& frame, const std::string& path) {
    std::vector<uint8_t> png = engine::ImageCodec::EncodeToPNG(frame);
    if (png.empty()) return engine::Fail("cannot encode the frame for \"" + path + "\"", engine::ErrorKind::Invalid);
    std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // A file that could not be opened shows up here as well, because the stream then stays in
        // its failed state. The scope closes the file before the rename below.
        if (!out.flush()) return engine::Fail("cannot write \"" + path + "\"", engine::ErrorKind::Io);
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) return engine::Fail("cannot write \"" + path + "\": " + ec.message(), engine::ErrorKind::Io);
    return {};
}

RunPictures::RunPictures(const PictureOptions& options) : options_(options) {}
RunPictures::~RunPictures() = default;

engine::Status RunPictures::Open(int screenWidth, int screenHeight, const std::string& title) {
    // Without a picture flag state_ stays null, which is how Attach knows there is nothing to hook
    // up.
    if (options_.screenshot.empty() && options_.every.empty() && !options_.window) return {};
    if (!options_.screenshot.empty()) {
        // A bare "shot.png" has an empty parent path; made absolute first, its parent is the
        // current folder.
        fs::path parent = fs::absolute(options_.screenshot).parent_path();
        if (!fs::is_directory(parent))
            return engine::Fail("--screenshot: the folder \"" + parent.string() + "\" does not exist", engine::ErrorKind::NotFound);
    }
    state_ = std::make_shared<State>();
    // The first value has to be a number already, as the check in AddPictureOptions ensures; stod
    // would throw on other text.
    if (options_.every.size() == 2) {
        state_->every = std::stod(options_.every[0]);
        state_->folder = options_.every[1];
        std::error_code ec;
        fs::create_directories(state_->folder, ec);
        // A folder that exists already is no error, so the code is tested and not the returned
        // bool, which is false in that case.
        if (ec) return engine::Fail("--screenshot-every: cannot create \"" + state_->folder + "\": " + ec.message(), engine::ErrorKind::Io);
    }
    if (options_.window) {
        auto window = DesktopWindow::Open(screenWidth, screenHeight, title);
        if (!window) return engine::Fail("--window: " + window.message(), window.kind());
        state_->window = std::move(*window);
    }
    return {};
}

void RunPictures::Attach() {
    if (!state_) return;
    auto& pictures = engine::Engine::Instance().System<engine::RenderSystem>();
    // The handlers are not taken out again here. Holding State weakly lets it go, window included,
    // together with this object; a handler called later finds nothing to lock and returns.
    std::weak_ptr<State> weak = state_;
    if (state_->every > 0) {
        pictures.AddFrameStartHandler([weak, &pictures] {
            auto state = weak.lock();
            // With a mark every 2 s, nextAt at 2 and a frame at 7.1 s, the loop below moves nextAt
            // over 4 and 6 to 8 and one picture is asked for.
            if (!state || state->flipBookFailed || engine::Time::time() < state->nextAt) return;
            // A slow frame that passed several marks gives one picture, not a burst.
            while (state->nextAt <= engine::Time::time()) state->nextAt += state->every;
            // Marks the frame about to be drawn, so that the drawn handler can tell it from frames
            // drawn for another reason, such as the window's.
            state->flipBookFrame = true;
            pictures.RequestFrame();
        });
        pictures.AddFrameDrawnHandler([weak](const engine::RenderTarget& frame) {
            auto state = weak.lock();
            if (!state || !state->flipBookFrame) return;
            state->flipBookFrame = false;
            // The number is padded to at least four digits: frame-0007.png, and frame-10000.png
            // after 9999. The longest int still fits the buffer.
            char name[32];
            std::snprintf(name, sizeof name, "frame-%04d.png", state->written);
            std::string path = (fs::path(state->folder) / name).string();
            if (auto written = WritePng(frame, path); !written) {
                engine::Log::Error("--screenshot-every: " + written.message() + "; no more frames are written");
                state->flipBookFailed = true;
                return;
            }
            // Counted only after a successful write, so the file numbers run without gaps.
            ++state->written;
        });
    }
    if (state_->window) {
        // The window wants a steady stream of frames, where the flip-book asks for single ones
        // through RequestFrame.
        pictures.SetContinuous(true);
        pictures.AddFrameStartHandler([weak] {
            auto state = weak.lock();
            // Once PumpEvents has returned false, closed() is true, and this test keeps later
            // frames from raising the signal a second time.
            if (!state || !state->window || state->window->closed()) return;
            // Closing the window is a Ctrl-C: the run ends at the next frame, undoing its work.
            if (!state->window->PumpEvents()) std::raise(SIGINT);
        });
        pictures.AddFrameDrawnHandler([weak](const engine::RenderTarget& frame) {
            if (auto state = weak.lock(); state && state->window) state->window->Present(frame);
        });
    }
}

// Needs neither State nor Attach: it has the render system draw a frame on the spot and writes
// that. The error kind is passed on and only the flag's name is put in front of the message.
engine::Status RunPictures::AtStop() {
    if (options_.screenshot.empty()) return {};
    const auto& frame = engine::Engine::Instance().System<engine::RenderSystem>().RenderNow();
    if (auto written = WritePng(frame, options_.screenshot); !written) return engine::Fail("--screenshot: " + written.message(), written.kind());
    return {};
}

} // namespace tools
