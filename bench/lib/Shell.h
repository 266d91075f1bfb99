#pragma once

// Shell commands from a benchmark: quoting an argument, and the output of a command (peers and
// servers are started through bench/lib/*.sh helpers).

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// `text` as one argument of a POSIX shell command line.
inline std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and returns its standard output.
inline std::string CaptureOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The same output as lines, without their line ends.
inline std::vector<std::string> CaptureLines(const std::string& command) {
    std::vector<std::string> lines;
    const std::string out = CaptureOutput(command);
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

} // namespace bench
