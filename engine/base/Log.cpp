/*
 * Stamps log messages with a time, renders them as text or JSON, and delivers them to stderr,
 * listeners and files. The level methods go through Write, which works out the source from the
 * message's prefix, then through Emit, which stamps the record, prints it if the stderr settings
 * allow and passes it to the listeners whatever its level. Settings, clock and start mark sit in
 * one shared state behind a mutex that is released before anything is printed or a listener runs.
 * A LogFile is not wired to that path: it gets only the records and lines handed to it, and has
 * its own lock.
 */
#include "engine/base/Log.h"
#include "engine/base/FileDescriptor.h"

#include "engine/base/Signal.h"
#include "engine/base/Log.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace engine {
namespace {

int64_t SystemMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct LogState {
    std::mutex mutex;
    // Listeners are added from any thread and called on the logging thread; the signal has its
    // own lock, so a listener may log or remove itself.
    LockedSignal<const LogRecord&> listeners;
    LogType stderrLevel = LogType::Info;
    bool stderrEnabled = true;
    LogStyle stderrStyle;
    Log::Clock clock;
    // Taken when the state is first used, so times count from the first log call or setting until
    // MarkStart moves the mark.
    int64_t startMs = SystemMs();
};

// Built on first use, which lets code that runs during static initialization log too.
LogState& State() {
    static LogState state;
    return state;
}

// The clock's time, read under the state's lock.
void StampLocked(const LogState& s, LogRecord& record) {
    // The clock runs with the mutex held, and the mutex is not recursive: a clock must not log or
    // call a setter here.
    record.wallMs = s.clock ? s.clock() : SystemMs();
    // Negative when the clock reads earlier than the start mark, as after SetClock installs one
    // that counts from a lower value.
    record.sinceStartMs = record.wallMs - s.startMs;
}

// Runs `change` on the state under its lock.
template <class Change>
void Locked(Change change) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    change(s);
}

// Classes whose line prefix is not their own name.
constexpr std::pair<std::string_view, std::string_view> kPrefixAliases[] = {
    {"AppUpdateAndDownload", "AppUpdateAndDownloader"},
};

// Splits at '\n' and drops one '\r' before it: "a\r\nb\n" gives "a" and "b". The views point into
// `text`, which must outlive them. The result is never empty; an empty text gives one empty line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // With <=, the rest after the last break is taken even when empty, which is how an empty text
    // still yields its one line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    // A message that ends with a line break (a file's whole text) gains no empty last line.
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string TextStamp(const LogRecord& record, LogStyle::Time time) {
    char buffer[96];
    if (time == LogStyle::Time::Wall) {
        std::time_t seconds = static_cast<std::time_t>(record.wallMs / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(record.wallMs % 1000));
    } else {
        // Text shows a time before the start mark as 0.000; JSON output keeps the negative number.
        int64_t ms = record.sinceStartMs < 0 ? 0 : record.sinceStartMs;
        // Seconds are padded to four places to keep short runs aligned: 1250 ms gives "   1.250".
        // Longer values widen the column.
        std::snprintf(buffer, sizeof buffer, "%4lld.%03lld", static_cast<long long>(ms / 1000),
                      static_cast<long long>(ms % 1000));
    }
    return buffer;
}

// For example, 1250 gives "1970-01-01T00:00:01.250Z".
std::string IsoUtc(int64_t wallMs) {
    std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(wallMs % 1000));
    return buffer;
}

} // namespace

const char* Log::TypeName(LogType type) {
    switch (type) {
    case LogType::Info: return "info";
    case LogType::Warning: return "warning";
    case LogType::Error: return "error";
    case LogType::Exception: return "exception";
    case LogType::Debug: return "debug";
    }
    return "info";
}

int Log::Rank(LogType type) {
    switch (type) {
    case LogType::Debug: return 0;
    case LogType::Info: return 1;
    case LogType::Warning: return 2;
    case LogType::Error: return 3;
    case LogType::Exception: return 4;
    }
    // A value outside the enum ranks as Info, matching the name TypeName gives it.
    return 1;
}

// Matches exact lower-case names only. "exception" is not accepted; a minimum of "error" already
// lets exceptions through.
std::optional<LogType> Log::ParseLevel(std::string_view name) {
    if (name == "error") return LogType::Error;
    if (name == "warning") return LogType::Warning;
    if (name == "info") return LogType::Info;
    if (name == "debug") return LogType::Debug;
    return std::nullopt;
}

std::string Log::SourceOf(std::string_view message) {
    // "SDKManage " is the ads layer's own prefix.
    if (message.rfind("SDKManage ", 0) == 0) return "SDKManager";
    // A class name (a capital first) directly followed by ">>".
    if (message.empty() || !std::isupper(static_cast<unsigned char>(message[0]))) return {};
    size_t end = 0;
    while (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '_')) ++end;
    // For "ResManager>>>>> x" the scan stops at 10 and the two characters there are ">>". When the
    // name runs to the end of the message, substr gives an empty view, so a lone word has no
    // source.
    if (message.substr(end, 2) != ">>") return {};
    std::string_view name = message.substr(0, end);
    for (auto [prefix, source] : kPrefixAliases)
        if (name == prefix) return std::string(source);
    return std::string(name);
}

