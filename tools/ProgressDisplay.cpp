#include "tools/ProgressDisplay.h"

#include <algorithm>
#include <cstdio>

namespace tools {

ProgressDisplay::ProgressDisplay(bool terminal) : terminal_(terminal) {}

ProgressDisplay::~ProgressDisplay() { Finish(); }

void ProgressDisplay::Show(float fill, const std::string& label) {
    if (label == label_ && (fill == fill_ || !terminal_)) return;
    bool labelChanged = label != label_;
    fill_ = fill;
    label_ = label;
    if (terminal_) {
        Draw();
    } else if (labelChanged) {
        std::fprintf(stderr, "progress %s\n", label_.c_str());
    }
}

void ProgressDisplay::Draw() {
    constexpr int kWidth = 40;
    int filled = static_cast<int>(std::clamp(fill_, 0.0f, 1.0f) * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r\033[2K[%s] %s", bar.c_str(), label_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressDisplay::Clear() {
    if (terminal_ && drawn_) std::fprintf(stderr, "\r\033[2K");
}

void ProgressDisplay::PrintLog(const std::string& line, engine::LogType type) {
    Clear();
    std::fprintf(stderr, "[%s] %s\n", engine::Log::TypeName(type), line.c_str());
    if (terminal_ && drawn_) Draw();
}

void ProgressDisplay::Finish() {
    if (terminal_ && drawn_) {
        std::fprintf(stderr, "\n");
        drawn_ = false;
    }
}

} // namespace tools
