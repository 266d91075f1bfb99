/*
 * Records what the engine logs through a listener and answers questions about it. The listener
 * appends to a store under its mutex, and lines() copies the whole vector under the same mutex.
 * The other queries filter such a copy, so each one works on a single moment of the log and holds
 * no lock while it searches.
 */
#include "support/LogCapture.h"

namespace hubtest {

LogCapture::LogCapture() {
    engine::Log::SetStderrEnabled(false);
    id_ = engine::Log::AddRecordListener([store = store_](const engine::LogRecord& record) {
        std::lock_guard lock(store->mutex);
        store->lines.push_back({record.type, record.source, record.message, record.stackTrace});
    });
}

LogCapture::~LogCapture() {
    engine::Log::RemoveListener(id_);
    engine::Log::SetStderrEnabled(true);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(store_->mutex);
    return store_->lines;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    for (auto& line : lines()) texts.push_back(line.text);
    return texts;
}

std::vector<std::string> LogCapture::Lines(engine::LogType type) const {
    std::vector<std::string> texts;
    for (auto& line : lines())
        if (line.type == type) texts.push_back(line.text);
    return texts;
}

std::vector<std::string> LogCapture::Lines(std::initializer_list<engine::LogType> types) const {
    std::vector<std::string> texts;
    for (auto& line : lines())
        for (auto type : types)
            if (line.type == type) {
                texts.push_back(line.text);
                // A line is added once, even when `types` names its type twice.
                break;
            }
    return texts;
}

std::vector<LogCapture::Line> LogCapture::Containing(std::string_view part) const {
    std::vector<Line> found;
    for (auto& line : lines())
        if (line.text.find(part) != std::string::npos) found.push_back(line);
    return found;
}

bool LogCapture::Contains(std::string_view part) const { return Count(part) > 0; }

// Counts lines, not occurrences: a line that holds `part` twice adds 1. An empty `part` is found
// in every line.
int LogCapture::Count(std::string_view part) const { return static_cast<int>(Containing(part).size()); }

int LogCapture::Count(engine::LogType type, std::string_view part) const { return Count(type, {part}); }

// With no parts `all` stays true, so every line of the type counts.
int LogCapture::Count(engine::LogType type, std::initializer_list<std::string_view> parts) const {
    int n = 0;
    for (auto& line : lines()) {
        if (line.type != type) continue;
        bool all = true;
        for (auto part : parts) all = all && line.text.find(part) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

// The listener stays registered, so lines logged later are still captured.
void LogCapture::Clear() {
    std::lock_guard lock(store_->mutex);
    store_->lines.clear();
}

std::string LogCapture::Dump() const {
    std::string out;
    for (auto& line : lines()) {
        out += "[";
        out += engine::Log::TypeName(line.type);
        out += "] ";
        out += line.text;
        out += "\n";
    }
    return out.empty() ? "(nothing logged)\n" : out;
}

} // namespace hubtest
