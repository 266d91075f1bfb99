/*
 * Finds the sample app by joining two relative paths, fixed at build time, to the running
 * executable's folder and taking the first that contains app/StreamingAssets.
 */
#include "tools/SampleApp.h"

#include <filesystem>

#if !defined(HUBKIT_SAMPLE_IN_BUILD) || !defined(HUBKIT_SAMPLE_INSTALLED)
#error "the build says where the sample app is, relative to the executable's folder"
#endif

namespace fs = std::filesystem;

namespace tools {

std::vector<std::string> SampleAppCandidates() {
    std::error_code ec;
    // The link names the executable itself, whatever the working directory.
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    fs::path folder = executable.parent_path();
    std::vector<std::string> candidates;
    for (const char* relative : {HUBKIT_SAMPLE_IN_BUILD, HUBKIT_SAMPLE_INSTALLED})
        candidates.push_back((folder / relative).lexically_normal().string());
    return candidates;
}

std::optional<SampleApp> FindSampleApp() {
    for (const std::string& root : SampleAppCandidates()) {
        std::error_code ec;
        // With an error code, a missing folder counts as false instead of throwing.
        if (fs::is_directory(fs::path(root) / "app" / "StreamingAssets", ec))
            return SampleApp{root + "/app", root + "/www"};
    }
    return std::nullopt;
}

} // namespace tools
