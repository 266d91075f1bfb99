#pragma once

#include "engine/base/Log.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hubtest {

// The log lines written while it exists, with stderr muted for that time (and unmuted after).
// Lines are taken from any thread: the system logs from its workers too, so every accessor
// copies under the lock.
class LogCapture {
public:
    struct Line {
        engine::LogType type;
        std::string source;  // the class that wrote it, "" when the line does not say
        std::string text;
        std::string stackTrace;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // The texts of every line, in order.
    std::vector<std::string> Texts() const;
    // The texts of the lines of `type`, in order.
    std::vector<std::string> Lines(engine::LogType type) const;
    // The texts of the lines of any of `types`, in order.
    std::vector<std::string> Lines(std::initializer_list<engine::LogType> types) const;
    // The lines whose text contains `part`.
    std::vector<Line> Containing(std::string_view part) const;
    bool Contains(std::string_view part) const;
    int Count(std::string_view part) const;
    // Lines of `type` whose text contains `part`.
    int Count(engine::LogType type, std::string_view part) const;
    // Lines of `type` whose text contains every one of `parts`.
    int Count(engine::LogType type, std::initializer_list<std::string_view> parts) const;
    void Clear();
    // Every line as "[level] text", one a line, for a failure message.
    std::string Dump() const;

private:
    // Shared with the listener: a worker may still be inside it when the capture goes, since
    // removing a listener does not wait for a call already under way on another thread.
    struct Store {
        std::mutex mutex;
        std::vector<Line> lines;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
    int id_ = 0;
};

} // namespace hubtest
