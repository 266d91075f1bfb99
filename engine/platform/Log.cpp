#include "engine/platform/Log.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {
namespace {

struct LogState {
    std::mutex mutex;
    std::map<int, Log::Listener> listeners;
    int nextId = 1;
    LogType stderrLevel = LogType::Info;
    bool stderrEnabled = true;
};

LogState& State() {
    static LogState state;
    return state;
}

} // namespace

const char* Log::TypeName(LogType type) {
    switch (type) {
    case LogType::Info: return "info";
    case LogType::Warning: return "warning";
    case LogType::Error: return "error";
    case LogType::Exception: return "exception";
    }
    return "info";
}

void Log::Info(const std::string& message) { Write(LogType::Info, message); }
void Log::Warning(const std::string& message) { Write(LogType::Warning, message); }
void Log::Error(const std::string& message) { Write(LogType::Error, message); }
void Log::Exception(const std::string& message, const std::string& stackTrace) {
    Write(LogType::Exception, message, stackTrace);
}

void Log::Write(LogType type, const std::string& message, const std::string& stackTrace) {
    std::vector<Listener> snapshot;
    bool print = false;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        print = s.stderrEnabled && static_cast<int>(type) >= static_cast<int>(s.stderrLevel);
        snapshot.reserve(s.listeners.size());
        for (auto& [id, listener] : s.listeners) snapshot.push_back(listener);
    }
    if (print) {
        std::fprintf(stderr, "[%s] %s\n", TypeName(type), message.c_str());
    }
    // Listeners run outside the lock, so one may log or remove itself.
    for (auto& listener : snapshot) listener(message, stackTrace, type);
}

int Log::AddListener(Listener listener) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    int id = s.nextId++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void Log::RemoveListener(int id) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.listeners.erase(id);
}

void Log::ClearListeners() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.listeners.clear();
}

void Log::SetStderrLevel(LogType minimum) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.stderrLevel = minimum;
}

void Log::SetStderrEnabled(bool enabled) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.stderrEnabled = enabled;
}

} // namespace engine
