#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace tools {

// Shows a fill bar and its label on stderr: on a terminal a bar redrawn in place, otherwise a
// plain "progress LABEL" line each time the bar reaches another tenth (or a new phase begins).
// Log lines are printed through it so they never tear the bar. Safe from any thread.
class ProgressDisplay {
public:
    using LineSink = std::function<void(const std::string& line)>;
    // Off a terminal, `plainLines` (when set) takes the "progress ..." lines instead of stderr.
    explicit ProgressDisplay(bool terminal, LineSink plainLines = {});
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // `fill` (0..1) and the label that states it; the caller keeps the two in agreement.
    void Show(float fill, const std::string& label, const std::string& phase = "");
    // One line of text (without its line end), printed above the bar.
    void PrintLine(const std::string& line);
    // Ends the bar's line so later output starts on a fresh one.
    void Finish();
    // Wipes the current line on a terminal (a bar, or the terminal's own echo of Ctrl-C), for
    // output that takes its place.
    void Erase();
    bool terminal() const { return terminal_; }

private:
    void Draw();
    void Clear();
    std::mutex mutex_;
    bool terminal_;
    LineSink plainLines_;
    bool drawn_ = false;
    float fill_ = -1;
    std::string label_;
    int printedTenth_ = -1;
    std::string printedPhase_;
};

} // namespace tools
