#pragma once

#include <functional>
#include <string>

namespace engine {

enum class LogType { Info, Warning, Error, Exception };

// The engine's log. Lines go to stderr with their level (unless muted) and to every listener.
// Listeners are called on the thread that logs; the system only logs from the main thread,
// but a worker's line is still delivered, under the log's lock-free snapshot of listeners.
class Log {
public:
    using Listener = std::function<void(const std::string& condition, const std::string& stackTrace, LogType type)>;

    static void Info(const std::string& message);
    static void Warning(const std::string& message);
    static void Error(const std::string& message);
    static void Exception(const std::string& message, const std::string& stackTrace = "");
    static void Write(LogType type, const std::string& message, const std::string& stackTrace = "");

    // Returns an id for RemoveListener.
    static int AddListener(Listener listener);
    static void RemoveListener(int id);
    static void ClearListeners();

    // Lowest level printed on stderr; listeners receive everything.
    static void SetStderrLevel(LogType minimum);
    static void SetStderrEnabled(bool enabled);

    static const char* TypeName(LogType type);
};

} // namespace engine
