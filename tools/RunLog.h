#pragma once

#include "engine/base/Result.h"
#include "engine/base/Log.h"
#include "tools/ProgressDisplay.h"

#include <memory>
#include <string>

namespace tools {

// Where the records of a run go while it lasts: stderr from the chosen level on, rendered in the
// chosen style and printed through the progress display, and the log file, if one is named, with
// every record. Removing it (on any way out of the run) takes its listener away and gives the
// engine its own stderr output back.
class RunLog {
public:
    struct Settings {
        engine::LogType stderrLevel = engine::LogType::Info;
        engine::LogStyle style;
        std::string file;  // "" = none
    };

    // Fails when the log file cannot be written.
    static engine::Result<std::unique_ptr<RunLog>> Start(const Settings& settings);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The host's own lines, as records from "hubkit".
    static void Note(const std::string& message, engine::LogType type = engine::LogType::Info);
    // A line of the run's outcome: on stdout as it is, and in the log file.
    void Result(const std::string& line);
    // "hubkit: MESSAGE" on stderr (a record in JSON), and in the log file.
    void Fatal(const std::string& message);
    // The launch page's bar: drawn in place on a terminal, a line per tenth otherwise (a record
    // in JSON).
    void Progress(float fill, const std::string& label);
    // Ends the bar's line.
    void EndProgress();
    // Ctrl-C: the bar's line is wiped and `message` takes its place.
    void Interrupted(const std::string& message);

private:
    RunLog(const Settings& settings, std::unique_ptr<engine::LogFile> file);
    void OnRecord(const engine::LogRecord& record);

    Settings settings_;
    std::unique_ptr<engine::LogFile> file_;
    ProgressDisplay display_;
    int listener_ = 0;
};

} // namespace tools
