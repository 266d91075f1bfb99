#pragma once

// The one line by which a benchmark hands a figure to the README's table
// (scripts/bench-table.sh collects them):
//     table: ROW | WORK | PEER | FIGURE | GOAL
// ROW is lower-case words joined by '-', unique across the benchmarks; ratios are the peer's time
// over ours unless the row says otherwise.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/resource.h>

namespace bench {

inline void TableLine(const std::string& row, const std::string& work, const std::string& peer,
                      const std::string& figure, const std::string& goal) {
    std::printf("table: %s | %s | %s | %s | %s\n", row.c_str(), work.c_str(), peer.c_str(), figure.c_str(),
                goal.c_str());
    std::fflush(stdout);
}

// A figure printed like printf: Figure("%.2fx", ratio).
inline std::string Figure(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Figure(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Peak resident memory of this process in MiB. Peers that run as child processes are not in it
// (a spawned child starts out sharing this process's memory, which its own peak would count).
inline double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline void PrintPeakRss() {
    std::printf("peak RSS: %.1f MiB\n", PeakRssMiB());
    std::fflush(stdout);
}

} // namespace bench
