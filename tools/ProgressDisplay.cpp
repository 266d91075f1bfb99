/*
 * Shows progress on stderr, as a bar redrawn in place on a terminal and as occasional plain lines
 * elsewhere. Show, PrintLine, Finish and Erase take the mutex; Draw and Clear do not and rely on
 * the caller holding it. drawn_ records whether a bar occupies the current line.
 */
#include "tools/ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tools {

ProgressDisplay::ProgressDisplay(bool terminal, LineSink plainLines)
    : terminal_(terminal), plainLines_(std::move(plainLines)) {}

ProgressDisplay::~ProgressDisplay() { Finish(); }

void ProgressDisplay::Show(float fill, const std::string& label, const std::string& phase) {
    fill = std::clamp(fill, 0.0f, 1.0f);
    {
        std::lock_guard lock(mutex_);
        if (terminal_) {
            // The same bar is not drawn twice, unless none is on the line at present.
            if (drawn_ && fill == fill_ && label == label_) return;
            fill_ = fill;
            label_ = label;
            Draw();
            return;
        }
        // A plain line appears only when the tenth or the phase changes: 0.37 gives 3, so 0.39 in
        // the same phase prints nothing.
        int tenth = static_cast<int>(std::floor(fill * 10.0f));
        if (tenth == printedTenth_ && phase == printedPhase_) return;
        printedTenth_ = tenth;
        printedPhase_ = phase;
        if (!plainLines_) {
            std::fprintf(stderr, "progress %s\n", label.c_str());
            return;
        }
    }
    // Outside the lock: the sink may print through this display.
    plainLines_("progress " + label);
}

void ProgressDisplay::Draw() {
    constexpr int kWidth = 40;
    // A fill of 0.5 gives 20 '#' and 20 '.'. Show has clamped the value, so neither count can be
    // negative.
    int filled = static_cast<int>(fill_ * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r\033[2K[%s] %s", bar.c_str(), label_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressDisplay::Clear() {
    // Leaves drawn_ set, which tells PrintLine to draw the bar again below its line.
    if (terminal_ && drawn_) std::fprintf(stderr, "\r\033[2K");
}

void ProgressDisplay::PrintLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (terminal_ && drawn_) Draw();
}

void ProgressDisplay::Finish() {
    std::lock_guard lock(mutex_);
    if (terminal_ && drawn_) {
        std::fprintf(stderr, "\n");
        // Makes a second call, such as the destructor's, print nothing.
        drawn_ = false;
    }
}

void ProgressDisplay::Erase() {
    std::lock_guard lock(mutex_);
    // Whatever the line holds, a bar or the terminal's own "^C".
    if (terminal_) std::fprintf(stderr, "\r\033[2K");
    drawn_ = false;
    std::fflush(stderr);
}

} // namespace tools