std::string Log::Format(const LogRecord& record, const LogStyle& style) {
    // The ordered object keeps the keys in the order they are added here. Line breaks inside
    // strings are escaped, so a record stays on one line.
    if (style.format == LogStyle::Format::Json) {
        nlohmann::ordered_json object;
        if (style.time == LogStyle::Time::Wall)
            object["time"] = IsoUtc(record.wallMs);
        else
            object["time"] = record.sinceStartMs;
        object["level"] = TypeName(record.type);
        if (!record.source.empty()) object["source"] = record.source;
        object["message"] = record.message;
        if (!record.stackTrace.empty()) object["stack"] = record.stackTrace;
        // Bytes that are not UTF-8 are shown as replacement characters rather than lost.
        return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    std::string head = TextStamp(record, style.time) + " [" + TypeName(record.type) + "] ";
    // As wide as the head, so later lines start under the message: "   1.250 [info] " makes 16
    // spaces.
    std::string indent(head.size(), ' ');
    std::string text = head;
    bool first = true;
    // `first` is shared by both calls below: only the message's first line follows the head, and
    // the stack trace starts on an indented line of its own, even after an empty message.
    auto append = [&](std::string_view part) {
        for (std::string_view line : Lines(part)) {
            if (!first) {
                text += '\n';
                text += indent;
            }
            text.append(line);
            first = false;
        }
    };
    append(record.message);
    // Without the check an empty trace would add a blank indented line, since Lines never returns
    // nothing.
    if (!record.stackTrace.empty()) append(record.stackTrace);
    return text;
}

void Log::Debug(const std::string& message) { Write(LogType::Debug, message); }
void Log::Info(const std::string& message) { Write(LogType::Info, message); }
void Log::Warning(const std::string& message) { Write(LogType::Warning, message); }
void Log::Error(const std::string& message) { Write(LogType::Error, message); }
void Log::Exception(const std::string& message, const std::string& stackTrace) {
    Write(LogType::Exception, message, stackTrace);
}

void Log::Write(LogType type, const std::string& message, const std::string& stackTrace) {
    LogRecord record;
    record.type = type;
    record.source = SourceOf(message);
    record.message = message;
    record.stackTrace = stackTrace;
    Emit(std::move(record));
}

void Log::WriteFrom(std::string_view source, LogType type, const std::string& message) {
    LogRecord record;
    record.type = type;
    record.source = std::string(source);
    record.message = message;
    Emit(std::move(record));
}

LogRecord Log::Stamp(LogType type, std::string_view source, const std::string& message) {
    LogRecord record;
    record.type = type;
    record.source = std::string(source);
    record.message = message;
    Locked([&](const LogState& s) { StampLocked(s, record); });
    return record;
}

void Log::Emit(LogRecord record) {
    bool print = false;
    LogStyle style;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        StampLocked(s, record);
        print = s.stderrEnabled && Rank(record.type) >= Rank(s.stderrLevel);
        // Copied so that rendering and printing need no lock. Threads logging at once may
        // therefore print in a different order than they were stamped.
        style = s.stderrStyle;
    }
    if (print) std::fprintf(stderr, "%s\n", Format(record, style).c_str());
    // Listeners run outside the state's lock, so one may log or remove itself.
    State().listeners.Invoke(record);
}

int Log::AddListener(Listener listener) {
    // Checked here because the lambda below is never empty, so the signal's own check would not
    // catch an empty listener.
    if (!listener) return 0;
    return AddRecordListener([listener = std::move(listener)](const LogRecord& record) {
        listener(record.message, record.stackTrace, record.type);
    });
}

int Log::AddRecordListener(RecordListener listener) {
    return static_cast<int>(State().listeners.AddListener(std::move(listener)));
}

void Log::RemoveListener(int id) {
    // 0 is what adding an empty listener returns, so it can be passed back harmlessly; a negative
    // id would turn into a huge unsigned one.
    if (id > 0) State().listeners.RemoveListener(static_cast<uint64_t>(id));
}

void Log::ClearListeners() { State().listeners.RemoveAllListeners(); }

void Log::SetStderrLevel(LogType minimum) {
    Locked([&](LogState& s) { s.stderrLevel = minimum; });
}

void Log::SetStderrEnabled(bool enabled) {
    Locked([&](LogState& s) { s.stderrEnabled = enabled; });
}

void Log::SetStderrStyle(LogStyle style) {
    Locked([&](LogState& s) { s.stderrStyle = style; });
}

// The start mark stays as it was, measured on the previous clock; call MarkStart afterwards to
// count from the new one.
void Log::SetClock(Clock clock) {
    Locked([&](LogState& s) { s.clock = std::move(clock); });
}

void Log::MarkStart() {
    Locked([&](LogState& s) { s.startMs = s.clock ? s.clock() : SystemMs(); });
}

Result<std::unique_ptr<LogFile>> LogFile::Open(const std::string& path, LogStyle style) {
    // Mode "w" empties an existing file.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return Fail("cannot write the log file \"" + path + "\": " + ErrnoText(), ErrorKind::Io);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<LogFile>(new LogFile(path, file, style));
}

LogFile::LogFile(std::string path, std::FILE* file, LogStyle style) : path_(std::move(path)), file_(file), style_(style) {}

// `file_` is never null, as Open constructs only after fopen succeeded. No lock is taken: all
// writers must be done by now.
LogFile::~LogFile() { std::fclose(file_); }

// Renders before WriteLine takes the lock, so threads wait for each other only while writing.
void LogFile::Write(const LogRecord& record) { WriteLine(Log::Format(record, style_)); }

void LogFile::WriteLine(const std::string& line) {
    // Held over all three calls, so another thread's line cannot land between a line and its
    // break.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace engine
