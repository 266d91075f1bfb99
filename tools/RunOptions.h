#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tools {

enum class StopAt { Never, PlayButton, MainPage, Seconds };

// The flags of `hubkit run`; scripts rely on their names.
struct RunOptions {
    std::string app;          // the app folder
    std::string data;         // persistent data folder ("" = under the user's data home)
    std::string cache;        // temporary cache folder ("" = under the user's cache home)
    std::string screen = "1920x1080";
    std::string language;     // "" = from the environment's locale
    bool offline = false;
    std::string clock = "real";
    std::string stopAt;       // "play-button", "main-page", a number of seconds, or "" (run on)
    bool pressPlay = false;
    // Content servers for this run, in place of the app's built-in list (at most two).
    std::vector<std::string> servers;
    // A content tree to serve on 127.0.0.1 for this run; the updater is pointed at it.
    std::string serveContent;
    // A sub app to install through the updater once the play button shows ("" = none).
    std::string install;
};

int Run(const RunOptions& options);

} // namespace tools
