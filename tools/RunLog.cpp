/*
 * Sends a run's log records to stderr and an optional file without letting them collide with the
 * progress bar. While a RunLog exists, the engine's own stderr output is off and its records
 * arrive through a listener. Note writes to the engine's log and so comes back by that listener;
 * the outcome, fatal and interrupt lines bypass it and go to the file directly.
 */
#include "tools/RunLog.h"

#include <cstdio>
#include <unistd.h>

namespace tools {

using engine::Log;
using engine::LogStyle;
using engine::LogType;

// The file is opened before the object is built, so a failure returns with the engine's stderr
// output untouched.
engine::Result<std::unique_ptr<RunLog>> RunLog::Start(const Settings& settings) {
    std::unique_ptr<engine::LogFile> file;
    if (!settings.file.empty()) {
        HUBKIT_TRY_ASSIGN(auto opened, engine::LogFile::Open(settings.file, settings.style));
        file = std::move(opened);
    }
    return std::unique_ptr<RunLog>(new RunLog(settings, std::move(file)));
}

// A bar drawn in place would be noise among JSON records, so JSON gets the plain lines as records.
RunLog::RunLog(const Settings& settings, std::unique_ptr<engine::LogFile> file)
    : settings_(settings),
      file_(std::move(file)),
      display_(isatty(STDERR_FILENO) != 0 && settings.style.format == LogStyle::Format::Text,
               settings.style.format == LogStyle::Format::Json ? ProgressDisplay::LineSink([](const std::string& line) { Note(line); })
                                                               : ProgressDisplay::LineSink()) {
    Log::SetStderrEnabled(false);
    listener_ = Log::AddRecordListener([this](const engine::LogRecord& record) { OnRecord(record); });
}

RunLog::~RunLog() {
    // The listener holds `this`, so it goes first; the bar's line is ended before the engine may
    // print again.
    Log::RemoveListener(listener_);
    display_.Finish();
    Log::SetStderrEnabled(true);
}

void RunLog::OnRecord(const engine::LogRecord& record) {
    if (file_) file_->Write(record);
    // With the level at Warning, an Info record stops here, having reached only the file.
    if (Log::Rank(record.type) >= Log::Rank(settings_.stderrLevel)) display_.PrintLine(Log::Format(record, settings_.style));
}

void RunLog::Note(const std::string& message, LogType type) { Log::WriteFrom("hubkit", type, message); }

void RunLog::Result(const std::string& line) {
    display_.Finish();
    std::printf("%s\n", line.c_str());
    // Stdout is buffered when redirected; the flush keeps this line in order with what stderr
    // shows.
    std::fflush(stdout);
    if (file_) file_->Write(Log::Stamp(LogType::Info, "hubkit", line));
}

// Does not pass through OnRecord, so the message is printed whatever the stderr level.
void RunLog::Fatal(const std::string& message) {
    display_.Finish();
    std::string line = "hubkit: " + message;
    auto record = Log::Stamp(LogType::Error, "hubkit", line);
    if (file_) file_->Write(record);
    display_.PrintLine(settings_.style.format == LogStyle::Format::Json ? Log::Format(record, settings_.style) : line);
}

void RunLog::Progress(float fill, const std::string& label) { display_.Show(fill, label); }

void RunLog::EndProgress() { display_.Finish(); }

void RunLog::Interrupted(const std::string& message) {
    display_.Erase();
    std::fprintf(stderr, "%s\n", message.c_str());
    if (file_) file_->Write(Log::Stamp(LogType::Warning, "hubkit", message));
}

} // namespace tools
