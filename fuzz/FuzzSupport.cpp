#include "fuzz/FuzzSupport.h"

#include "engine/base/Log.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

void QuietLog() { engine::Log::SetStderrEnabled(false); }

std::string Text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

const std::filesystem::path& Scratch() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("hubkit-fuzz-" + std::to_string(getpid()));
        // Process ids are reused, so a folder from an earlier run may still be there.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

} // namespace fuzz
