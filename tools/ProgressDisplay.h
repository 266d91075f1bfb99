#pragma once

#include "engine/platform/Log.h"

#include <string>

namespace tools {

// Shows the launch page's fill bar and label on stderr: a bar redrawn in place on a terminal, a
// plain line per change otherwise. Log lines are printed through it so they never tear the bar.
class ProgressDisplay {
public:
    explicit ProgressDisplay(bool terminal);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void Show(float fill, const std::string& label);
    void PrintLog(const std::string& line, engine::LogType type);
    // Ends the bar's line so later output starts on a fresh one.
    void Finish();

private:
    void Draw();
    void Clear();
    bool terminal_;
    bool drawn_ = false;
    float fill_ = -1;
    std::string label_;
};

} // namespace tools
