#pragma once

#include "tools/RunScreenshots.h"

#include <optional>
#include <string>
#include <vector>

namespace tools {

// The flags of `hubkit run`; scripts rely on their names. The command line checks each value's
// form; Run checks what needs the file system or the app.
struct RunOptions {
    std::string app;          // the app folder ("" = the sample app beside hubkit)
    std::string data;         // persistent data folder ("" = under the user's data home)
    std::string cache;        // temporary cache folder ("" = under the user's cache home)
    std::string screen = "1920x1080";
    std::string language;     // "" = from the environment's locale
    bool offline = false;
    std::string clock = "real";
    std::string stopAt;       // "play-button", "main-page", "scene:NAME", a number of seconds, or "" (run on)
    bool pressPlay = false;
    // Buttons to press, in order, by object path ("MainPage/Apps/Content/0/level1"): each waits until an
    // active, interactable button is there and uncovered, then is pressed at its centre.
    std::vector<std::string> clicks;
    // The scene to start in, in place of the app's "launchScene" ("" = the app's).
    std::string launchScene;
    // Content servers for this run, in place of the app's built-in list (at most two).
    std::vector<std::string> servers;
    // A content tree to serve on 127.0.0.1 for this run; the updater is pointed at it. The
    // sample app gets its own tree unless servers are named or --no-serve-content is given.
    std::string serveContent;
    bool noServeContent = false;
    // A sub app to install through the updater once the play button shows ("" = none).
    std::string install;
    // A failed update, install, store or code module exits 3 instead of 0.
    bool strict = false;
    // Seconds of game time after which the run ends with exit 4, whatever it waits for (0 = none).
    double timeout = 0;
    // Seconds of game time a screen may rest, nothing on it changing and no transfer running,
    // while the run waits for a --click or a --stop-at, before it ends with exit 4 (0 = never).
    // Unset: 30, or never with --window, where a person may still act.
    std::optional<double> restTimeout;

    std::string logLevel = "info";  // the lowest level shown on stderr
    std::string logTime = "start";  // "start" (seconds since the start) or "wall" (local time)
    bool logJson = false;           // one JSON object per record on stderr (and in the log file)
    std::string logFile;            // a file that keeps every record, whatever the level
    std::string summaryJson;        // a file that gets the summary's facts as JSON at the end ("" = none)

    PictureOptions pictures;        // --screenshot, --screenshot-every, --window
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};
// "1920x1080"; nullopt unless both are positive whole numbers.
std::optional<ScreenSize> ParseScreen(const std::string& text);

// Runs the hub as the options say and returns the exit code.
int Run(RunOptions options);

} // namespace tools
