#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Debug comes last so the values of the older levels stay as they were; order levels with
// Log::Rank, never by their values.
enum class LogType { Info, Warning, Error, Exception, Debug };

// One line of the log as sinks see it: when, how severe, from which class (when known) and what.
struct LogRecord {
    int64_t sinceStartMs = 0;  // on the log's clock, from its start mark
    int64_t wallMs = 0;        // the log's clock itself: milliseconds since 1970-01-01 00:00 UTC
    LogType type = LogType::Info;
    std::string source;        // the class that wrote it, "" when unknown
    std::string message;       // as written: may hold line breaks
    std::string stackTrace;
};

// How a sink renders records.
struct LogStyle {
    enum class Format { Text, Json };
    enum class Time { SinceStart, Wall };
    Format format = Format::Text;
    Time time = Time::SinceStart;
};

// The engine's log. Lines go to stderr (unless muted) and to every listener. Listeners are called
// on the thread that logs, outside the log's lock, so one may log or remove itself; the system
// logs from the main thread, but a worker's line is delivered too.
//
// The built-in stderr output renders records in a LogStyle: a time stamp, the level and the
// message, a message of several lines as one record with its later lines indented. A host that
// shows its own things on stderr mutes it and renders records itself with Format.
class Log {
public:
    using Listener = std::function<void(const std::string& condition, const std::string& stackTrace, LogType type)>;
    using RecordListener = std::function<void(const LogRecord& record)>;
    // Milliseconds since 1970-01-01 00:00 UTC.
    using Clock = std::function<int64_t()>;

    static void Debug(const std::string& message);
    static void Info(const std::string& message);
    static void Warning(const std::string& message);
    static void Error(const std::string& message);
    static void Exception(const std::string& message, const std::string& stackTrace = "");
    static void Write(LogType type, const std::string& message, const std::string& stackTrace = "");
    // A line whose writer names itself; other lines are attributed by their prefix (SourceOf).
    static void WriteFrom(std::string_view source, LogType type, const std::string& message);

    // Both kinds of listener share one id space for RemoveListener.
    static int AddListener(Listener listener);
    static int AddRecordListener(RecordListener listener);
    static void RemoveListener(int id);
    static void ClearListeners();

    // Lowest level printed on stderr; listeners receive everything.
    static void SetStderrLevel(LogType minimum);
    static void SetStderrEnabled(bool enabled);
    static void SetStderrStyle(LogStyle style);

    // The clock records are stamped with (the system clock unless set; nullptr restores it). It
    // is called on the logging thread, so it must be safe to call from any thread.
    static void SetClock(Clock clock);
    // Times since start count from now.
    static void MarkStart();
    // A record stamped now and not sent anywhere, for a sink's own lines.
    static LogRecord Stamp(LogType type, std::string_view source, const std::string& message);

    static const char* TypeName(LogType type);
    // Debug < Info < Warning < Error <= Exception.
    static int Rank(LogType type);
    // "error", "warning", "info" or "debug"; nullopt for anything else.
    static std::optional<LogType> ParseLevel(std::string_view name);
    // The class a line of this system comes from, read from its prefix ("ResManager>>>>> x" is
    // from "ResManager"); "" when the line does not say.
    static std::string SourceOf(std::string_view message);

    // One record as one line of text, without the line end: "   1.250 [info] message", the
    // later lines of a message indented under its first; or one JSON object
    // {"time":1250,"level":"info","source":"...","message":"..."} (the wall time as an ISO 8601
    // text in UTC).
    static std::string Format(const LogRecord& record, const LogStyle& style);

private:
    // Stamps the record and hands it to stderr and the listeners.
    static void Emit(LogRecord record);
};

// A file that keeps every record, rendered in one style; each record is written whole and
// flushed, so a run that is killed keeps what it logged.
class LogFile {
public:
    // Creates or empties the file.
    static Result<std::unique_ptr<LogFile>> Open(const std::string& path, LogStyle style);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Safe from any thread.
    void Write(const LogRecord& record);
    // A line that is already rendered (the host's own output), written as it is.
    void WriteLine(const std::string& line);
    const std::string& path() const { return path_; }

private:
    LogFile(std::string path, std::FILE* file, LogStyle style);
    std::string path_;
    std::FILE* file_;
    LogStyle style_;
    std::mutex mutex_;
};

} // namespace engine
