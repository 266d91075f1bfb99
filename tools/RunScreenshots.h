#pragma once

#include "engine/base/Result.h"

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}
namespace engine {
class Texture2D;
}

namespace tools {

class DesktopWindow;

// The picture flags of `hubkit run`.
struct PictureOptions {
    std::string screenshot;          // --screenshot FILE.png: the frame the run stops on
    std::vector<std::string> every;  // --screenshot-every SECONDS DIR: numbered frames
    bool window = false;             // --window: show the frames in a desktop window
};

void AddPictureOptions(CLI::App& command, PictureOptions& options);

// Writes `frame` (rows bottom to top) as a PNG file, replacing it.
[[nodiscard]] engine::Status WritePng(const engine::Texture2D& frame, const std::string& path);

// What a run does with its pictures. Nothing at all unless a picture flag was given: the
// renderer is then never made, and a headless run draws nothing.
class RunPictures {
public:
    explicit RunPictures(const PictureOptions& options);
    ~RunPictures();
    RunPictures(const RunPictures&) = delete;
    RunPictures& operator=(const RunPictures&) = delete;

    // Before the run sets anything up: checks the --screenshot folder, makes the flip-book's
    // folder and opens the window, so a run that cannot have them fails before it starts.
    [[nodiscard]] engine::Status Open(int screenWidth, int screenHeight, const std::string& title);
    // Once the engine has started (it is reset by then): draws the frames that are wanted.
    void Attach();
    // When the run ends (its stop condition, Ctrl-C or the window closed): writes --screenshot.
    [[nodiscard]] engine::Status AtStop();

private:
    struct State;
    PictureOptions options_;
    std::shared_ptr<State> state_;
};

} // namespace tools
